#include "replacingfile.h"

#include "errors.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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

namespace {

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
    throw FileError("Not a regular file");
}

struct stat statOf(int fd)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        throwFileError(errno);
    return status;
}

// Opens an existing file without waiting on a pipe or a device, and makes sure it is a regular
// file. Gives -1 when there is no such file.
int openRegularFile(const QByteArray& path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return -1;
        throwFileError(errno);
    }
    Descriptor opened(fd);
    requireRegularFile(statOf(fd).st_mode);
    return opened.release();
}

// The one place that takes the locks. Both kinds, not waiting, on the same open file
// description; closing it releases both. A descriptor open only for reading can hold only a
// read record lock, so a lock of any kind held elsewhere is looked for first.
void lockWhole(int fd, bool forWriting)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        throwFileError(errno);
    struct flock lock = {};
    lock.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file, however it grows
    if (!forWriting) {
        lock.l_type = F_WRLCK;
        if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
            throwFileError(errno);
        if (lock.l_type != F_UNLCK)
            throwFileError(EWOULDBLOCK);
    }
    lock.l_type = forWriting ? F_WRLCK : F_RDLCK;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0)
        throwFileError(errno); // EAGAIN or EACCES: held elsewhere
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// The path of the file a name leads to: symbolic links followed one by one, so that a link to
// a missing file gives the path where the file is to be created. Anything there but a regular
// file is refused before it is opened: opening a pipe or a device may block or act on it.
QByteArray fileBehindLinks(QByteArray path)
{
    constexpr int MaxLinks = 40; // as the kernel allows
    for (int links = 0;; ++links) {
        struct stat status = {};
        if (::lstat(path.constData(), &status) != 0) {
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
        QByteArray target(qsizetype(status.st_size) + 1, Qt::Uninitialized);
        const ssize_t length =
            ::readlink(path.constData(), target.data(), std::size_t(target.size()));
        if (length < 0)
            throwFileError(errno);
        target.truncate(length);
        path = target.startsWith('/') ? target : folderOf(path) + '/' + target;
    }
}

// Whether the path still names the file opened (its links may have changed meanwhile).
bool isFileAt(const QByteArray& path, const struct stat& opened)
{
    struct stat status = {};
    return ::lstat(path.constData(), &status) == 0 && status.st_dev == opened.st_dev &&
           status.st_ino == opened.st_ino;
}

QByteArray fileNameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// The names of the file's extended attributes; false when they cannot be read.
bool attributeNames(int fd, std::vector<QByteArray>& names)
{
    names.clear();
    ssize_t length = ::flistxattr(fd, nullptr, 0);
    if (length < 0)
        return errno == ENOTSUP; // a file system without them
    QByteArray list(length, Qt::Uninitialized);
    length = ::flistxattr(fd, list.data(), std::size_t(list.size()));
    if (length < 0)
        return false;
    list.truncate(length);
    for (const QByteArray& name : list.split('\0')) {
        if (!name.isEmpty())
            names.push_back(name);
    }
    return true;
}

bool copyAttribute(int from, int to, const QByteArray& name)
{
    const ssize_t length = ::fgetxattr(from, name.constData(), nullptr, 0);
    if (length < 0)
        return false;
    QByteArray value(length, Qt::Uninitialized);
    const ssize_t read = ::fgetxattr(from, name.constData(), value.data(), std::size_t(length));
    return read == length &&
           ::fsetxattr(to, name.constData(), value.constData(), std::size_t(length), 0) == 0;
}

// Makes the extended attributes of to those of from, ACLs included; false when any cannot be
// read, set or removed.
bool copyAttributes(int from, int to)
{
    std::vector<QByteArray> wanted;
    std::vector<QByteArray> present;
    if (!attributeNames(from, wanted) || !attributeNames(to, present))
        return false;
    for (const QByteArray& name : present) {
        // Inherited from the folder, such as a default ACL, but not the old file's.
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
            ::fremovexattr(to, name.constData()) != 0)
            return false;
    }
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const QByteArray& name) { return copyAttribute(from, to, name); });
}

constexpr mode_t PermissionBits = 07777;

// A write past the file size limit must fail with EFBIG, not end the program.
void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

void requireWithinSizeLimit(qint64 size)
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        rlim_t(size) > limit.rlim_cur)
        throwFileError(EFBIG);
}

void syncFolder(const QByteArray& folder)
{
    // A folder that cannot be opened for reading cannot be synced this way; the rename stands.
    const Descriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isOpen() && ::fsync(fd.get()) != 0 && errno != EINVAL)
        throwFileError(errno);
}

} // namespace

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
    if (closing >= 0 && ::close(closing) != 0 && errno != EINTR)
        throwFileError(errno);
}

bool regularFileExists(const QString& path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throwFileError(errno);
    }
    if (S_ISDIR(status.st_mode))
        return false;
    requireRegularFile(status.st_mode);
    return true;
}

