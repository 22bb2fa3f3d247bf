#pragma once

// What the diary in memory holds that no file holds yet, and which file it came from: the two
// facts the window asks about before an action would lose what the user entered. No widgets:
// the window reports each add, load and save here and asks one question per case.

#include "persons/diaryorigin.h"

#include <optional>

struct ExpectedFile;

class DiaryState
{
public:
    // A person was added with "Pridaj" since the start or since the last save or load that
    // succeeded.
    bool hasUnsavedPersons() const { return unsaved; }

    // Ending the program would lose persons: unsaved ones the user has not yet agreed to give
    // up.
    bool endingLosesPersons() const { return unsaved && !endAgreed; }

    // Loading the file found at the name would replace unsaved persons.
    bool loadDropsPersons(const std::optional<FileStamp>& found) const
    {
        return unsaved && found.has_value();
    }

    // The file found at the name holds a diary that a save would replace and that is not the
    // one this diary came from (see ::holdsAnotherDiary()).
    bool holdsAnotherDiary(const std::optional<FoundFile>& found) const
    {
        return ::holdsAnotherDiary(origin, found);
    }

    // What diar.txt held when this diary was last loaded from it or saved to it, where known.
    std::optional<FileContent> originContent() const
    {
        const FileContent* content = origin ? std::get_if<FileContent>(&*origin) : nullptr;
        return content ? std::optional(*content) : std::nullopt;
    }

    // What a save that asked nothing may replace: no diary but the one this diary came from.
    ExpectedFile unaskedSave() const;

    void personAdded()
    {
        unsaved = true;
        endAgreed = false;
    }

    // A load or save that succeeded: the diary is the file as that left it.
    void cameFrom(const FileOrigin& file)
    {
        unsaved = false;
        endAgreed = false;
        origin = originOf(file);
    }

    // The diary holds the persons a program left unsaved when it ended: unsaved still, and from
    // the diar.txt whose content that program had last loaded or saved, where known, so that a
    // save over that content asks nothing.
    void restored(const std::optional<FileContent>& diary)
    {
        unsaved = true;
        endAgreed = false;
        origin.reset();
        if (diary)
            origin = *diary;
    }

    // A save put this diary at the name, then failed (the folder's sync, a close): the file
    // holds it, but may lose it in a crash, so what was unsaved stays so.
    void savedWithLateFailure(const FileOrigin& file) { origin = originOf(file); }

    // A load that stopped with an error after it began replacing the diary: what it holds now
    // is no file's content, and none of it is the user's own: ending loses nothing.
    void loadStopped()
    {
        origin.reset();
        unsaved = false;
        endAgreed = false;
    }

    // The user chose to end without saving (at the desktop's logout, which ends the program
    // later on its own): ending asks nothing more until the next person is added.
    void endWithoutSaving() { endAgreed = true; }

private:
    bool unsaved = false;
    bool endAgreed = false;
    std::optional<DiaryOrigin> origin;
};
