#pragma once

// Files as the system holds them: the lookup and open of a regular file, the locks, and the one
// set of messages for system errors. Every file the program reads or writes is opened here.
//
// Only regular files are opened. A name is followed through its symbolic links, one by one by the
// program itself (the links stay links), and looked up without opening what it leads to
// (O_PATH), never waiting (O_NONBLOCK: a file another program holds a lease on fails at once
// with "Access denied", as a held lock does); only a regular file found
// there is opened, through that lookup (/proc/self/fd), so that a pipe or a device another
// program puts at the name is never opened. When the name ends at a directory, a pipe, a
// device or a socket, nothing is opened, created or replaced, and the error names what is
// there. Where /proc is not mounted, the file is opened by its name without waiting and checked
// after: a pipe or a device swapped in between the lookup and the open is then opened (and
// closed unwritten).
//
// Shared folders. In a folder that its group or others may write and that keeps each file to
// its owner (the sticky bit, as /tmp has), a file that belongs neither to the user nor to the
// folder's owner is never written into: opening it for writing fails with "Access denied" and
// changes nothing. This is the rule the kernel applies to a plain open there when
// fs.protected_regular is 2; the program applies it itself, whatever that setting says and
// also for root, as it opens files through their lookup, where the kernel does not. Reading
// such a file stays allowed. A symbolic link in such a folder is followed only when it belongs
// to the user or to the folder's owner; any other is "Access denied", for reading too (the rule
// of fs.protected_symlinks, which the kernel applies to world-writable folders only).
//
// While the program reads or writes a file it holds both kinds of advisory lock on it without
// waiting: flock and a record lock on the whole file (an open file description lock, which
// programs using fcntl or lockf see). A load takes them shared (LOCK_SH, a read lock), so that
// readers never exclude each other, and fails with "Access denied" when another program holds
// either exclusively (LOCK_EX, a write lock); a save takes them exclusive, and fails so when
// another program holds either of any kind.
//
// Interrupted calls. Every call that may wait on a file system is made again through retried()
// when a signal interrupts it (EINTR), and a write or read that moves fewer bytes than asked goes
// on from where it stopped: a signal never ends a save or a load.

#include "files/filestamp.h"
#include "persons/errors.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <functional>
#include <optional>
#include <sys/stat.h>

// Throws FileError for the system error err, with the messages users know for the common
// causes ("File not found", "Access denied", "Disk Full", "File too large") and the system's
// own otherwise.
[[noreturn]] void throwFileError(int err);

// Makes a system call again while a signal interrupts it; gives its result.
template <typename Call> auto retried(Call call)
{
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}

// An open descriptor, closed with the object.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }
    void reset(int newFd = -1);
    // Gives up ownership without closing.
    int release();
    // Closes now, throwing FileError when the system reports a late failure.
    void close();

private:
    int fd = -1;
};

struct stat statOf(int fd);
// stat, or lstat where links are not to be followed, made again after a signal; gives its result.
int lookUp(const char* path, struct stat& status, bool followLinks);
// Throws FileError naming what the mode says is there unless it is a regular file.
void requireRegularFile(mode_t mode);

QByteArray folderOf(const QByteArray& path);
QByteArray fileNameOf(const QByteArray& path);

// The path of the file a name leads to: symbolic links followed one by one, so that a link to
// a missing file gives the path where the file is to be created. Throws for anything there but
// a regular file, before it is opened, and "Access denied" for a link the shared folders' rule
// does not let be followed.
QByteArray fileBehindLinks(QByteArray path);

// Opens an existing regular file (see the top); -1 when there is no such file. With O_NOFOLLOW
// in flags, a symbolic link at the name is refused as the system refuses it.
int openRegularFile(const QByteArray& path, int flags);
// The open file once more, for reading, through /proc; -1 where the process may not read it.
int reopenForReading(int fd);

// Throws "Access denied" for a file another user put in a shared folder (see the top).
void requireMayWriteInto(const QByteArray& path, const struct stat& file);

// Takes both locks on the whole file without waiting: exclusive for writing, else shared.
void lockWhole(int fd, bool forWriting);

// Writes all of bytes at offset at.
void writeAllAt(int fd, QByteArrayView bytes, qint64 at);
// Reads size bytes at offset at into data; fewer only at the end of the file. Gives the count.
qint64 readAt(int fd, char* data, qint64 size, qint64 at);
void syncFile(int fd);
// Syncs the folder's entries, where the folder can be opened for it.
void syncFolder(const QByteArray& folder);

// True when path, through its links, names a regular file; false when nothing or a directory
// is there. Throws as currentStamp() does.
bool regularFileExists(const QString& path);

// A file found at a name, as a save that may replace it sees it: its stamp, and on demand its
// content, read once, through a descriptor of its own.
class FoundFile
{
public:
    FoundFile(const FileStamp& stamp, std::function<int()> openForReading)
        : found(stamp), open(std::move(openForReading))
    {}
    // The regular file at the path now; none when nothing or a folder is there.
    static std::optional<FoundFile> at(const QString& path);

    const FileStamp& stamp() const { return found; }
    // Its size and digest; none where it cannot be opened for reading (mode 0200, no /proc) or
    // read, or no longer is the file stamped.
    const std::optional<FileContent>& content() const;

private:
    FileStamp found;
    std::function<int()> open;
    mutable bool read = false;
    mutable std::optional<FileContent> bytes;
};

// Opens an existing regular file for reading under both locks, shared.
class LockedReader
{
public:
    enum class Links { Followed, Refused };
    explicit LockedReader(const QString& path, Links links = Links::Followed);
    QFile& device() { return file; }
    // The file as it was when it was opened and locked.
    const FileStamp& stamp() const { return openedStamp; }

private:
    Descriptor descriptor;
    QFile file;
    FileStamp openedStamp;
};

// The file a save replaces: the existing regular file at the name, opened for writing under
// both locks, exclusive, once the shared folder's rule let it; or, where none is, a new one
// made at the name itself.
class LockedFile
{
public:
    // Throws FileChangedError when the name stops leading to the file opened before it is
    // locked.
    explicit LockedFile(const QString& name);

    bool exists() const { return descriptor.isOpen(); }
    int fd() const { return descriptor.get(); }
    // The name as given, and the file itself, links resolved.
    const QByteArray& name() const { return givenName; }
    const QByteArray& path() const { return filePath; }
    // The file as it was locked.
    const struct stat& locked() const { return lockedLook; }

    // Where no file was: makes one at the name (mode 0666 less the umask) and locks it; throws
    // FileChangedError when another program made one meanwhile.
    void create();
    // Throws FileChangedError unless the name, through its links, still leads to the locked
    // file; requireUnchangedAtName() also unless the file is as it was locked. A look that fails
    // for another cause than nothing at the name throws that FileError instead.
    void requireAtName() const;
    void requireUnchangedAtName() const;
    void close() { descriptor.close(); }

private:
    QByteArray givenName;
    QByteArray filePath;
    Descriptor descriptor;
    struct stat lockedLook = {};
};
