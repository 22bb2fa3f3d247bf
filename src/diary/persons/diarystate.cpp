/*
 * Derives what an unasked save may replace from the diary's recorded origin.
 */
#include "persons/diarystate.h"

#include "persons/diaryfile.h"

ExpectedFile DiaryState::unaskedSave() const
{
    return ExpectedFile::holdingNoOtherDiary(origin);
}
