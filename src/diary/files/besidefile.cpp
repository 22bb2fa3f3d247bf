#include "files/besidefile.h"

#include "files/fileprivileges.h"

#include <QRandomGenerator>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void throwLeftBeside(const QByteArray& path, int err)
{
    throw FileError(
        QStringLiteral("Could not remove %1: %2")
            .arg(QFile::decodeName(fileNameOf(path)), QString::fromLocal8Bit(std::strerror(err))));
}

namespace {

// The new file beside the target; removed again unless it took the target's place.
class HiddenFile
{
public:
    HiddenFile() = default;
    HiddenFile(const HiddenFile&) = delete;
    HiddenFile& operator=(const HiddenFile&) = delete;
    ~HiddenFile() { discard(); }

    // False when the folder refuses it while there is an old file to write into instead.
    bool create(const LockedFile& target, mode_t mode);
    void write(const Content& content);
    // Removes it; throws naming it when it stays.
    void remove();
    // Its name no longer holds a file of this save's to remove.
    void letGo() { path.clear(); }

    QByteArray path;
    Descriptor descriptor;

private:
    // Removes it where it can, reporting nothing: after another failure.
    void discard();
};

bool HiddenFile::create(const LockedFile& target, mode_t mode)
{
    // The name is kept short enough for any file system; the random part makes it unique.
    const QByteArray stem =
        folderOf(target.path()) + "/." + fileNameOf(target.path()).left(200) + '.';
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name =
            stem + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd = retried([&] {
            return ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode);
        });
        if (fd >= 0) {
            path = name;
            descriptor.reset(fd);
            return true;
        }
        const int err = errno;
        if (err == EEXIST)
            continue;
        // No right, no free inode or quota, a folder mounted read-only over a writable file.
        if (target.exists() &&
            (err == EACCES || err == EPERM || err == ENOSPC || err == EDQUOT || err == EROFS))
            return false;
        throwFileError(err);
    }
    throwFileError(EEXIST);
}

// Where the file system cannot reserve, the write itself finds a full disk.
void HiddenFile::write(const Content& content)
{
    const int fd = descriptor.get();
    if (content.size > 0 &&
        retried([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, content.size); }) != 0 &&
        errno != EOPNOTSUPP)
        throwFileError(errno);
    passContent(content, [fd](QByteArrayView piece, qint64 at) { writeAllAt(fd, piece, at); });
    syncFile(fd);
}

void HiddenFile::remove()
{
    if (path.isEmpty())
        return;
    descriptor.reset();
    const QByteArray removing = std::exchange(path, QByteArray());
    if (retried([&] { return ::unlink(removing.constData()); }) != 0 && errno != ENOENT)
        throwLeftBeside(removing, errno);
}

void HiddenFile::discard()
{
    if (path.isEmpty())
        return;
    descriptor.reset();
    retried([&] { return ::unlink(path.constData()); });
    path.clear();
}

int renamedAt(const char* from, const char* to, unsigned int flags)
{
    return retried([&] { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags); });
}

int renamed(const char* from, const char* to)
{
    return retried([&] { return ::rename(from, to); });
}

// Puts the new file at the name where none is. Where the file system cannot rename without
// replacing, the name is looked at first.
void renameToFreeName(HiddenFile& file, const LockedFile& target)
{
    const char* from = file.path.constData();
    const char* to = target.path().constData();
    if (renamedAt(from, to, RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST)
            throw FileChangedError(); // another program made one meanwhile
        if (errno != EINVAL)
            throwFileError(errno);
        struct stat status = {};
        if (lookUp(to, status, false) == 0 || errno != ENOENT)
            throw FileChangedError();
        if (renamed(from, to) != 0)
            throwFileError(errno);
    }
    file.letGo(); // it is the file now
}

// After the exchange the hidden name holds what was at the name: the locked file, unchanged,
// which stays there to be removed; or another file, or the locked one changed by another
// program, which goes back to the name. When the look fails, the new content stays at the name
// and what the look could not see stays at the hidden name, named in the error.
void requireLockedFileCameOut(HiddenFile& file, const LockedFile& target,
                              const FileStamp& beforeRename)
{
    struct stat out = {};
    const bool looked = lookUp(file.path.constData(), out, false) == 0;
    if (!looked && errno != ENOENT) {
        const int err = errno;
        const QByteArray unseen = file.path;
        file.letGo();
        afterContentAtName([&] { return beforeRename; }, [&] { throwLeftBeside(unseen, err); });
    }
    if (looked && unchangedButRenamed(FileStamp::of(target.locked()), FileStamp::of(out)))
        return;
    if (renamedAt(target.path().constData(), file.path.constData(), RENAME_EXCHANGE) != 0) {
        const int err = errno;
        file.letGo(); // holds the other program's file: not to be removed
        // The new content stays at the name.
        afterContentAtName([&] { return beforeRename; }, [err] { throwFileError(err); });
    }
    throw FileChangedError();
}

// Exchanges the new file with the locked one, which the name must still lead to, unchanged.
// False when the folder refuses: the caller writes in place instead.
bool exchangeWithTarget(HiddenFile& file, const LockedFile& target, const FileStamp& beforeRename)
{
    const char* from = file.path.constData();
    const char* to = target.path().constData();
    target.requireUnchangedAtName();
    if (renamedAt(from, to, RENAME_EXCHANGE) == 0) {
        requireLockedFileCameOut(file, target, beforeRename);
        return true;
    }
    int err = errno;
    if (err == ENOENT)
        throw FileChangedError(); // the old file went meanwhile
    if (err == EINVAL) {          // no exchange here: the check above, then a plain rename
        if (renamed(from, to) == 0) {
            file.letGo();
            return true;
        }
        err = errno;
    }
    if (err == EBUSY || err == EXDEV || err == EPERM)
        return false; // a mount point, a folder that keeps its names
    throwFileError(err);
}

// Once the new file is at the name: its look, its close, the old file removed and the folder's
// sync, each failure a SavedFileError.
FileStamp finishAtName(HiddenFile& file, const LockedFile& target, const FileStamp& beforeRename)
{
    FileStamp saved = beforeRename;
    const auto finish = [&] {
        saved = FileStamp::of(statOf(file.descriptor.get()));
        Descriptor closing(file.descriptor.release());
        closing.close();
        file.remove(); // the old file, exchanged out
        syncFolder(folderOf(target.path()));
    };
    afterContentAtName([&] { return saved; }, finish);
    return saved;
}

} // namespace

std::optional<FileStamp> replaceBeside(LockedFile& target, const Content& content)
{
    HiddenFile file;
    // A new file: created as a plain create would make it (umask, the folder's ACL).
    if (!file.create(target, target.exists() ? 0600 : 0666))
        return std::nullopt;
    if (target.exists() && !giveOwnerOf(file.descriptor.get(), target.locked())) {
        file.remove();
        return std::nullopt;
    }
    file.write(content);
    const int fd = file.descriptor.get();
    if (target.exists() && !giveModeAndAttributesOf(fd, target.fd(), target.locked())) {
        file.remove();
        return std::nullopt;
    }
    const FileStamp beforeRename = FileStamp::of(statOf(fd));
    if (!target.exists()) {
        renameToFreeName(file, target);
    } else if (!exchangeWithTarget(file, target, beforeRename)) {
        file.remove();
        return std::nullopt;
    }
    return finishAtName(file, target, beforeRename);
}
