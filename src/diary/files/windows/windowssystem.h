#pragma once

// The Windows side of the file layer's seam (files/system.h): what each operation maps to.
//
// Names. Every path goes to the system as UTF-16 (QString's own), absolute, with native
// separators, so that a working folder or a user name with Slovak letters
// (C:\Users\Ľubomír\Dokumenty) works as any other. Only the wide (W) calls are used.
//
// Exclusive use is the open's share mode, which the system enforces for every program: a file
// opened for writing (Use::Exclusive) is opened for reading and writing with no sharing, so
// that every other open of it fails with ERROR_SHARING_VIOLATION while the program holds it; a
// file opened for reading (Use::Shared) shares reading only. An open that another program's
// share mode refuses fails here with Failure::InUse ("Access denied"). No byte-range locks are
// taken: the share mode already excludes every other open.
//
// Errors come from GetLastError(): ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND are
// NotFound; ERROR_ACCESS_DENIED (a read-only file, no rights, a folder where a file was
// expected) is AccessDenied; ERROR_SHARING_VIOLATION and ERROR_LOCK_VIOLATION are InUse;
// ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL and ERROR_DISK_QUOTA_EXCEEDED are DiskFull;
// ERROR_FILE_TOO_LARGE is TooLarge; ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS are Exists;
// ERROR_NOT_SAME_DEVICE and ReplaceFileW's ERROR_UNABLE_TO_MOVE_REPLACEMENT(_2) are
// CannotMove, its ERROR_UNABLE_TO_REMOVE_REPLACED (the old file is in use) InUse; every other
// code keeps the system's own English text (FormatMessageW, US English first).
//
// Looks. A file's identity is its volume serial number and file index
// (GetFileInformationByHandle), with its size and link count; its times are FILE_BASIC_INFO's
// LastWriteTime and ChangeTime, in nanoseconds since 1970. A name is looked at through an open
// for its attributes alone (FILE_READ_ATTRIBUTES | READ_CONTROL), which no share mode refuses,
// so a file another program holds can still be looked at. The owner is the security
// descriptor's: the user's own when it is the user's SID or the token's default owner.
// Others' rights to write are not read from the ACL (othersMayWrite is always false): the
// kept persons live in the user's profile, whose ACL closes it to others.
//
// Reads and writes go at an offset (ReadFile, WriteFile with an OVERLAPPED offset on a
// synchronous handle), looping until all is moved; the size is set with FileEndOfFileInfo, a
// reservation made with FileAllocationInfo (the size stays), a file synced with
// FlushFileBuffers. A folder has no sync of its own: a move is made with
// MOVEFILE_WRITE_THROUGH instead.
//
// The replace. The new content is written into a new file beside, made with
// FILE_ATTRIBUTE_HIDDEN and no sharing, and flushed. Before the replace, it is given the old
// file's attributes (so that it is not left hidden), both handles are closed (ReplaceFileW
// opens both files itself and is refused while either is held without sharing), and
// ReplaceFileW puts it in the old file's place, keeping the old file's attributes, ACL,
// owner, creation time and named streams; the old file is gone (OldFile::Gone). Where no file
// was, the new file loses its hidden attribute and is moved to the free name with MoveFileExW
// (MOVEFILE_WRITE_THROUGH, never replacing). Between the close of the old file and the
// replace, another program may open or change it: the one moment the share mode does not
// cover.
//
// A write in place takes nothing from a file (no set-id bits or capabilities here):
// keptOnWrite() keeps nothing. Symbolic links are not resolved by the side itself
// (fileBehindLinks() gives the name as it is), and no folder keeps its names (no append-only
// flag): folderLetsFilesGo() is true.
//
// The kept persons live in %LOCALAPPDATA%\Vavodado, found with SHGetKnownFolderPath
// (FOLDERID_LocalAppData). A folder is opened sharing reading and writing, so that nobody may
// rename or remove it while it is open; a folder held (holdFolder()) is opened again without
// sharing (FILE_FLAG_BACKUP_SEMANTICS, share mode 0) for as long as the handle lives: another
// program's open of it fails (InUse), and its path keeps leading to it; files within it are
// reached by that path. A held folder is removed after its handle is closed. A folder made
// inherits its parent's rights (closeToOthers() does nothing), a move is written through
// (syncHeldFolder() does nothing), and a file opened without sharing needs no lock of its own
// (lockFile() does nothing).

#include "files/system.h"

#include <string>
#include <windows.h>

namespace os::windows {

// The side's own codes, for what a file is when it is not one to open; never a system code.
inline constexpr long IsFolder = -1;
inline constexpr long IsPipe = -2;
inline constexpr long IsDevice = -3;
inline constexpr long IsLink = -4;

// What a look at a file needs, which no share mode refuses.
inline constexpr DWORD LookAccess = FILE_READ_ATTRIBUTES | READ_CONTROL;

inline HANDLE handleOf(const FileHandle& file)
{
    return reinterpret_cast<HANDLE>(file.native());
}

inline FileHandle owned(HANDLE handle)
{
    return FileHandle(reinterpret_cast<NativeHandle>(handle));
}

// Times in 100 ns since 1601 (FILETIME) and in nanoseconds since 1970.
inline constexpr std::int64_t TicksTo1970 = 116444736000000000;
inline std::int64_t nanosecondsOf(std::int64_t ticks)
{
    return (ticks - TicksTo1970) * 100;
}
inline std::int64_t ticksOf(std::int64_t nanoseconds)
{
    return nanoseconds / 100 + TicksTo1970;
}

// The path as the system takes it: UTF-16, absolute, with backslashes.
std::wstring wide(const QString& path);
// The error GetLastError() reports now, by kind.
Error lastError();
Error errorOf(unsigned long code);
// A folder's path joined with a name in it.
QString inFolder(const Folder& folder, const QString& name);

} // namespace os::windows
