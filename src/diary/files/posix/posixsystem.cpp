// The POSIX side's handles, errors, opens, reads and writes, looks and replaces (see
// posixsystem.h).

#include "files/posix/posixsystem.h"

#include <QFile>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

using posix::encoded;
using posix::fdOf;
using posix::lastError;
using posix::retried;

namespace posix {

Error errorOf(int err)
{
    switch (err) {
    case ENOENT:
        return {Failure::NotFound, err};
    case EACCES:
    case EPERM:
        return {Failure::AccessDenied, err};
    case EWOULDBLOCK:
        return {Failure::InUse, err};
    case ENOSPC:
    case EDQUOT:
        return {Failure::DiskFull, err};
    case EFBIG:
        return {Failure::TooLarge, err};
    case EEXIST:
        return {Failure::Exists, err};
    case EROFS:
        return {Failure::ReadOnlyDisk, err};
    default:
        return {Failure::Other, err};
    }
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace posix

QString describe(const Error& error)
{
    switch (error.code) {
    case posix::IsPipe:
        return QStringLiteral("Is a named pipe");
    case posix::IsDevice:
        return QStringLiteral("Is a device");
    case posix::IsSocket:
        return QStringLiteral("Is a socket");
    case posix::NotRegularFile:
        return QStringLiteral("Not a regular file");
    default:
        return QString::fromLocal8Bit(std::strerror(int(error.code)));
    }
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    reset(other.release());
    return *this;
}

void FileHandle::reset(NativeHandle newHandle)
{
    if (handle != NoHandle)
        ::close(int(handle));
    handle = newHandle;
}

NativeHandle FileHandle::release()
{
    return std::exchange(handle, NoHandle);
}

Error FileHandle::close()
{
    const NativeHandle closing = release();
    // Linux closes the descriptor even when a signal interrupts the call: never closed twice.
    if (closing != NoHandle && ::close(int(closing)) != 0 && errno != EINTR)
        return lastError();
    return {};
}

namespace {

Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::Regular;
    if (S_ISDIR(mode))
        return Kind::Folder;
    if (S_ISLNK(mode))
        return Kind::Link;
    if (S_ISFIFO(mode))
        return Kind::Pipe;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Kind::Device;
    if (S_ISSOCK(mode))
        return Kind::Socket;
    return Kind::Other;
}

std::int64_t nanosecondsOf(const timespec& time)
{
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

} // namespace

namespace posix {

Stamp stampOfStatus(const struct stat& status)
{
    static const uid_t user = ::geteuid();
    Stamp stamp;
    stamp.identity = {std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
    stamp.kind = kindOf(status.st_mode);
    stamp.size = status.st_size;
    stamp.modified = nanosecondsOf(status.st_mtim);
    stamp.changed = nanosecondsOf(status.st_ctim);
    stamp.links = std::uint32_t(status.st_nlink);
    stamp.usersOwn = status.st_uid == user;
    stamp.othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    stamp.keepsFilesToOwners = (status.st_mode & S_ISVTX) != 0;
    stamp.owner = status.st_uid;
    stamp.group = status.st_gid;
    stamp.permissions = status.st_mode & 07777;
    return stamp;
}

} // namespace posix

using posix::stampOfStatus;

namespace {

int lookUp(const char* path, struct stat& status, bool followLinks)
{
    return retried([&] { return followLinks ? ::stat(path, &status) : ::lstat(path, &status); });
}

// Never waits (see the header).
int openFile(const char* path, int flags, mode_t mode = 0)
{
    return retried([&] { return ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode); });
}

Result<FileHandle> opened(int fd)
{
    if (fd < 0)
        return {{}, lastError()};
    return {FileHandle(fd), {}};
}

QByteArray procPathOf(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

Error requireRegular(const FileHandle& file)
{
    const Result<Stamp> stamp = stampOf(file);
    return stamp.error ? stamp.error : notRegular(stamp.value.kind);
}

// Opens an existing file by its name, where /proc is not mounted, and makes sure it is a
// regular file.
Result<FileHandle> openByName(const QByteArray& path, int flags)
{
    Result<FileHandle> file = opened(openFile(path.constData(), flags));
    if (file.error)
        return file;
    if (const Error error = requireRegular(file.value))
        return {{}, error};
    return file;
}

// Both kinds on the same open file description; closing it releases both. A shared flock is
// also what file systems that emulate flock with record locks (NFS) can give a descriptor open
// only for reading.
Error lockWhole(int fd, bool forWriting)
{
    if (retried([&] { return ::flock(fd, (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB); }) != 0)
        return lastError();
    struct flock lock = {};
    lock.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file, however it grows
    lock.l_type = forWriting ? F_WRLCK : F_RDLCK;
    if (retried([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); }) != 0)
        return lastError(); // EAGAIN or EACCES: held elsewhere
    return {};
}

Result<FileHandle> locked(Result<FileHandle> file, Use use)
{
    if (file.error || use == Use::Read)
        return file;
    if (const Error error = lockWhole(fdOf(file.value), use == Use::Exclusive))
        return {{}, error};
    return file;
}

// A write past the file size limit must fail with EFBIG, not end the program.
void letWritesFailPastLimit()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

Result<FileHandle> openUnlocked(const QString& path, Use use, Links links)
{
    // The layer above walks the links itself (fileBehindLinks()) and opens what they lead to
    // with Links::Refused.
    const int flags = use == Use::Exclusive ? O_WRONLY : O_RDONLY;
    const QByteArray name = encoded(path);
    const int noFollow = links == Links::Refused ? O_NOFOLLOW : 0;
    const FileHandle found(openFile(name.constData(), O_PATH | noFollow));
    if (!found.isOpen())
        return {{}, lastError()};
    if (const Error error = requireRegular(found))
        return {{}, error};
    // The lookup's own name in /proc is a link to the file.
    Result<FileHandle> file = opened(openFile(procPathOf(fdOf(found)).constData(), flags));
    if (!file.error || file.error.code != ENOENT || ::access("/proc/self/fd", F_OK) == 0)
        return file;
    return openByName(name, flags | noFollow);
}

} // namespace

Error notRegular(Kind kind)
{
    switch (kind) {
    case Kind::Regular:
        return {};
    case Kind::Folder:
        return {Failure::Other, EISDIR};
    case Kind::Link:
        return {Failure::Other, ELOOP}; // as an open that follows no link says
    case Kind::Pipe:
        return {Failure::Other, posix::IsPipe};
    case Kind::Device:
        return {Failure::Other, posix::IsDevice};
    case Kind::Socket:
        return {Failure::Other, posix::IsSocket};
    default:
        return {Failure::Other, posix::NotRegularFile};
    }
}

Result<FileHandle> openExisting(const QString& path, Use use, Links links)
{
    if (use == Use::Exclusive)
        letWritesFailPastLimit();
    return locked(openUnlocked(path, use, links), use);
}

Result<FileHandle> createNew(const QString& path, NewFile how)
{
    letWritesFailPastLimit();
    const mode_t mode = how == NewFile::Plain ? 0666 : 0600;
    return locked(
        opened(openFile(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode)),
        Use::Exclusive);
}

Result<FileHandle> createBeside(const QString& path, NewFile how)
{
    letWritesFailPastLimit();
    const mode_t mode = how == NewFile::Plain ? 0666 : 0600;
    const QByteArray name = encoded(path);
    return opened(retried([&] {
        return ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    }));
}

Result<FileHandle> reopenForReading(const FileHandle& file)
{
    return opened(openFile(procPathOf(fdOf(file)).constData(), O_RDONLY));
}

Result<std::int64_t> readAt(const FileHandle& file, char* data, std::int64_t size, std::int64_t at)
{
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t count = retried(
            [&] { return ::pread(fdOf(file), data + done, std::size_t(size - done), at + done); });
        if (count < 0)
            return {done, lastError()};
        if (count == 0)
            break;
        done += count;
    }
    return {done, {}};
}

Error writeAt(const FileHandle& file, QByteArrayView bytes, std::int64_t at)
{
    const char* data = bytes.data();
    for (const std::int64_t end = at + bytes.size(); at < end;) {
        const ssize_t count =
            retried([&] { return ::pwrite(fdOf(file), data, std::size_t(end - at), at); });
        if (count <= 0)
            return count < 0 ? lastError() : posix::errorOf(EIO);
        data += count;
        at += count;
    }
    return {};
}

Error setSize(const FileHandle& file, std::int64_t size)
{
    if (retried([&] { return ::ftruncate(fdOf(file), size); }) != 0)
        return lastError();
    return {};
}

Error reserve(const FileHandle& file, std::int64_t size)
{
    if (retried([&] { return ::fallocate(fdOf(file), FALLOC_FL_KEEP_SIZE, 0, size); }) == 0)
        return {};
    if (errno == EOPNOTSUPP)
        return {Failure::NotSupported, EOPNOTSUPP};
    return lastError();
}

std::optional<std::int64_t> largestFile()
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return std::int64_t(limit.rlim_cur);
}

Error syncFile(const FileHandle& file)
{
    if (retried([&] { return ::fsync(fdOf(file)); }) != 0)
        return lastError();
    return {};
}

Error syncFolder(const QString& folder)
{
    const FileHandle fd(openFile(encoded(folder).constData(), O_RDONLY | O_DIRECTORY));
    if (fd.isOpen() && retried([&] { return ::fsync(fdOf(fd)); }) != 0 && errno != EINVAL)
        return lastError();
    return {};
}

Result<Stamp> stampOf(const FileHandle& file)
{
    struct stat status = {};
    if (retried([&] { return ::fstat(fdOf(file), &status); }) != 0)
        return {{}, lastError()};
    return {stampOfStatus(status), {}};
}

Result<std::optional<Stamp>> stampAt(const QString& path, Links links)
{
    struct stat status = {};
    if (lookUp(encoded(path).constData(), status, links == Links::Followed) == 0)
        return {stampOfStatus(status), {}};
    if (errno == ENOENT || errno == ENOTDIR)
        return {std::nullopt, {}};
    return {std::nullopt, lastError()};
}

Result<QString> fileBehindLinks(const QString& start, const LinkCheck& mayFollow)
{
    constexpr int MaxLinks = 40; // as the kernel allows
    QByteArray path = encoded(start);
    for (int links = 0;; ++links) {
        struct stat status = {};
        if (lookUp(path.constData(), status, false) != 0) {
            if (errno == ENOENT)
                return {QFile::decodeName(path), {}};
            return {{}, lastError()};
        }
        if (!S_ISLNK(status.st_mode)) {
            if (const Error error = notRegular(kindOf(status.st_mode)))
                return {{}, error};
            return {QFile::decodeName(path), {}};
        }
        if (links == MaxLinks)
            return {{}, posix::errorOf(ELOOP)};
        if (const Error refused = mayFollow(QFile::decodeName(path), stampOfStatus(status)))
            return {{}, refused};
        QByteArray target(qsizetype(status.st_size) + 1, Qt::Uninitialized);
        const ssize_t length = retried([&] {
            return ::readlink(path.constData(), target.data(), std::size_t(target.size()));
        });
        if (length < 0)
            return {{}, lastError()};
        target.truncate(length);
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder = slash < 0    ? QByteArray(".")
                                  : slash == 0 ? QByteArray("/")
                                               : path.left(slash);
        path = target.startsWith('/') ? target : folder + '/' + target;
    }
}

bool folderLetsFilesGo(const QString& folder)
{
    constexpr quint64 Keeping = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    const QByteArray name = encoded(folder);
    struct statx status = {};
    if (retried([&] { return ::statx(AT_FDCWD, name.constData(), 0, STATX_TYPE, &status); }) != 0)
        return false;
    if ((status.stx_attributes_mask & Keeping) != Keeping)
        return false;
    return (status.stx_attributes & Keeping) == 0;
}

namespace {

int renamedAt(const QByteArray& from, const QByteArray& to, unsigned int flags)
{
    return retried(
        [&] { return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), flags); });
}

