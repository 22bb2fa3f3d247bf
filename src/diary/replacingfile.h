#pragma once

// The two files as the system holds them.
//
// Only regular files are opened. A name is followed through its symbolic links (the links stay
// links) and looked up without opening what it leads to (O_PATH); only a regular file found
// there is opened, through that lookup (/proc/self/fd), so that a pipe or a device another
// program puts at the name is never opened. When the name ends at a directory, a pipe, a
// device or a socket, nothing is opened, created or replaced, and the error names what is
// there. Where /proc is not mounted, the file is opened by its name without waiting and checked
// after: a pipe or a device swapped in between the lookup and the open is then opened (and
// closed unwritten).
//
// While the program reads or writes a file it holds both kinds of advisory lock on it without
// waiting: flock and a record lock on the whole file (an open file description lock, which
// programs using fcntl or lockf see). A load takes them shared (LOCK_SH, a read lock), so that
// readers never exclude each other, and fails with "Access denied" when another program holds
// either exclusively (LOCK_EX, a write lock); a save takes them exclusive, and fails so when
// another program holds either of any kind.
//
// What a save keeps. A save replaces the file's content and nothing else: owner, group, mode
// (set-id bits included), ACLs, extended attributes (a file capability included) and every
// hard link stay as they were; the modification and change times are the save's. Writing in
// place, each reservation, write and cut makes the kernel clear the set-id bits (unless the
// process has CAP_FSETID) and remove security.capability; the save reads the capability before
// it changes the file (one it cannot read stops the save there), and gives both back after its
// last change, and on every failure too, where the process may: the mode when it owns the file
// (the set-group-id bit only when it is also in the file's group) or has CAP_FOWNER, the
// capability with CAP_SETFCAP. So a save, successful or failed, by a process that is not the
// file's owner leaves the file without its set-id bits, and one without CAP_SETFCAP without
// its file capability, as any write by it would. One it may give back but could not (an I/O
// error) is reported as the save's error, the new content being in place. Attributes in the
// trusted namespace are visible to processes with CAP_SYS_ADMIN only: a save by any other
// process that goes the rename way drops them, unknown to it. This is left so: they are set
// by root's programs for root's programs, and writing in place for every such save would give
// up, for every user, that a crash leaves the old or the new content whole.
//
// How a save writes. Normally the new content goes into a new hidden file beside the old one,
// which is given the old file's owner and group first (so that nobody else may read it
// meanwhile), written, synced, and then given the old file's extended attributes (ACLs among
// them) and mode. It takes the old file's place by an exchange (renameat2 RENAME_EXCHANGE),
// made only while the name leads to the file the save opened and locked, unchanged when the
// save is over the file seen; what comes out at the hidden name must be that file, unchanged,
// and is removed, or it is exchanged back and the save fails with FileChangedError. A new file
// takes a free name only (RENAME_NOREPLACE). Until the exchange the old file is untouched.
//
// The content is written into the existing file instead (in place) when a rename would change
// the file's identity or cannot be made: the file has more than one hard link; its folder is
// append-only or immutable, or its flags cannot be read or are not reported by its file system
// (no hidden file is made there, as none could surely be removed: a new file is made at the
// name itself and written there); the hidden file cannot be made (no right, no free inode, a
// quota, a folder mounted read-only over a writable file); it cannot be given all of the old
// file's owner, group, extended attributes and mode; or the rename is refused (a file
// bind-mounted at the name, another file system, a folder that forbids it). In place, the
// capability is read, the name is checked to lead to the locked file still and, over the file
// seen, the file to be unchanged; the file size limit is checked, and the whole new size is
// reserved, so that a full disk fails before a byte of the old content is overwritten. Where
// the file system cannot reserve (no fallocate), the part of the new content past the old size
// is written first, at its place, and then the rest over the old content. Then the file is cut
// to its size, given back its privileges and synced. Each of these changes is made only while
// the file is as the save itself last left it (its size, modification and change time, looked
// at after each change), so the reservation's own change of the times is no other program's.
// After the sync the file is read back, through /proc, and compared with the content; then its
// size and times must still be as the save left them, and the name must lead to it. Where the
// process may not read the file (mode 0200) or /proc is not mounted, the check is its size and
// times alone, so a change another program makes between one of the save's writes and its look
// that follows goes unseen. No byte but the old and the new content's is ever written.
//
// What a failure or a crash leaves. Until the exchange, a failure leaves the old file as it
// was and no hidden file behind; when the hidden file cannot be removed (an I/O error, a
// folder made append-only meanwhile), the save fails with "Could not remove" and its name. In
// place, a failure before the old content is overwritten leaves it whole, at its old size (a
// reservation or a part written past it is cut off), and a new file made at the name empty; an
// I/O error of the device while it is overwritten leaves a file each of whose bytes is old or
// new, its length between the old and the new one; either way with its privileges given back
// as above. A crash in place leaves bytes old or new likewise, and may leave the set-id bits
// and the file capability cleared. A crash during the rename way leaves the old or the new file
// whole at the name, and possibly a hidden file beside it: the new file before the exchange,
// the old one after it. When the old file, once exchanged out, cannot be removed (an I/O
// error), the new content is at the name, the old file stays whole at the hidden name, and
// the save fails with "Could not remove" and that name. A failure once the new content is at
// the name (after the exchange or the rename: removing the old file, a close, the folder's
// sync; in place, after the cut: giving back a privilege, the file's sync, its close) leaves
// the new content there, maybe not yet on the disk, and throws SavedFileError.
//
// Other programs. A save never replaces a file other than the one it opened and locked, and
// reports success only when its content is at the name as it returns: when another program
// renames a file over the name or removes it meanwhile, the save fails with FileChangedError,
// having replaced nothing; in place, when another program that ignores the locks changes the
// file while the save writes it, the save fails with FileChangedError, having written its
// part. Races that remain: in place, between the last check of the name and the first byte
// written, the content goes into a file moved away from the name (a backup copy an editor
// made, say), and the save then fails with FileChangedError at its final check. Where the file
// system cannot exchange (some network and FUSE file systems), the name is checked and then
// renamed over, and a file another program puts at the name between the two is replaced; a
// new file likewise. When the exchange back fails, the other program's file is left at the
// hidden name and the system's error is reported.

