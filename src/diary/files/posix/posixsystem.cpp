// The POSIX side's errors, handles and looks: what is at a name, and where its links lead (see
// posixsystem.h).

#include "files/posix/posixsystem.h"

#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

using posix::encoded;
using posix::fdOf;
using posix::lastError;
using posix::retried;

namespace posix {

// Call it only after a failure: an err of 0 falls to the default and still gives a Failure, Other.
// The number is kept beside the kind, since describe() needs it for its text.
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
    // The side's negative codes must be caught here, as strerror() knows only errno values.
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
    // release() empties other before reset() closes anything, so assigning a handle to itself is
    // harmless: with 7 held, handle becomes NoHandle, reset() finds nothing to close and puts 7
    // back.
    reset(other.release());
    return *this;
}

void FileHandle::reset(NativeHandle newHandle)
{
    // The result of this close is dropped; a caller that must know of a late write error uses
    // close() instead. newHandle must not be the descriptor already held, which would be closed
    // and then kept.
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
    // Ownership goes first, so that the destructor finds NoHandle and closes nothing more, even
    // when the close below fails.
    const NativeHandle closing = release();
    // Linux closes the descriptor even when a signal interrupts the call: never closed twice.
    if (closing == NoHandle)
        return {};
    const int closed = ::close(int(closing));
    if (closed != 0 && errno != EINTR)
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
    // Widened to 64 bits before the multiplication, which would overflow a 32-bit time_t. 2 s and
    // 5 ns give 2,000,000,005.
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
    // Either bit is enough: mode 0664 gives true, 0644 false.
    stamp.othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    stamp.keepsFilesToOwners = (status.st_mode & S_ISVTX) != 0;
    stamp.owner = status.st_uid;
    stamp.group = status.st_gid;
    // Drops the file type, which kind already holds: 0100644 becomes 0644.
    stamp.permissions = status.st_mode & 07777;
    return stamp;
}

int lookUp(const char* path, struct stat& status, bool followLinks)
{
    return retried([&] { return followLinks ? ::stat(path, &status) : ::lstat(path, &status); });
}

} // namespace posix

using posix::lookUp;
using posix::stampOfStatus;

Error notRegular(Kind kind)
{
    // Regular gives an empty Error, so a caller can use the result as its test. EISDIR and ELOOP
    // get their text from strerror(), the negative codes from describe()'s own cases.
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
Result<Stamp> stampOf(const FileHandle& file)
{
    struct stat status = {};
    // Asks the descriptor, not a name, so a rename meanwhile cannot make it describe another file.
    if (retried([&] { return ::fstat(fdOf(file), &status); }) != 0)
        return {{}, lastError()};
    return {stampOfStatus(status), {}};
}

Result<std::optional<Stamp>> stampAt(const QString& path, Links links)
{
    struct stat status = {};
    if (lookUp(encoded(path).constData(), status, links == Links::Followed) == 0)
        return {stampOfStatus(status), {}};
    // ENOTDIR means a file stands where the path needs a folder, so nothing can be at the name.
    // With Links::Followed, a link to a missing file also ends here. An empty value means "no
    // file" only when error is empty too.
    if (errno == ENOENT || errno == ENOTDIR)
        return {std::nullopt, {}};
    return {std::nullopt, lastError()};
}

Result<QString> fileBehindLinks(const QString& start, const LinkCheck& mayFollow)
{
    constexpr int MaxLinks = 40; // as the kernel allows
    QByteArray path = encoded(start);
    // links counts the links followed so far. Each round looks at path itself: a missing name or a
    // regular file ends the walk, a link replaces path by its target.
    for (int links = 0;; ++links) {
        struct stat status = {};
        if (lookUp(path.constData(), status, false) != 0) {
            // A missing file is a success here, as the caller may want to create it. ENOTDIR,
            // unlike in stampAt(), is an error.
            if (errno == ENOENT)
                return {QFile::decodeName(path), {}};
            return {{}, lastError()};
        }
        if (!S_ISLNK(status.st_mode)) {
            if (const Error error = notRegular(kindOf(status.st_mode)))
                return {{}, error};
            return {QFile::decodeName(path), {}};
        }
        // Tested before following, so 40 links pass and the 41st fails. This also ends a loop of
        // links.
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
        // readlink() writes no terminator and returns the count; truncate() cuts the array there
        // and ends it with the zero byte that constData() needs.
        target.truncate(length);
        const qsizetype slash = path.lastIndexOf('/');
        // A relative target starts from the link's own folder: /home/a/diary leading to ../b/d
        // gives /home/a/../b/d. The ".." stays for the kernel to resolve, because a folder on the
        // way may itself be a link.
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
    // A clear attribute bit alone could mean "not set" or "not reported"; the mask tells which.
    // Both flags must be reported, or replaceFile() writes in place.
    if ((status.stx_attributes_mask & Keeping) != Keeping)
        return false;
    return (status.stx_attributes & Keeping) == 0;
}

} // namespace os
