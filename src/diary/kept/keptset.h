#pragma once

// One set of kept persons: a folder of its own in the user's state folder (see statefolder.h),
// made mode 0700, named after the folder the program started in ("<digest of its path>-<random
// part>"; a path may be longer than a name), holding two files, each 0600:
//   diar.txt   the persons, in diar.txt's format, so that the user can copy it by hand;
//   popis      the description: the start folder's path, and the size and digest of that
//              folder's diar.txt as the program last loaded or saved it, where it did.
//
// Liveness. The program that keeps a set holds the set's folder for itself alone (os::holdFolder:
// an exclusive flock on Linux, the folder open without sharing on Windows), from when it makes
// the folder for as long as it runs; a set whose folder no one holds was left by
// a program that ended. The lock is on the folder itself, so no file can be removed and made
// again under it: a set folder removed or put aside while its program runs is no longer that
// program's, which then makes a new one; a lock taken is valid only while the folder is still
// at its name. Only a definite answer means moved: the name leads to another file or to
// nothing. A look that fails says neither, and the set stays this program's.
//
// Each file is written the safe way: into a file beside it ("<name>.new"), synced, then put in
// its place in one step, and the folder synced, so that a crash leaves the old or the new
// content whole; the file it replaces stays beside, for the next write. Only files that the
// user owns are read or removed.

#include "files/contentsink.h"
#include "files/filecontent.h"
#include "files/system.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class StateFolder;

inline const QString KeptPersonsFile = QStringLiteral("diar.txt");

// What a set says of itself besides its persons.
struct KeptDescription
{
    QByteArray folder; // the start folder's absolute path
    std::optional<FileContent> diary;

    QByteArray text() const;
    static std::optional<KeptDescription> parse(QByteArrayView text);
    friend bool operator==(const KeptDescription& a, const KeptDescription& b) = default;
};

// Writes a file's whole content into an open file from its start, throwing FileError; gives
// how many bytes it wrote.
using ContentWriter = std::function<std::int64_t(const os::FileHandle& file)>;

// The content written in pieces of up to 64 KiB (passContent()), each at its place.
ContentWriter writerOf(Content content);
ContentWriter writerOf(const QByteArray& bytes);

// A file of a set open for reading, and what it was as opened.
struct OpenFile
{
    os::FileHandle file;
    os::Stamp stamp;
};

// Opens the file name in the folder for reading where it is the user's own regular file.
std::optional<OpenFile> openOwnFile(const os::Folder& folder, const QString& name);

class KeptSet
{
public:
    // The start of the names of the sets kept for a start folder.
    static QString namePrefix(const QByteArray& folder);

    // Makes a new set for the description's folder, holds it, and writes its description and
    // its persons. Throws FileError; nothing is left behind then.
    static std::unique_ptr<KeptSet> make(const std::shared_ptr<StateFolder>& state,
                                         const KeptDescription& description,
                                         const ContentWriter& persons);
    // Holds the set of that name when it is a folder that the user owns, that others may not
    // write, and that no running program holds; none otherwise.
    static std::unique_ptr<KeptSet> take(std::shared_ptr<StateFolder> state, const QString& name);

    KeptSet(const KeptSet&) = delete;
    KeptSet& operator=(const KeptSet&) = delete;
    ~KeptSet(); // lets the set go

    const std::shared_ptr<StateFolder>& stateFolder() const { return state; }
    // Whether the held folder is still the set at its name; throws FileError where the look
    // fails, which says neither.
    bool stillAtName() const;
    // The same; none where the look fails.
    std::optional<bool> atName() const;
    void writePersons(const ContentWriter& persons);
    void writeDescription(const KeptDescription& description);

    // None where the file is missing, not the user's own or unreadable.
    std::optional<KeptDescription> readDescription() const;
    // The persons file open for reading, the user's own regular file; none where there is none
    // such.
    std::optional<OpenFile> openPersons() const;
    // Whether nothing at all is at the persons file's name.
    bool holdsNoPersonsFile() const;
    // Removes the set's regular files that the user owns, then its folder, and lets it go. What
    // cannot be removed stays; nothing is reported.
    void remove();

private:
    // Where the held folder is: at its name (a definite answer, atName), or the look's failure.
    struct NameLook
    {
        std::optional<bool> atName;
        os::Error failed;
    };

    KeptSet(std::shared_ptr<StateFolder> state, QString name, os::Folder folder);
    static std::unique_ptr<KeptSet> makeFolder(const std::shared_ptr<StateFolder>& state,
                                               const QString& prefix);
    // Makes the set named name and holds it (made). Exists where the name was taken, or the set
    // was removed meanwhile; else the failure, nothing left behind. Throws FileError where the
    // look at the set made fails.
    static os::Error madeAt(const std::shared_ptr<StateFolder>& state, const QString& name,
                            std::unique_ptr<KeptSet>& made);
    NameLook lookAtName() const;

    // Syncs the folder after the rename when syncAfter says so.
    void writeFile(const QString& name, const ContentWriter& content, bool syncAfter);
    os::FileHandle openBeside(const QString& temp) const;

    std::shared_ptr<StateFolder> state;
    QString name;
    os::Folder folder; // held for the program alone
};
