#include "files/replacingfile.h"

#include "files/besidefile.h"
#include "files/inplacefile.h"

namespace {

std::optional<FoundFile> foundUnderLock(const LockedFile& target)
{
    if (!target.exists())
        return std::nullopt;
    return FoundFile(target.lockedStamp(), [&file = target.file()] {
        os::Result<os::FileHandle> reading = os::reopenForReading(file);
        return std::move(reading.value);
    });
}

} // namespace

FileStamp replaceFile(const QString& path, const Content& content, const ReplaceCheck& check)
{
    LockedFile target(path);
    if (check)
        check(foundUnderLock(target));
    // A folder that keeps every name it holds would keep a hidden file too.
    if (!os::folderLetsFilesGo(folderOf(target.path()))) {
        if (!target.exists())
            target.create();
        return replaceInPlace(target, content);
    }
    // A rename would leave the other hard links with the old content. Without an old file the
    // way beside is always taken, or fails.
    if (!target.exists() || target.locked().links == 1) {
        if (const std::optional<FileStamp> saved = replaceBeside(target, content))
            return *saved;
    }
    return replaceInPlace(target, content);
}
