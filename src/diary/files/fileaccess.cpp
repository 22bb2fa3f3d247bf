#include "files/fileaccess.h"

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

void throwFileError(int err)
{
    switch (err) {
    case ENOENT:
        throw FileError("File not found");
    case EACCES:
    case EPERM:
    case EWOULDBLOCK:
        throw FileError("Access denied");
    case ENOSPC:
    case EDQUOT:
        throw FileError("Disk Full");
    case EFBIG:
        throw FileError("File too large");
    default:
        throw FileError(std::strerror(err));
    }
}

void Descriptor::reset(int newFd)
{
    if (fd >= 0)
        ::close(fd);
    fd = newFd;
}

int Descriptor::release()
{
    const int released = fd;
    fd = -1;
    return released;
}

void Descriptor::close()
{
    const int closing = fd;
    fd = -1;
    // Linux closes the descriptor even when a signal interrupts the call: never closed twice.
    if (closing >= 0 && ::close(closing) != 0 && errno != EINTR)
        throwFileError(errno);
}

struct stat statOf(int fd)
{
    struct stat status = {};
    if (retried([&] { return ::fstat(fd, &status); }) != 0)
        throwFileError(errno);
    return status;
}

int lookUp(const char* path, struct stat& status, bool followLinks)
{
    return retried([&] { return followLinks ? ::stat(path, &status) : ::lstat(path, &status); });
}

