/*
 * Checks a diary's size against the shared limit, raising the file layer's too-large failure.
 */
#include "persons/loadlimit.h"

#include "files/systemerror.h"

bool isLoadableSize(qint64 size)
{
    return size <= MaxDiaryFileSize;
}

void requireLoadableSize(qint64 size)
{
    if (!isLoadableSize(size))
        throwFileError({os::Failure::TooLarge, 0});
}
