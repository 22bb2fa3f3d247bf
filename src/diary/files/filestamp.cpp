#include "files/filestamp.h"

#include "files/fileaccess.h"

#include <QFile>
#include <cerrno>

namespace {

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

FileStamp FileStamp::of(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool sameFile(const FileStamp& a, const FileStamp& b)
{
    return a.device == b.device && a.inode == b.inode;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return sameFile(FileStamp::of(a), FileStamp::of(b));
}

bool unchangedButRenamed(const FileStamp& then, const FileStamp& now)
{
    return sameFile(then, now) && then.size == now.size && sameTime(then.modified, now.modified);
}

bool operator==(const FileStamp& a, const FileStamp& b)
{
    return unchangedButRenamed(a, b) && sameTime(a.changed, b.changed);
}

std::optional<FileStamp> currentStamp(const QString& path)
{
    struct stat status = {};
    if (lookUp(QFile::encodeName(path).constData(), status, true) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throwFileError(errno);
    }
    if (S_ISDIR(status.st_mode))
        return std::nullopt;
    requireRegularFile(status.st_mode);
    return FileStamp::of(status);
}