// The one place that tells a regular file from the rest.
void requireRegularFile(mode_t mode)
{
    if (S_ISREG(mode))
        return;
    if (S_ISDIR(mode))
        throwFileError(EISDIR);
    if (S_ISFIFO(mode))
        throw FileError("Is a named pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        throw FileError("Is a device");
    if (S_ISSOCK(mode))
        throw FileError("Is a socket");
    if (S_ISLNK(mode))
        throwFileError(ELOOP); // as an open that follows no link says
    throw FileError("Not a regular file");
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray fileNameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

namespace {

// The folder is shared and keeps each file to its owner (see the top).
bool isSharedSticky(const struct stat& folder)
{
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Throws "Access denied" for a link another user put in a shared folder (see the top).
void requireMayFollow(const QByteArray& link, const struct stat& status)
{
    if (status.st_uid == ::geteuid())
        return;
    struct stat folder = {};
    if (lookUp(folderOf(link).constData(), folder, true) != 0)
        throwFileError(errno);
    if (isSharedSticky(folder) && status.st_uid != folder.st_uid)
        throwFileError(EACCES);
}

} // namespace

QByteArray fileBehindLinks(QByteArray path)
{
    constexpr int MaxLinks = 40; // as the kernel allows
    for (int links = 0;; ++links) {
        struct stat status = {};
        if (lookUp(path.constData(), status, false) != 0) {
            if (errno == ENOENT)
                return path;
            throwFileError(errno);
        }
        if (!S_ISLNK(status.st_mode)) {
            requireRegularFile(status.st_mode);
            return path;
        }
        if (links == MaxLinks)
            throwFileError(ELOOP);
        requireMayFollow(path, status);
        QByteArray target(qsizetype(status.st_size) + 1, Qt::Uninitialized);
        const ssize_t length = retried([&] {
            return ::readlink(path.constData(), target.data(), std::size_t(target.size()));
        });
        if (length < 0)
            throwFileError(errno);
        target.truncate(length);
        path = target.startsWith('/') ? target : folderOf(path) + '/' + target;
    }
}

namespace {

// Never waits: a file another program holds a lease on fails with EWOULDBLOCK at once, and a
// pipe or a device opens without waiting for its other end.
int openFile(const char* path, int flags, mode_t mode = 0)
{
    return retried([&] { return ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode); });
}

// Opens an existing file by its name without waiting on a pipe or a device, and makes sure it
// is a regular file. Gives -1 when there is no such file.
int openRegularFileByName(const QByteArray& path, int flags)
{
    const int fd = openFile(path.constData(), flags);
    if (fd < 0) {
        if (errno == ENOENT)
            return -1;
        throwFileError(errno);
    }
    Descriptor opened(fd);
    requireRegularFile(statOf(fd).st_mode);
    return opened.release();
}

QByteArray procPathOf(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

} // namespace

int openRegularFile(const QByteArray& givenPath, int flags)
{
    // The links are followed here, not by the system, so that the shared folders' rule holds.
    const QByteArray path = (flags & O_NOFOLLOW) != 0 ? givenPath : fileBehindLinks(givenPath);
    flags |= O_NOFOLLOW;
    const Descriptor found(openFile(path.constData(), O_PATH | O_NOFOLLOW));
    if (!found.isOpen()) {
        if (errno == ENOENT)
            return -1;
        throwFileError(errno);
    }
    requireRegularFile(statOf(found.get()).st_mode);
    // The lookup's own name in /proc is a link to the file.
    const int fd = openFile(procPathOf(found.get()).constData(), flags & ~O_NOFOLLOW);
    if (fd >= 0)
        return fd;
    if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
        return openRegularFileByName(path, flags);
    throwFileError(errno);
}

int reopenForReading(int fd)
{
    return openFile(procPathOf(fd).constData(), O_RDONLY);
}

void requireMayWriteInto(const QByteArray& path, const struct stat& file)
{
    if (file.st_uid == ::geteuid())
        return;
    struct stat folder = {};
    if (lookUp(folderOf(path).constData(), folder, true) != 0)
        throwFileError(errno);
    if (isSharedSticky(folder) && file.st_uid != folder.st_uid)
        throwFileError(EACCES);
}

// Both kinds on the same open file description; closing it releases both. A shared flock is
// also what file systems that emulate flock with record locks (NFS) can give a descriptor open
// only for reading.
void lockWhole(int fd, bool forWriting)
{
    if (retried([&] { return ::flock(fd, (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB); }) != 0)
        throwFileError(errno);
    struct flock lock = {};
    lock.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file, however it grows
    lock.l_type = forWriting ? F_WRLCK : F_RDLCK;
    if (retried([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); }) != 0)
        throwFileError(errno); // EAGAIN or EACCES: held elsewhere
}

void writeAllAt(int fd, QByteArrayView bytes, qint64 at)
{
    const char* data = bytes.data();
    for (const qint64 end = at + bytes.size(); at < end;) {
        const ssize_t count =
            retried([&] { return ::pwrite(fd, data, std::size_t(end - at), at); });
        if (count <= 0)
            throwFileError(count < 0 ? errno : EIO);
        data += count;
        at += count;
    }
}

qint64 readAt(int fd, char* data, qint64 size, qint64 at)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t count =
            retried([&] { return ::pread(fd, data + done, std::size_t(size - done), at + done); });
        if (count < 0)
            throwFileError(errno);
        if (count == 0)
            break;
        done += count;
    }
    return done;
}

void syncFile(int fd)
{
    if (retried([&] { return ::fsync(fd); }) != 0)
        throwFileError(errno);
}

void syncFolder(const QByteArray& folder)
{
    // A folder that cannot be opened for reading cannot be synced this way; the rename stands.
    const Descriptor fd(openFile(folder.constData(), O_RDONLY | O_DIRECTORY));
    if (fd.isOpen() && retried([&] { return ::fsync(fd.get()); }) != 0 && errno != EINVAL)
        throwFileError(errno);
}

bool regularFileExists(const QString& path)
{
    return currentStamp(path).has_value();
}

std::optional<FoundFile> FoundFile::at(const QString& path)
{
    const std::optional<FileStamp> stamp = currentStamp(path);
    if (!stamp)
        return std::nullopt;
    return FoundFile(*stamp,
                     [name = QFile::encodeName(path)] { return openRegularFile(name, O_RDONLY); });
}

// Reads no more than the stamp's size and one byte more: a file of another size differs anyway.
const std::optional<FileContent>& FoundFile::content() const
{
    if (std::exchange(read, true))
        return bytes;
    try {
        const Descriptor reading(open());
        if (!reading.isOpen() || !sameFile(FileStamp::of(statOf(reading.get())), found))
            return bytes;
        ContentDigest digest;
        QByteArray piece(qsizetype{64} * 1024, Qt::Uninitialized);
        for (qint64 count = 1; count > 0 && digest.size() <= found.size;) {
            count = readAt(reading.get(), piece.data(), piece.size(), digest.size());
            digest.write(QByteArrayView(piece.constData(), count));
        }
        bytes = digest.result();
    } catch (const FileError&) {
        // Unread: no content to compare.
    }
    return bytes;
}

LockedReader::LockedReader(const QString& path, Links links)
{
    const int noFollow = links == Links::Refused ? O_NOFOLLOW : 0;
    descriptor.reset(openRegularFile(QFile::encodeName(path), O_RDONLY | noFollow));
    if (!descriptor.isOpen())
        throwFileError(ENOENT);
    lockWhole(descriptor.get(), false);
    openedStamp = FileStamp::of(statOf(descriptor.get()));
    if (!file.open(descriptor.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw FileError(file.errorString());
}

LockedFile::LockedFile(const QString& name)
    : givenName(QFile::encodeName(name)), filePath(fileBehindLinks(givenName))
{
    descriptor.reset(openRegularFile(filePath, O_WRONLY | O_NOFOLLOW));
    if (!exists())
        return;
    lockWhole(fd(), true);
    lockedLook = statOf(fd());
    requireMayWriteInto(filePath, lockedLook);
    requireAtName();
}

void LockedFile::create()
{
    const int fd = openFile(filePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            throw FileChangedError(); // another program made it since the name was looked up
        throwFileError(errno);
    }
    descriptor.reset(fd);
    lockWhole(fd, true);
    lockedLook = statOf(fd);
}

namespace {

// Whether the name leads to the file; throws FileError for a look that fails for another reason
// than nothing being there, which tells nothing of the file.
bool leadsTo(const QByteArray& name, bool followLinks, const struct stat& file)
{
    struct stat named = {};
    if (lookUp(name.constData(), named, followLinks) == 0)
        return sameFile(named, file);
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    throwFileError(errno);
}

} // namespace

void LockedFile::requireAtName() const
{
    if (!leadsTo(givenName, true, lockedLook) || !leadsTo(filePath, false, lockedLook))
        throw FileChangedError();
}

void LockedFile::requireUnchangedAtName() const
{
    requireAtName();
    if (!(FileStamp::of(statOf(fd())) == FileStamp::of(lockedLook)))
        throw FileChangedError();
}
