#pragma once

// The two files as the system holds them.
//
// Only regular files are read or written. A name is followed through its symbolic links (the
// links stay links); when it ends at a directory, a pipe, a device or a socket, nothing is
// opened for writing, created or replaced, and the error names what is there.
//
// While the program reads or writes a file it holds both kinds of advisory lock on it without
// waiting: flock and a record lock on the whole file (an open file description lock, which
// programs using fcntl or lockf see), and fails with "Access denied" when another program
// holds either.
//
// A save replaces the file's content and nothing else: owner, group, mode, ACLs, extended
// attributes and every hard link stay as they were. Normally the new content is written whole
// beside the old file, given the old file's owner, group, extended attributes (ACLs among them)
// and mode, synced, and renamed over it; until the rename the old file is untouched. When a
// rename would change the file's identity the content is written into the existing file
// instead (see ReplacingWriter).

#include <QByteArray>
#include <QFile>
#include <QString>
#include <ctime>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

// Throws FileError for the system error err, with the messages users know for the common
// causes ("File not found", "Access denied", "Disk Full", "File too large") and the system's
// own otherwise.
[[noreturn]] void throwFileError(int err);

// True when path, through its links, names a regular file; false when nothing or a directory
// is there. Throws FileError for a pipe, a device or a socket, and for a name that cannot be
// looked up (a link loop, a folder on the way without rights).
bool regularFileExists(const QString& path);

// A file and the state of its content as last seen: which file (device, inode) and its size,
// modification and change time. Another program's write or replacement changes it.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};
    timespec changed = {};

    static FileStamp of(const struct stat& status);
    friend bool operator==(const FileStamp& a, const FileStamp& b);
};

// The stamp of the regular file the path leads to now; none when nothing or a folder is there.
// Throws as regularFileExists() does.
std::optional<FileStamp> currentStamp(const QString& path);

// Which file a save may replace: whatever file the name leads to when the save opens it, or only
// the file the caller saw there (no stamp: the name must still lead to no file).
struct ExpectedFile
{
    static ExpectedFile any() { return {}; }
    static ExpectedFile seen(const std::optional<FileStamp>& stamp) { return {false, stamp}; }
    bool matches(const std::optional<FileStamp>& found) const { return anyFile || found == stamp; }

    bool anyFile = true;
    std::optional<FileStamp> stamp;
};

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

// A new file beside the one it is to replace; removed again unless it took its place.
struct FileBeside
{
    FileBeside() = default;
    ~FileBeside() { discard(); }
    FileBeside(const FileBeside&) = delete;
    FileBeside& operator=(const FileBeside&) = delete;

    bool exists() const { return !path.isEmpty(); }
    void discard();

    QByteArray path;
    Descriptor descriptor;
};

// Writes a new content of a file and puts it in place on commit(); the ways, their promises and
// the races that remain are those of the comment at the top of this file.
//
// The content is given whole, from its first byte, as many times as wantsContentAgain() asks
// for it (at most three):
//     ReplacingWriter out(path, size);
//     do
//         write the content with out.write();
//     while (out.wantsContentAgain());
//     out.commit();
class ReplacingWriter
{
public:
    // size: the number of bytes that will be written, known beforehand. Throws FileChangedError
    // when the file found is not the expected one, and when the name stops leading to the file
    // opened before the save has locked it.
    ReplacingWriter(const QString& path, qint64 size, ExpectedFile expected = ExpectedFile::any());
    ReplacingWriter(const ReplacingWriter&) = delete;
    ReplacingWriter& operator=(const ReplacingWriter&) = delete;

    void write(QByteArrayView bytes);
    // Ends one giving of the content. True when the writer needs it once more from its first
    // byte: the part past the old size went first into a file system that cannot reserve
    // space, or the new file beside could not take the old one's place, so the content goes
    // into the old file after all.
    bool wantsContentAgain();
    // Puts the new content in place; returns the stamp of the file as the save left it.
    FileStamp commit();

private:
    static constexpr qsizetype BufferSize = qsizetype{64} * 1024;

    bool createBeside(mode_t mode);
    void createAtName();
    bool giveOwnerOf(const struct stat& old);
    bool giveModeAndAttributesOf(const struct stat& old);
    void requireLockedFileAtName() const;
    void startInPlace();
    bool reserve();
    bool renameOver();
    void requireLockedFileCameOut();
    void flushBuffer();
    void writeAt(QByteArrayView bytes, qint64 offset);
    void giveBackPrivileges();

    QByteArray name;         // as given
    QByteArray targetPath;   // the file itself, links resolved
    Descriptor target;       // the existing file, locked; closed when there is none
    struct stat locked = {}; // the target as it was locked
    ExpectedFile expected;
    FileBeside temp; // none when writing in place
    int output = -1; // where the bytes go: temp, or target when writing in place
    qint64 size = 0;
    qint64 oldSize = 0;
    qint64 position = 0;    // of the next byte given, in the content
    qint64 length = 0;      // of the content, as last given whole
    qint64 windowBegin = 0; // only the content's bytes in this window are written in this giving
    qint64 windowEnd = 0;
    bool tailFirst = false; // in place: the part past the old size is being written
    bool nameChecked = false;
    bool ended = false; // the content was given for the last time
    bool renamed = false;
    QByteArray capability; // in place: the security.capability the write may take away
    QByteArray buffer;
};

// Opens an existing regular file for reading under both locks.
class LockedReader
{
public:
    explicit LockedReader(const QString& path);
    QFile& device() { return file; }
    // The file as it was when it was opened and locked.
    const FileStamp& stamp() const { return openedStamp; }

private:
    Descriptor descriptor;
    QFile file;
    FileStamp openedStamp;
};
