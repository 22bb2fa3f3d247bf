#pragma once

// The kept persons: unsaved persons outlive the program.
//
// What lives here. This program's own set (KeptPersons) and the sets others left (LeftPersons);
// one set on the disk (keptset.h: its folder, its two files, the safe write of each, the hold
// that tells a running program's set from a left one); the user's state folder the sets live in
// (statefolder.h: where it is, when it may be used, the one rule of "the user's own"); and the
// files an earlier version left beside a diary (earlierfiles.h). Every system call goes through
// the file layer's seam (files/system.h), so the same code serves Linux and Windows; only the
// seam's two sides differ.
//
// What it promises. While the diary holds persons that no file holds, the whole table is also
// kept in this program's own set, written before "Pridaj" returns, so that a program ended by a
// signal, a logout or a crash loses nothing. A set holds what diar.txt would: its persons file
// is written by the diary file's own code (persons/diaryfile.h, diaryContent()), and no set is
// written that a load would refuse (requireLoadableSize()). The sets that programs started in
// the same folder left behind are offered at the next start there, none larger than a load
// takes ever read; a set whose folder was moved or removed is offered nowhere else. Only what
// the user owns is read, changed or removed.
//
// How data flows. "Pridaj" -> keep(): the table is copied, counted and written, on another
// thread while the window lists the person, into the set's file beside, synced, and put in
// place. At the start, takeLeft() first moves earlier files into sets of their own, then holds
// each left set of this folder and counts what its load would read; the window offers them,
// and load() reads the chosen set's persons into the diary through the same reader as a load of
// diar.txt (persons/diaryfile.h, readPersonsFrom()). adopt() makes that set this program's own;
// discard() removes the own set once no person is unsaved any more (after a save, or a load).

#include "files/filecontent.h"
#include "kept/keptset.h"
#include "persons/diaryfile.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LeftPersons;
class StateFolder;

// This program's own set, for the folder it started in.
class KeptPersons
{
public:
    explicit KeptPersons(const QString& startFolder);
    ~KeptPersons();
    KeptPersons(const KeptPersons&) = delete;
    KeptPersons& operator=(const KeptPersons&) = delete;

    // Where the sets are kept, as the user is told.
    static QString stateFolderPath();

    // Writes Osoby[1] to Osoby[Pocet] into the set, with diary, what diar.txt held when it was
    // last loaded or saved. The first call makes the set (and the state folder); so does a
    // call after the set's folder was removed or put aside. Throws FileError: why the state
    // folder may not be used, why the write failed, or "File too large" for a table whose file
    // the load would refuse (past MaxDiaryFileSize). meanwhile, where given, runs on this
    // thread while the set is written and synced on another (it must not change the table);
    // keep returns once both are done, the set in place.
    void keep(const std::optional<FileContent>& diary, const std::function<void()>& meanwhile = {});
    // Removes the set; nothing when there is none.
    void discard();
    // The set whose persons the diary now holds becomes this program's own.
    void adopt(std::unique_ptr<LeftPersons> left);

    // The sets kept for this folder that no running program holds, newest first, each held
    // until it goes. Reads no set past the load's limit (MaxDiaryFileSize). Files an earlier
    // version left beside diar.txt are moved into the state folder first (earlierfiles.h). None
    // where the state folder may not be used.
    std::vector<std::unique_ptr<LeftPersons>> takeLeft() const;

private:
    void write(const ContentWriter& persons, const KeptDescription& description);

    QByteArray folder;
    std::shared_ptr<StateFolder> state;
    std::unique_ptr<KeptSet> own;
    std::optional<KeptDescription> written;
};

// A set that a program left behind, held while it is offered.
class LeftPersons
{
public:
    // persons: none for a set larger than a diary can be.
    LeftPersons(std::unique_ptr<KeptSet> set, KeptDescription description,
                std::optional<int> persons, QDateTime written);

    // The persons its load would read; 0 where it is too large.
    int persons() const { return count; }
    // Larger than a diary can be: its persons are never read, and its load fails.
    bool tooLarge() const { return large; }
    // When its persons were last written.
    const QDateTime& written() const { return time; }
    // What diar.txt held when the program that left it last loaded or saved it.
    const std::optional<FileContent>& diary() const { return description.diary; }

    // Replaces the diary with the set's persons and lists them, as a load of diar.txt does:
    // returns where it ended once the diary was replaced (all read, or stopped at a bad year or
    // a 101st person), and throws the errors that changed nothing.
    LoadEnd load() const;
    // Removes the set: no later start offers it.
    void discard();

private:
    friend class KeptPersons;

    std::unique_ptr<KeptSet> set;
    KeptDescription description;
    int count;
    bool large;
    QDateTime time;
};
