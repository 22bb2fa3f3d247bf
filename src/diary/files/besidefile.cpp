#include "files/besidefile.h"

#include "files/fileaccess.h"
#include "files/systemerror.h"
#include "files/uniquename.h"
#include "persons/errors.h"

#include <QFile>

void throwLeftBeside(const QString& path, const os::Error& error)
{
    throw FileError(
        QStringLiteral("Could not remove %1: %2").arg(fileNameOf(path), os::describe(error)));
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
    bool create(const LockedFile& target, os::NewFile how);
    void write(const Content& content);
    // Removes it; throws naming it when it stays.
    void remove();
    // Its name no longer holds a file of this save's to remove.
    void letGo() { path.clear(); }

    QString path;
    os::FileHandle handle;

private:
    // Removes it where it can, reporting nothing: after another failure.
    void discard();
};

// The target's name, as much of it as leaves the hidden name short enough for any file system.
QString shortenedName(const QString& target)
{
    constexpr qsizetype MaxBytes = 200;
    QString name = fileNameOf(target);
    while (QFile::encodeName(name).size() > MaxBytes)
        name.chop(1);
    return name;
}

bool HiddenFile::create(const LockedFile& target, os::NewFile how)
{
    // The random part makes the name unique.
    const QString stem =
        folderOf(target.path()) + QStringLiteral("/.") + shortenedName(target.path()) + '.';
    const os::Result<QString> made = makeUniquelyNamed(stem, [&](const QString& name) {
        os::Result<os::FileHandle> file = os::createBeside(name, how);
        handle = std::move(file.value);
        return file.error;
    });
    if (!made.error) {
        path = made.value;
        return true;
    }
    // No right, no free inode or quota, a folder mounted read-only over a writable file.
    const os::Failure failure = made.error.failure;
    const bool refused = failure == os::Failure::AccessDenied || failure == os::Failure::DiskFull ||
                         failure == os::Failure::ReadOnlyDisk;
    if (target.exists() && refused)
        return false;
    throwFileError(made.error);
}

// Where the file system cannot reserve, the write itself finds a full disk.
void HiddenFile::write(const Content& content)
{
    if (content.size > 0) {
        const os::Error reserved = os::reserve(handle, content.size);
        if (reserved.failure != os::Failure::NotSupported)
            check(reserved);
    }
    passContent(content,
                [this](QByteArrayView piece, qint64 at) { check(os::writeAt(handle, piece, at)); });
    check(os::syncFile(handle));
}

void HiddenFile::remove()
{
    if (path.isEmpty())
        return;
    handle.reset();
    const QString removing = std::exchange(path, QString());
    const os::Error removed = os::removeFile(removing);
    if (removed && removed.failure != os::Failure::NotFound)
        throwLeftBeside(removing, removed);
}

void HiddenFile::discard()
{
    if (path.isEmpty())
        return;
    handle.reset();
    [[maybe_unused]] const os::Error removed = os::removeFile(path);
    path.clear();
}

// Puts the new file at the name where none is.
void renameToFreeName(HiddenFile& file, const LockedFile& target)
{
    const os::Error moved = os::moveToFreeName(file.handle, file.path, target.path());
    if (moved.failure == os::Failure::Exists)
        throw FileChangedError(); // another program made one meanwhile
    check(moved);
    file.letGo(); // it is the file now
}

// After the exchange the hidden name holds what was at the name: the locked file, unchanged,
// which stays there to be removed; or another file, or the locked one changed by another
// program, which goes back to the name. When the look fails, the new content stays at the name
// and what the look could not see stays at the hidden name, named in the error.
void requireLockedFileCameOut(HiddenFile& file, const LockedFile& target,
                              const FileStamp& beforeRename)
{
    const os::Result<std::optional<os::Stamp>> out = os::stampAt(file.path, os::Links::Refused);
    if (out.error) {
        const QString unseen = file.path;
        file.letGo();
        afterContentAtName([&] { return beforeRename; },
                           [&] { throwLeftBeside(unseen, out.error); });
    }
    if (out.value && unchangedButRenamed(target.lockedStamp(), FileStamp::of(*out.value)))
        return;
    const os::Error back = os::exchangeBack(file.path, target.path());
    if (back) {
        file.letGo(); // holds the other program's file: not to be removed
        // The new content stays at the name.
        afterContentAtName([&] { return beforeRename; }, [&] { throwFileError(back); });
    }
    throw FileChangedError();
}

// Puts the new file in place of the locked one, which the name must still lead to, unchanged.
// False when the folder refuses: the caller writes in place instead.
bool exchangeWithTarget(HiddenFile& file, LockedFile& target, const FileStamp& beforeRename)
{
    target.requireUnchangedAtName();
    const os::Result<os::OldFile> replaced =
        os::replace(target.file(), file.handle, file.path, target.path());
    if (!replaced.error) {
        if (replaced.value == os::OldFile::AtReplacementName)
            requireLockedFileCameOut(file, target, beforeRename);
        else
            file.letGo();
        return true;
    }
    if (replaced.error.failure == os::Failure::NotFound)
        throw FileChangedError(); // the old file went meanwhile
    if (replaced.error.failure == os::Failure::CannotMove)
        return false; // a mount point, a folder that keeps its names
    throwFileError(replaced.error);
}

// The new file as saved: through its handle, or where the move let it go (Windows), at the
// name.
FileStamp savedStamp(const HiddenFile& file, const LockedFile& target)
{
    if (file.handle.isOpen())
        return FileStamp::of(checked(os::stampOf(file.handle)));
    const std::optional<os::Stamp> atName = checked(os::stampAt(target.path()));
    if (!atName)
        throw FileChangedError();
    return FileStamp::of(*atName);
}

// Once the new file is at the name: its look, its close, the old file removed and the folder's
// sync, each failure a SavedFileError.
FileStamp finishAtName(HiddenFile& file, const LockedFile& target, const FileStamp& beforeRename)
{
    FileStamp saved = beforeRename;
    const auto finish = [&] {
        saved = savedStamp(file, target);
        os::FileHandle closing(file.handle.release());
        check(closing.close());
        file.remove(); // the old file, exchanged out
        check(os::syncFolder(folderOf(target.path())));
    };
    afterContentAtName([&] { return saved; }, finish);
    return saved;
}

} // namespace

std::optional<FileStamp> replaceBeside(LockedFile& target, const Content& content)
{
    HiddenFile file;
    // A new file: created as a plain create would make it (umask, the folder's ACL).
    if (!file.create(target, target.exists() ? os::NewFile::Hidden : os::NewFile::Plain))
        return std::nullopt;
    if (target.exists() && !checked(os::giveOwnerOf(file.handle, target.locked()))) {
        file.remove();
        return std::nullopt;
    }
    file.write(content);
    if (target.exists() && !checked(os::giveKeptOf(file.handle, target.file(), target.locked()))) {
        file.remove();
        return std::nullopt;
    }
    const FileStamp beforeRename = FileStamp::of(checked(os::stampOf(file.handle)));
    if (!target.exists()) {
        renameToFreeName(file, target);
    } else if (!exchangeWithTarget(file, target, beforeRename)) {
        file.remove();
        return std::nullopt;
    }
    return finishAtName(file, target, beforeRename);
}