int renamed(const QByteArray& from, const QByteArray& to)
{
    return retried([&] { return ::rename(from.constData(), to.constData()); });
}

// A mount point, another file system, a folder that keeps its names.
Error refusedMove(int err)
{
    if (err == EBUSY || err == EXDEV || err == EPERM)
        return {Failure::CannotMove, err};
    return posix::errorOf(err);
}

} // namespace

Result<OldFile> replace(FileHandle&, FileHandle&, const QString& replacementPath,
                        const QString& targetPath)
{
    const QByteArray from = encoded(replacementPath);
    const QByteArray to = encoded(targetPath);
    if (renamedAt(from, to, RENAME_EXCHANGE) == 0)
        return {OldFile::AtReplacementName, {}};
    if (errno != EINVAL)
        return {{}, refusedMove(errno)};
    // No exchange here: a plain rename.
    if (renamed(from, to) == 0)
        return {OldFile::Gone, {}};
    return {{}, refusedMove(errno)};
}

Error moveToFreeName(FileHandle&, const QString& fromPath, const QString& toPath)
{
    const QByteArray from = encoded(fromPath);
    const QByteArray to = encoded(toPath);
    if (renamedAt(from, to, RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL)
        return lastError();
    // No rename without replacing here: the name is looked at first.
    struct stat status = {};
    if (lookUp(to.constData(), status, false) == 0 || errno != ENOENT)
        return {Failure::Exists, EEXIST};
    if (renamed(from, to) != 0)
        return lastError();
    return {};
}

Error exchangeBack(const QString& replacementPath, const QString& targetPath)
{
    if (renamedAt(encoded(targetPath), encoded(replacementPath), RENAME_EXCHANGE) != 0)
        return lastError();
    return {};
}

Error removeFile(const QString& path)
{
    const QByteArray name = encoded(path);
    if (retried([&] { return ::unlink(name.constData()); }) != 0)
        return lastError();
    return {};
}

} // namespace os
