#pragma once

// One set of kept persons: a folder of its own in the user's state folder (see statefolder.h),
// made mode 0700, named after the folder the program started in ("<digest of its path>-<random
// part>"; a path may be longer than a name), holding two files, each 0600:
//   diar.txt   the persons, in diar.txt's format, so that the user can copy it by hand;
//   popis      the description: the start folder's path, and the size and digest of that
//              folder's diar.txt as the program last loaded or saved it, where it did.
//
// Liveness. The program that keeps a set holds an exclusive flock on the set's folder, from
// when it makes the folder for as long as it runs; a set whose folder no one holds was left by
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

#include "files/filecontent.h"
#include "files/replacingfile.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <optional>
#include <sys/uio.h>
#include <vector>

class StateFolder;

inline constexpr char KeptPersonsFile[] = "diar.txt";

// What a set says of itself besides its persons.
struct KeptDescription
{
    QByteArray folder; // the start folder's absolute path
    std::optional<FileContent> diary;

    QByteArray text() const;
    static std::optional<KeptDescription> parse(QByteArrayView text);
    friend bool operator==(const KeptDescription& a, const KeptDescription& b) = default;
};

// Writes a file's whole content into a descriptor, throwing FileError.
using ContentWriter = std::function<void(int fd)>;

// Writes every piece, in order, where a write may take only part of them.
void writeAll(int fd, std::vector<iovec> pieces);
// The bytes as a piece to write, read where they lie.
iovec pieceOf(const QByteArray& bytes);

class KeptSet
{
public:
    // The start of the names of the sets kept for a start folder.
    static QByteArray namePrefix(const QByteArray& folder);

    // Makes a new set for the description's folder, holds it, and writes its description and
    // its persons. Throws FileError; nothing is left behind then.
    static std::unique_ptr<KeptSet> make(std::shared_ptr<StateFolder> state,
                                         const KeptDescription& description,
                                         const ContentWriter& persons);
    // Holds the set of that name when it is a folder that the user owns, that others may not
    // write, and that no running program holds; none otherwise.
    static std::unique_ptr<KeptSet> take(std::shared_ptr<StateFolder> state,
                                         const QByteArray& name);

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
    // The persons file open for reading, the user's own regular file, with its status; -1 where
    // there is none such.
    int openPersons(struct stat& status) const;
    // Whether nothing at all is at the persons file's name.
    bool holdsNoPersonsFile() const;
    // Removes the set's regular files that the user owns, then its folder, and lets it go. What
    // cannot be removed stays; nothing is reported.
    void remove();

private:
    KeptSet(std::shared_ptr<StateFolder> state, QByteArray name, int folderFd);
    static std::unique_ptr<KeptSet> makeFolder(std::shared_ptr<StateFolder> state,
                                               const QByteArray& prefix);

    // Syncs the folder after the rename when syncAfter says so.
    void writeFile(const char* name, const ContentWriter& content, bool syncAfter);
    int openBeside(const QByteArray& temp) const;

    std::shared_ptr<StateFolder> state;
    QByteArray name;
    Descriptor folder; // held by flock
};