FileStamp FileStamp::of(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool operator==(const FileStamp& a, const FileStamp& b)
{
    const auto same = [](const timespec& x, const timespec& y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           same(a.modified, b.modified) && same(a.changed, b.changed);
}

std::optional<FileStamp> currentStamp(const QString& path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throwFileError(errno);
    }
    if (S_ISDIR(status.st_mode))
        return std::nullopt;
    requireRegularFile(status.st_mode);
    return FileStamp::of(status);
}

ReplacingWriter::ReplacingWriter(const QString& path, qint64 size, ExpectedFile expected)
    : size(size)
{
    ignoreFileSizeSignal();
    const QByteArray name = QFile::encodeName(path);
    targetPath = fileBehindLinks(name);
    // Opened by its name: the system follows the links itself, with the protections it applies
    // to links in shared folders.
    target.reset(openRegularFile(name, O_WRONLY));
    if (!target.isOpen()) {
        if (!expected.matches(std::nullopt))
            throw FileChangedError();
        // A new file: created as a plain create would make it (umask, the folder's ACL).
        createBeside(0666);
    } else {
        lockWhole(target.get(), true);
        const struct stat old = statOf(target.get());
        if (!expected.matches(FileStamp::of(old)))
            throw FileChangedError();
        oldSize = old.st_size;
        if (old.st_nlink > 1 || !isFileAt(targetPath, old) || !createBeside(0600) ||
            !giveIdentityOf(old))
            temp.discard();
    }
    output = temp.exists() ? temp.descriptor.get() : target.get();
    if (!temp.exists())
        requireWithinSizeLimit(size); // in case the file system's reserve does not check it
    reserve(oldSize);
    buffer.reserve(BufferSize);
}

void FileBeside::discard()
{
    if (!exists())
        return;
    descriptor.reset();
    ::unlink(path.constData());
    path.clear();
}

// Creates the new file in the target's folder under a name of its own. False when the folder
// refuses it for want of rights while there is an old file to write into instead; throws for
// any other failure.
bool ReplacingWriter::createBeside(mode_t mode)
{
    // The name is kept short enough for any file system; the random part makes it unique.
    const QByteArray stem = folderOf(targetPath) + "/." + fileNameOf(targetPath).left(200) + '.';
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path =
            stem + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd =
            ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            temp.path = path;
            temp.descriptor.reset(fd);
            return true;
        }
        if (errno == EEXIST)
            continue;
        if ((errno == EACCES || errno == EPERM) && target.isOpen())
            return false;
        throwFileError(errno);
    }
    throwFileError(EEXIST);
}

// Gives the new file the old one's owner, group, extended attributes and mode, in that order:
// a change of owner clears set-id bits, and an ACL sets group bits. False when any of them
// could not be given.
bool ReplacingWriter::giveIdentityOf(const struct stat& old)
{
    const int fd = temp.descriptor.get();
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
        return false;
    if (!copyAttributes(target.get(), fd))
        return false;
    if (::fchmod(fd, old.st_mode & PermissionBits) != 0)
        return false;
    const struct stat now = statOf(fd);
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
           (now.st_mode & PermissionBits) == (old.st_mode & PermissionBits);
}

// Reserves the whole new size before a byte is written: in place, so that a full disk fails
// while the old content is still whole. The file keeps its size meanwhile, so that a crash
// leaves no run of zeros after the old content; where the file system cannot reserve that way,
// the portable call reserves by growing the file.
void ReplacingWriter::reserve(qint64 sizeBefore)
{
    if (size == 0)
        return; // nothing to reserve, and both calls refuse a zero length
    int err = 0;
    do
        err = ::fallocate(output, FALLOC_FL_KEEP_SIZE, 0, size) == 0 ? 0 : errno;
    while (err == EINTR);
    if (err == EOPNOTSUPP) {
        do
            err = ::posix_fallocate(output, 0, size);
        while (err == EINTR);
    }
    if (err == 0)
        return;
    if (!temp.exists()) {
        // Gives back what was reserved; the reservation's error is the one to report.
        [[maybe_unused]] const int truncated = ::ftruncate(output, sizeBefore);
    }
    throwFileError(err);
}

void ReplacingWriter::write(QByteArrayView bytes)
{
    if (buffer.size() + bytes.size() > BufferSize)
        flushBuffer();
    if (bytes.size() >= BufferSize)
        writeAll(bytes);
    else
        buffer += bytes;
}

void ReplacingWriter::flushBuffer()
{
    writeAll(buffer);
    buffer.clear();
}

void ReplacingWriter::writeAll(QByteArrayView bytes)
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t count = ::write(output, data, std::size_t(left));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwFileError(errno);
        }
        if (count == 0)
            throwFileError(EIO);
        data += count;
        left -= count;
        written += count;
    }
}

FileStamp ReplacingWriter::commit()
{
    flushBuffer();
    if (!temp.exists()) {
        if (::ftruncate(output, written) != 0 || ::fsync(output) != 0)
            throwFileError(errno);
        const FileStamp saved = FileStamp::of(statOf(output));
        target.close();
        return saved;
    }
    if (::fsync(output) != 0)
        throwFileError(errno);
    temp.descriptor.close();
    if (::rename(temp.path.constData(), targetPath.constData()) != 0)
        throwFileError(errno);
    temp.path.clear(); // it is the file now
    syncFolder(folderOf(targetPath));
    struct stat saved = {};
    if (::stat(targetPath.constData(), &saved) != 0)
        throwFileError(errno);
    return FileStamp::of(saved);
}

LockedReader::LockedReader(const QString& path)
{
    descriptor.reset(openRegularFile(QFile::encodeName(path), O_RDONLY));
    if (!descriptor.isOpen())
        throwFileError(ENOENT);
    lockWhole(descriptor.get(), false);
    openedStamp = FileStamp::of(statOf(descriptor.get()));
    if (!file.open(descriptor.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw FileError(file.errorString());
}
