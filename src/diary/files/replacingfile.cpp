#include "files/replacingfile.h"

#include "files/fileaccess.h"
#include "files/inplacefile.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Whether the folder lets a file in it be renamed or removed: an append-only or immutable one
// does not. Where its flags cannot be read, or its file system does not report them, it is
// taken not to: a hidden file made there might have to stay.
bool folderLetsFilesGo(const QByteArray& folder)
{
    constexpr quint64 Keeping = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    struct statx status = {};
    if (retried([&] { return ::statx(AT_FDCWD, folder.constData(), 0, STATX_TYPE, &status); }) !=
            0 ||
        (status.stx_attributes_mask & Keeping) != Keeping)
        return false;
    return (status.stx_attributes & Keeping) == 0;
}

std::optional<FoundFile> foundUnderLock(const LockedFile& target)
{
    if (!target.exists())
        return std::nullopt;
    return FoundFile(FileStamp::of(target.locked()),
                     [fd = target.fd()] { return reopenForReading(fd); });
}

} // namespace

FileStamp replaceFile(const QString& path, const Content& content, const ReplaceCheck& check)
{
    // A write past the file size limit must fail with EFBIG, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    LockedFile target(path);
    if (check)
        check(foundUnderLock(target));
    // A folder that keeps every name it holds would keep a hidden file too.
    if (!folderLetsFilesGo(folderOf(target.path()))) {
        if (!target.exists())
            target.create();
        return replaceInPlace(target, content);
    }
    // A rename would leave the other hard links with the old content. Without an old file the
    // way beside is always taken, or fails.
    if (!target.exists() || target.locked().st_nlink == 1) {
        if (const std::optional<FileStamp> saved = replaceBeside(target, content))
            return *saved;
    }
    return replaceInPlace(target, content);
}
