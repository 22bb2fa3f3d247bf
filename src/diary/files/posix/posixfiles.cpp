// The POSIX side's opens, reads, writes, syncs and replaces (see posixsystem.h).

#include "files/posix/posixsystem.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

using posix::encoded;
using posix::fdOf;
using posix::lastError;
using posix::lookUp;
using posix::retried;

namespace {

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

// Made only after the open for writing of the file it is beside, which let writes fail past
// the limit already.
Result<FileHandle> createBeside(const QString& path, NewFile how)
{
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
    if (!fd.isOpen())
        return {};
    const int synced = retried([&] { return ::fsync(fdOf(fd)); });
    if (synced != 0 && errno != EINVAL)
        return lastError();
    return {};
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
