#pragma once

// The file layer's one seam to the operating system: the same header for both sides, each of
// which implements it in its own folder (posix/, windows/; each side's main header says what
// every operation maps to there). Nothing here decides anything: whose file is whose, the
// another-diary question, the kept set's protocol, the load limit and the save's checks are
// written once, above the seam, in terms of these types and calls.
//
// Data flow: a name (a QString, as the program holds it; each side encodes it as its system
// takes names) goes in; a FileHandle comes out, owning the open file; reads and writes go
// through the handle at offsets; looks give a Stamp of plain integers. No call throws: each
// gives an Error, which the layer above turns into the text the user reads (throwFileError
// in systemerror.h, the one place of those texts) or acts on by its kind.
//
// Exclusive use. A file opened for writing (Use::Exclusive) is the program's alone while the
// handle lives: another program's open of it fails, and an open of a file another program holds
// fails here with Failure::InUse. A file opened for reading (Use::Shared) may be read by others
// at the same time, but not written.

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace os {

// Why a call failed, in the kinds the rules above tell apart.
enum class Failure {
    None,
    NotFound,     // no such file, or no such folder on the way
    AccessDenied, // the rights forbid it, the file is read-only
    InUse,        // another program holds the file or its lock
    DiskFull,     // no room on the disk, or over the user's quota
    TooLarge,     // past the largest file the process or the file system allows
    ReadOnlyDisk, // the file system is mounted read-only
    Exists,       // something is at the name already
    NotSupported, // this file system cannot do the call; the caller takes another way
    CannotMove,   // a rename or replace the file system refuses (another volume, a mount point)
    NoFolder,     // a link, or a file, where a folder was to be opened
    Other,        // anything else: its text comes from the system (describe())
};

struct Error
{
    Failure failure = Failure::None;
    long code = 0; // the system's own number (errno, GetLastError())

    explicit operator bool() const { return failure != Failure::None; }
};

// The system's own text for an error of kind Other.
QString describe(const Error& error);

// A value, or why there is none.
template <typename T> struct Result
{
    T value{};
    Error error;
};

// The handle of an open file or folder: a descriptor, or a Windows HANDLE. Both use -1 for none.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle NoHandle = -1;

// An open file or folder, closed with the object.
class FileHandle
{
public:
    FileHandle() = default;
    explicit FileHandle(NativeHandle handle) : handle(handle) {}
    ~FileHandle() { reset(); }
    FileHandle(FileHandle&& other) noexcept : handle(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    NativeHandle native() const { return handle; }
    bool isOpen() const { return handle != NoHandle; }
    void reset(NativeHandle newHandle = NoHandle);
    // Gives up ownership without closing.
    NativeHandle release();
    // Closes now, reporting a late failure (a write the system had not finished).
    Error close();

private:
    NativeHandle handle = NoHandle;
};

// Which file: device and inode, or volume serial number and file index.
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t index = 0;

    friend bool operator==(const FileIdentity& a, const FileIdentity& b) = default;
};

enum class Kind { Regular, Folder, Link, Pipe, Device, Socket, Other };

// A file as one look saw it. Times are nanoseconds since 1970 (UTC).
struct Stamp
{
    FileIdentity identity;
    Kind kind = Kind::Other;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;    // of its content or its metadata: a rename sets it on some systems
    std::uint32_t links = 1;     // its hard links
    bool usersOwn = false;       // it belongs to the user the program runs as
    bool othersMayWrite = false; // its group or others may write it
    // A folder in which only a file's owner, or the folder's, may rename or remove the file
    // (the sticky bit); never on Windows.
    bool keepsFilesToOwners = false;
    // The system's own numbers, to compare with another look's or to give to another file: the
    // owner, the group and the permission bits on POSIX; 0 on Windows, where the replace keeps
    // them itself.
    std::uint64_t owner = 0;
    std::uint64_t group = 0;
    std::uint32_t permissions = 0;
};

// Where an open that follows the name's symbolic links refuses one at the name itself.
enum class Links { Followed, Refused };
// Read: for reading, holding nothing (a look at the content). Shared: for reading; others may
// read meanwhile, but not write. Exclusive: for writing, nobody else's.
enum class Use { Read, Shared, Exclusive };
// A new file: Plain as a create makes it (everyone's rights less the umask, the folder's
// inherited rights); Private for the user alone; Hidden for the user alone and not shown in a
// listing (a file beside the one a save replaces).
enum class NewFile { Plain, Private, Hidden };

// Why a file of this kind is not opened: a folder, a pipe, a device, a socket, a link.
Error notRegular(Kind kind);

// Opens the regular file at path. NotFound where nothing is there; a folder, a pipe, a device
// or a socket is never opened (Other, naming it).
Result<FileHandle> openExisting(const QString& path, Use use, Links links = Links::Followed);
// Makes a new regular file at path and opens it for exclusive use; Exists where anything is
// there, a symbolic link included.
Result<FileHandle> createNew(const QString& path, NewFile how);
// The same, for a file beside another that nobody knows of yet: not held against others.
Result<FileHandle> createBeside(const QString& path, NewFile how);
// The same open file once more, for reading, where the process may read it.
Result<FileHandle> reopenForReading(const FileHandle& file);

// Reads up to size bytes at offset at; fewer only at the end of the file. Gives the count.
Result<std::int64_t> readAt(const FileHandle& file, char* data, std::int64_t size, std::int64_t at);
// Writes all of bytes at offset at.
Error writeAt(const FileHandle& file, QByteArrayView bytes, std::int64_t at);
Error setSize(const FileHandle& file, std::int64_t size);
// Reserves room for size bytes without changing the file's size; NotSupported where the file
// system cannot.
Error reserve(const FileHandle& file, std::int64_t size);
// The largest file the process may write (a resource limit); none where unlimited.
std::optional<std::int64_t> largestFile();
// Its content and size on the disk.
Error syncFile(const FileHandle& file);
// The folder's names on the disk, where the system lets a folder be synced; nothing else.
Error syncFolder(const QString& folder);

Result<Stamp> stampOf(const FileHandle& file);
// The file at path now, through its links (Followed) or the link itself; none where nothing
// is there.
Result<std::optional<Stamp>> stampAt(const QString& path, Links links = Links::Followed);

// Asked before a symbolic link is followed, with the link's path and its look: an error
// refuses it.
using LinkCheck = std::function<Error(const QString& link, const Stamp& stamp)>;
// The path of the file the name leads to, its symbolic links resolved one by one, so that a
// link to a missing file gives where the file is to be made. Anything there but a regular file
// is refused as notRegular() says. Windows gives the name as it is.
Result<QString> fileBehindLinks(const QString& path, const LinkCheck& mayFollow);
// Whether the folder lets a file in it be renamed or removed (no append-only or immutable
// flag); false where that cannot be told.
bool folderLetsFilesGo(const QString& folder);

// What a write in place may take from a file and what gives it back: the set-id bits and the
// file capability on Linux; nothing on Windows, where a write takes nothing.
class KeptOnWrite
{
public:
    virtual ~KeptOnWrite() = default;
    // reported: a failure to give back is the save's error; else, after another, passed over.
    // now: the file as last looked at.
    virtual Error giveBack(const FileHandle& file, const Stamp& now, bool reported) const = 0;
};
// locked: the file as it was before the write.
Result<std::unique_ptr<KeptOnWrite>> keptOnWrite(const FileHandle& file, const Stamp& locked);
// Gives the new file beside the old one's owner and group, before a byte is written into it, so
// that nobody else may read it meanwhile (Linux); nothing to do on Windows, where the replace
// keeps the old file's owner. False where they could not be given; an error where the look
// that checks them failed.
Result<bool> giveOwnerOf(const FileHandle& newFile, const Stamp& oldFile);
// Gives the new file, once written, what the old one has besides its content where the replace
// does not carry it itself: extended attributes and mode (Linux), the shown attributes such as
// hidden (Windows). False where any of it could not be given; an error as giveOwnerOf().
Result<bool> giveKeptOf(const FileHandle& newFile, const FileHandle& oldFile, const Stamp& old);

// How a replace left the old file.
enum class OldFile { AtReplacementName, Gone };
// Puts the file at replacementPath, written and synced, in place of the file at targetPath,
// which target holds; both handles may be closed by it (the Windows replace needs them
// closed). Exchanged on Linux (OldFile::AtReplacementName, for the caller to check and
// remove), replaced on Windows (Gone). CannotMove where the file system refuses.
Result<OldFile> replace(FileHandle& target, FileHandle& replacement, const QString& replacementPath,
                        const QString& targetPath);
// Puts the file at from, written and synced, at the free name to; Exists where a file is there.
Error moveToFreeName(FileHandle& file, const QString& from, const QString& to);
// Puts back what replace() moved, where the caller finds it was not the file it held.
Error exchangeBack(const QString& replacementPath, const QString& targetPath);
Error removeFile(const QString& path);

// The kept persons' folders. The rules of the state folder, of a set and of the files an
// earlier version left are all above the seam (kept/); these are only the calls they make.

// The folder the kept persons live in: $XDG_STATE_HOME/vavodado (or ~/.local/state/vavodado)
// on Linux, %LOCALAPPDATA%\Vavodado on Windows. Empty where the system names none.
QString keptFolderPath();
// A path as bytes, as a set's description names its start folder, and back: the bytes the
// system names the file by (Linux), UTF-8 (Windows, whose names are UTF-16).
QByteArray pathBytes(const QString& path);
QString pathOfBytes(const QByteArray& bytes);

// An open folder: its handle and its path. Files in it are reached through it, so that a
// folder put at its path meanwhile is never written (Linux: relative to its descriptor;
// Windows: a held folder cannot be renamed or removed, so its path keeps leading to it).
struct Folder
{
    FileHandle handle;
    QString path;
};
// Opens the folder at path, which others may use too. NoFolder where a file, or a symbolic
// link at the name itself (Links::Refused), is there.
Result<Folder> openFolder(const QString& path, Links links = Links::Refused);
// The folder name in parent, the same way, never through a link at that name.
Result<Folder> openFolderIn(const Folder& parent, const QString& name);
// Makes the folder name in parent, for the user alone; Exists where anything is at the name.
Error makeFolderIn(const Folder& parent, const QString& name);
// Holds the open folder for the program alone, for as long as the handle lives (Linux: an
// exclusive flock on it; Windows: opened again without sharing). InUse where another program
// holds it.
Error holdFolder(Folder& folder);
// Closes the file (Kind::Regular) or folder (Kind::Folder) to everyone but the user, whatever
// the umask made it (Linux: mode 0600 or 0700; Windows: nothing, the profile's rights are the
// user's alone).
Error closeToOthers(const FileHandle& file, Kind kind);
// Puts the folder's names on the disk (Linux: fsync of the folder; Windows: nothing, each move
// is written through).
Error syncHeldFolder(const Folder& folder);
// Removes the folder held at name in parent, where it is empty, and lets it go (Linux removes
// it while still held; Windows lets it go first, as nobody may remove a folder held without
// sharing).
Error removeHeldFolder(const Folder& parent, const QString& name, Folder& held);
// The names in the folder, . and .. left out.
Result<QStringList> namesIn(const Folder& folder);

// Within a folder opened above: a name in it, never followed through a link at that name, and
// never waiting for a pipe's other end. Use::Read opens for reading, Use::Exclusive for writing;
// neither takes a lock (a set's files are the program's by the folder it holds).
Result<FileHandle> openIn(const Folder& folder, const QString& name, Use use);
// An exclusive lock on the open file, not waiting; InUse where another program holds one
// (Linux: flock; Windows: nothing, the file was opened without sharing).
Error lockFile(const FileHandle& file);
// Makes the file name in folder, for writing; Exists where anything is there.
Result<FileHandle> createIn(const Folder& folder, const QString& name, NewFile how);
Result<std::optional<Stamp>> stampIn(const Folder& folder, const QString& name);
Error removeIn(const Folder& folder, const QString& name);
// Puts the file at from in place of the one at to, or at the free name to; the file that was
// at to goes to from where the system can exchange (Linux), else it is gone.
Error renameIn(const Folder& folder, const QString& from, const QString& to);
// Adds bytes at the end of the file name in folder, made for the user alone where there is none.
Error appendIn(const Folder& folder, const QString& name, QByteArrayView bytes);
Error setModifiedTime(const FileHandle& file, std::int64_t modified);

} // namespace os
