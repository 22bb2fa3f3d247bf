#pragma once

// The POSIX side of the file layer's seam (files/system.h), on Linux: what each operation maps
// to. It makes the system calls and reports what they found; it decides nothing the program's
// rules decide (those are above the seam, in files/).
//
// Names. A path goes to the system as the bytes QFile::encodeName gives for it.
//
// Calls. Every call that may wait on a file system is made again while a signal interrupts it
// (EINTR, through retried()), and a read or write that moves fewer bytes than asked goes on
// from where it stopped (pread, pwrite). An open never waits: O_NONBLOCK, so that a file another
// program holds a lease on fails at once (EWOULDBLOCK, "Access denied") and a pipe or a device
// opens without waiting for its other end; O_NOCTTY and O_CLOEXEC always.
//
// The open of an existing file. The name is looked up without opening what it leads to
// (O_PATH | O_NOFOLLOW, then fstat): only a regular file found there is opened, through that
// lookup's own name in /proc (/proc/self/fd/N), so that a pipe or a device another program puts
// at the name is never opened. Where /proc is not mounted, the file is opened by its name and
// checked after. Symbolic links are never followed by the open: fileBehindLinks() walks them one
// by one (lstat, readlink, at most 40), asking the layer above about each link before following
// it. Use::Exclusive opens for writing only (O_WRONLY: a file the user may write but not read
// is still saved) and Use::Read / Use::Shared for reading.
//
// Locks. Use::Shared and Use::Exclusive take both kinds of advisory lock on the whole file
// without waiting: flock (LOCK_SH, LOCK_EX) and an open file description lock (fcntl
// F_OFD_SETLK, F_RDLCK or F_WRLCK), which programs using fcntl or lockf see; Use::Read takes
// none. A lock held elsewhere is Failure::InUse.
//
// Errors. errno becomes a Failure: ENOENT NotFound; EACCES and EPERM AccessDenied; EWOULDBLOCK
// (EAGAIN) InUse; ENOSPC and EDQUOT DiskFull; EFBIG TooLarge; EEXIST Exists; EROFS
// ReadOnlyDisk; EOPNOTSUPP from fallocate NotSupported; EBUSY, EXDEV and EPERM from an exchange
// CannotMove; anything else Other. The code is errno itself, whose strerror() text describe()
// gives; the side's own negative codes name a file that is no regular file.
//
// Looks. A Stamp is stat's: st_dev and st_ino the identity, st_mtim and st_ctim the times,
// st_nlink the links; the owner, group and permission bits are st_uid, st_gid and st_mode &
// 07777; usersOwn compares st_uid with the effective user (read once: the program never changes
// it); othersMayWrite is S_IWGRP or S_IWOTH; keepsFilesToOwners the sticky bit (S_ISVTX).
// folderLetsFilesGo() reads STATX_ATTR_APPEND and STATX_ATTR_IMMUTABLE with statx, false where
// the file system does not report them.
//
// Writing. reserve() is fallocate(FALLOC_FL_KEEP_SIZE), setSize() ftruncate, syncFile() fsync,
// syncFolder() fsync of the folder opened O_RDONLY | O_DIRECTORY (EINVAL, a folder that cannot
// be synced, passed over; one that cannot be opened is not synced). largestFile() is
// RLIMIT_FSIZE; SIGXFSZ is ignored at each open or create for writing, so that a write past it
// fails with EFBIG instead of ending the program. A new file is made O_CREAT | O_EXCL |
// O_NOFOLLOW: Plain mode 0666 less the umask, Private and Hidden mode 0600; createNew() locks it
// as Use::Exclusive does, createBeside() does not (nobody knows of it yet).
//
// The replace is an exchange (renameat2 RENAME_EXCHANGE): the old file comes out at the hidden
// name (OldFile::AtReplacementName), for the layer above to check and remove; no handle is
// closed. Where the file system cannot exchange (EINVAL), a plain rename (OldFile::Gone). A new
// file goes to a free name with RENAME_NOREPLACE, else (EINVAL) an lstat that finds nothing and
// a rename.
//
// What a save keeps (posixprivileges.cpp). Owner, group, mode (set-id bits included), ACLs,
// extended attributes (a file capability included) and every hard link stay as they were. A new
// file beside is given the old one's owner and group with fchown before a byte is written, and
// once written its extended attributes (flistxattr, fgetxattr, fsetxattr, fremovexattr: ACLs
// are among them) and then its mode with fchmod. Writing in place, each reservation, write and
// cut makes the kernel clear the set-id bits (unless the process has CAP_FSETID) and remove
// security.capability: keptOnWrite() reads the capability before the first change (one it cannot
// read is the save's error) and giveBack() gives both back where the process may: the mode when
// it owns the file or has CAP_FOWNER (capget), the capability with CAP_SETFCAP. One it may give
// back but could not is reported. Attributes in the trusted namespace are visible only with
// CAP_SYS_ADMIN: a rename save by any other process drops them, unknown to it.
//
// The kept persons' folders (posixfolders.cpp). keptFolderPath() is $XDG_STATE_HOME/vavodado,
// or ~/.local/state/vavodado where the variable is unset or not absolute; pathBytes() is the
// name's own bytes (QFile::encodeName). A folder is opened O_RDONLY | O_DIRECTORY (O_NOFOLLOW
// unless links are followed; ELOOP and ENOTDIR are NoFolder) and everything in it is reached
// relative to its descriptor: openat (O_NOFOLLOW | O_NONBLOCK; a new file O_CREAT | O_EXCL,
// mode 0600 but for Plain), mkdirat (0700), fstatat (AT_SYMLINK_NOFOLLOW; ENOENT is no file),
// unlinkat, and renameat2 RENAME_EXCHANGE, else renameat. holdFolder() and lockFile() are
// flock(LOCK_EX | LOCK_NB), closeToOthers() fchmod 0600 or 0700, syncHeldFolder() fsync of the
// folder's descriptor, removeHeldFolder() unlinkat(AT_REMOVEDIR) of its name before the
// descriptor is closed, namesIn() readdir on a copy of the descriptor, appendIn() an openat
// O_APPEND | O_CREAT and one write, setModifiedTime() futimens (the access time left).

#include "files/system.h"

#include <QByteArray>
#include <cerrno>
#include <sys/stat.h>

namespace os::posix {

// The side's own codes, for a file that is not one to open; never an errno.
inline constexpr long IsPipe = -2;
inline constexpr long IsDevice = -3;
inline constexpr long IsSocket = -4;
inline constexpr long NotRegularFile = -5;

// Makes a system call again while a signal interrupts it; gives its result.
template <typename Call> auto retried(Call call)
{
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}

Error errorOf(int err);
// The failure errno holds now.
inline Error lastError()
{
    return errorOf(errno);
}
inline int fdOf(const FileHandle& file)
{
    return int(file.native());
}
QByteArray encoded(const QString& path);
// stat, or lstat where links are not to be followed, made again after a signal.
int lookUp(const char* path, struct stat& status, bool followLinks);
Stamp stampOfStatus(const struct stat& status);

} // namespace os::posix