#include "errors.h"
#include "filecontent.h"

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

// A file as a load or a save left it: its stamp then, and its content where all of it was read
// or written (none where a load left bytes unread after the end mark).
struct FileOrigin
{
    FileStamp stamp;
    std::optional<FileContent> content;
};

// Which file a save may replace: whatever file the name leads to when the save opens it; only
// the file the caller saw there (no stamp: the name must still lead to no file); or one that
// holds no diary that the save would lose (see holdingNoOtherDiary()).
struct ExpectedFile
{
    static ExpectedFile any() { return {}; }
    static ExpectedFile seen(const std::optional<FileStamp>& stamp) { return {false, stamp}; }
    // No file, an empty one, the file of origin unchanged (same stamp), or one whose size and
    // bytes are those of origin's content; with no origin, only no file or an empty one. The
    // bytes are compared under the save's lock, read again through /proc/self/fd; a file that
    // cannot be read so (mode 0200, no /proc) counts as another diary.
    static ExpectedFile holdingNoOtherDiary(const std::optional<FileOrigin>& origin);

    // Whether the file found may be replaced; fd, open on the file found, is read only to
    // compare contents, through a descriptor of its own.
    bool matches(const std::optional<FileStamp>& found, int fd = -1) const;
    // Throws what a file that does not match means: AnotherDiaryError or FileChangedError.
    [[noreturn]] void refuse() const;

    bool anyFile = true;
    std::optional<FileStamp> stamp;
    bool orNoOtherDiary = false;
    std::optional<FileContent> content; // of origin, where known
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
    // Removes it where it can, reporting nothing: after another failure.
    void discard();
    // Removes it; throws FileError naming it when it stays.
    void remove();

    QByteArray path;
    Descriptor descriptor;
};

// Writes a new content of a file and puts it in place on commit(), as the comment at the top of
// this file states.
//
// The content is given whole, from its first byte, as many times as wantsContentAgain() asks
// for it (at most four):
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
    // Without commit(): a file written in place gets back what it lost (see the top).
    ~ReplacingWriter();

    void write(QByteArrayView bytes);
    // Ends one giving of the content. True when the writer needs it once more from its first
    // byte: the part past the old size went first into a file system that cannot reserve
    // space, or the new file beside could not take the old one's place, so the content goes
    // into the old file after all, or, written in place, it is compared with the file read back.
    bool wantsContentAgain();
    // Puts the new content in place; returns the stamp of the file as the save left it. Once
    // the new content is at the name (exchanged or renamed there, or written in place and cut
    // to its size), a later failure (a sync, a close) throws SavedFileError.
    FileStamp commit();

private:
    static constexpr qsizetype BufferSize = qsizetype{64} * 1024;

    bool createBeside(mode_t mode);
    void createAtName();
    bool giveOwnerOf(const struct stat& old);
    bool giveModeAndAttributesOf(const struct stat& old);
    void requireLockedFileAtName() const;
    void requireUnchangedSince(const struct stat& look) const;
    void startInPlace();
    bool reserve();
    bool renameOver();
    void requireLockedFileCameOut();
    void flushBuffer();
    void writeAt(QByteArrayView bytes, qint64 offset);
    void writeInPlace(QByteArrayView bytes, qint64 at);
    void compareWithFile(QByteArrayView bytes, qint64 at);
    template <typename Change> void changeInPlace(Change change);
    void finishInPlace();
    bool startReadingBack();
    void givePrivilegesBack();
    void undoInPlace() noexcept;
    // Runs a step that follows once the new content is at the name, reporting its failure as
    // SavedFileError with the file as saved.
    template <typename Step> void afterContentAtName(Step step);

    QByteArray name;          // as given
    QByteArray targetPath;    // the file itself, links resolved
    Descriptor target;        // the existing file, locked; closed when there is none
    struct stat locked = {};  // the target as it was locked
    struct stat ownLook = {}; // in place: the target as the writer itself last left it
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
    bool changed = false;       // in place: the target was reserved, written or cut
    bool oldContentKept = true; // in place: no byte of the old content was overwritten yet
    bool readingBack = false;   // in place: the content given is compared with the file
    bool committed = false;
    Descriptor readBack;   // in place: the target opened for reading, where it may be
    QByteArray capability; // in place: the security.capability the write may take away
    QByteArray buffer;
    QByteArray readBuffer;
};

// Opens an existing regular file for reading under both locks, shared.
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

// A save found another diary where it expected none but the one of origin
// (ExpectedFile::holdingNoOtherDiary()); it replaced and wrote nothing.
class AnotherDiaryError : public FileChangedError
{};

// The new content is at the name, but a later step failed (the folder's sync, a close), so it
// may not outlast a crash. saved is the file as the save left it; the save fills in its content.
class SavedFileError : public FileError
{
public:
    SavedFileError(const QByteArray& message, const FileStamp& stamp)
        : FileError(message), saved{stamp, std::nullopt}
    {}

    FileOrigin saved;
};
