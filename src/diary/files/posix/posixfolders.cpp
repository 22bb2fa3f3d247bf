// The POSIX side's folders: where the kept persons live, and the calls made in a folder held
// open (see posixsystem.h). Everything in a folder is reached relative to its descriptor
// (openat, mkdirat, fstatat, unlinkat, renameat2), never by a path that another program could
// change meanwhile; a name is never followed through a link at it (O_NOFOLLOW,
// AT_SYMLINK_NOFOLLOW).

#include "files/posix/posixsystem.h"

#include <QDir>
#include <QFile>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

using posix::encoded;
using posix::fdOf;
using posix::lastError;
using posix::retried;

namespace {

// O_DIRECTORY makes the open fail on anything but a folder, so no separate check of the kind is
// needed.
constexpr int FolderOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr mode_t UsersFolder = 0700;
constexpr mode_t UsersFile = 0600;

// A folder's open, or why there is none: a link or a file at the name is NoFolder.
Result<Folder> folderOf(int fd, QString path)
{
    if (fd >= 0)
        return {{FileHandle(fd), std::move(path)}, {}};
    // Kept at once, since a later call may overwrite errno.
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR)
        return {{}, {Failure::NoFolder, err}};
    return {{}, posix::errorOf(err)};
}

// Takes the result of a call that gives 0 on success. It reads errno, so nothing else may run
// between that call and this one.
Error lastErrorUnless(int result)
{
    return result == 0 ? Error{} : lastError();
}

Result<FileHandle> fileOf(int fd)
{
    if (fd < 0)
        return {{}, lastError()};
    return {FileHandle(fd), {}};
}

} // namespace

QString keptFolderPath()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // Unset, empty and relative values all end here: with "state" in the variable the base becomes
    // .local/state in the home folder, not a folder that depends on where the program was started.
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/vavodado"));
}

QByteArray pathBytes(const QString& path)
{
    return encoded(path);
}

QString pathOfBytes(const QByteArray& bytes)
{
    return QFile::decodeName(bytes);
}

// Links::Refused guards only the last part of the path; links in the folders before it are still
// followed.
Result<Folder> openFolder(const QString& path, Links links)
{
    const QByteArray name = encoded(path);
    const int noFollow = links == Links::Refused ? O_NOFOLLOW : 0;
    return folderOf(retried([&] { return ::open(name.constData(), FolderOpen | noFollow); }), path);
}

// The open goes through the parent's descriptor, so it reaches the right folder even if the parent
// was renamed. The joined path is only recorded in the result.
Result<Folder> openFolderIn(const Folder& parent, const QString& name)
{
    const QByteArray inParent = encoded(name);
    return folderOf(retried([&] {
                        return ::openat(fdOf(parent.handle), inParent.constData(),
                                        FolderOpen | O_NOFOLLOW);
                    }),
                    QDir(parent.path).filePath(name));
}

// A name already taken is an error (EEXIST), also when a folder is there. The umask can only
// narrow the 0700.
Error makeFolderIn(const Folder& parent, const QString& name)
{
    const QByteArray inParent = encoded(name);
    return lastErrorUnless(
        retried([&] { return ::mkdirat(fdOf(parent.handle), inParent.constData(), UsersFolder); }));
}

// Does not wait: a lock held through another open of the folder fails the call at once. The lock
// belongs to the open folder, so it lasts until the handle and any copies of its descriptor are
// closed.
Error holdFolder(Folder& folder)
{
    return lastErrorUnless(
        retried([&] { return ::flock(fdOf(folder.handle), LOCK_EX | LOCK_NB); }));
}

// Unlike the mode given at creation, fchmod is not narrowed by the umask, so the result is exactly
// 0700 or 0600, whatever the mode was before.
Error closeToOthers(const FileHandle& file, Kind kind)
{
    const mode_t mode = kind == Kind::Folder ? UsersFolder : UsersFile;
    return lastErrorUnless(retried([&] { return ::fchmod(fdOf(file), mode); }));
}

Error syncHeldFolder(const Folder& folder)
{
    return lastErrorUnless(retried([&] { return ::fsync(fdOf(folder.handle)); }));
}

// Removes only an empty folder. The name goes while held is still open, so a lock on it lasts
// until the removal has been tried. held is closed on failure too, and must be opened again before
// further use.
Error removeHeldFolder(const Folder& parent, const QString& name, Folder& held)
{
    const QByteArray inParent = encoded(name);
    // The error is taken before the reset, whose close could change errno.
    const Error error = lastErrorUnless(retried(
        [&] { return ::unlinkat(fdOf(parent.handle), inParent.constData(), AT_REMOVEDIR); }));
    held.handle.reset();
    return error;
}

// Because the position is shared, the listing is rewound first; otherwise a second call would
// start where the last one ended and find nothing. Closing the copy leaves the folder's own
// descriptor open and its flock in place. The names come in no particular order.
Result<QStringList> namesIn(const Folder& folder)
{
    // A copy of the descriptor, which the listing closes; it shares the folder's position.
    DIR* dir = ::fdopendir(::fcntl(fdOf(folder.handle), F_DUPFD_CLOEXEC, 0));
    if (!dir)
        return {{}, lastError()};
    ::rewinddir(dir);
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (name != "." && name != "..")
            names << QFile::decodeName(entry->d_name);
    }
    ::closedir(dir);
    return {names, {}};
}

// Use picks only between reading and writing here; no lock is taken, so a caller that needs one
// calls lockFile() on the result. O_NONBLOCK keeps the open from waiting on a pipe at the name.
Result<FileHandle> openIn(const Folder& folder, const QString& name, Use use)
{
    const QByteArray inFolder = encoded(name);
    const int access = use == Use::Exclusive ? O_WRONLY : O_RDONLY;
    return fileOf(retried([&] {
        return ::openat(fdOf(folder.handle), inFolder.constData(),
                        access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }));
}

Error lockFile(const FileHandle& file)
{
    return lastErrorUnless(retried([&] { return ::flock(fdOf(file), LOCK_EX | LOCK_NB); }));
}

// O_EXCL makes this fail when anything has the name, even a dangling link, so an existing file is
// never opened or emptied. The new file is not locked.
Result<FileHandle> createIn(const Folder& folder, const QString& name, NewFile how)
{
    const QByteArray inFolder = encoded(name);
    const mode_t mode = how == NewFile::Plain ? 0666 : UsersFile;
    return fileOf(retried([&] {
        return ::openat(fdOf(folder.handle), inFolder.constData(),
                        O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
    }));
}

// Nothing at the name is an answer, not an error: an empty optional with no error set. A link
// there is stamped itself, not what it leads to.
Result<std::optional<Stamp>> stampIn(const Folder& folder, const QString& name)
{
    const QByteArray inFolder = encoded(name);
    struct stat status = {};
    if (retried([&] {
            return ::fstatat(fdOf(folder.handle), inFolder.constData(), &status,
                             AT_SYMLINK_NOFOLLOW);
        }) == 0)
        return {posix::stampOfStatus(status), {}};
    if (errno == ENOENT)
        return {std::nullopt, {}};
    return {std::nullopt, lastError()};
}

// With flags 0 a folder at the name is refused; removeHeldFolder() is the call for those.
Error removeIn(const Folder& folder, const QString& name)
{
    const QByteArray inFolder = encoded(name);
    return lastErrorUnless(
        retried([&] { return ::unlinkat(fdOf(folder.handle), inFolder.constData(), 0); }));
}

// After an exchange the old target is left under the name from, for the caller to deal with; after
// the plain rename from is gone and any old target is replaced. Either way the target name is at
// no moment without a file if it had one.
Error renameIn(const Folder& folder, const QString& from, const QString& to)
{
    const int fd = fdOf(folder.handle);
    const QByteArray source = encoded(from);
    const QByteArray target = encoded(to);
    const auto exchange = [&] {
        return ::renameat2(fd, source.constData(), fd, target.constData(), RENAME_EXCHANGE);
    };
    // Where there is nothing to exchange with, or the file system cannot exchange.
    const auto rename = [&] { return ::renameat(fd, source.constData(), fd, target.constData()); };
    if (retried(exchange) == 0)
        return {};
    return lastErrorUnless(retried(rename));
}

// O_APPEND places the bytes at the end as it is at the moment of the write, so what another
// program appended meanwhile is not overwritten. A missing file is made with mode 0600.
Error appendIn(const Folder& folder, const QString& name, QByteArrayView bytes)
{
    const QByteArray inFolder = encoded(name);
    const FileHandle file(retried([&] {
        return ::openat(fdOf(folder.handle), inFolder.constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, UsersFile);
    }));
    if (!file.isOpen())
        return lastError();
    const ssize_t written =
        retried([&] { return ::write(fdOf(file), bytes.data(), std::size_t(bytes.size())); });
    return written < 0 ? lastError() : Error{};
}

Error setModifiedTime(const FileHandle& file, std::int64_t modified)
{
    constexpr std::int64_t Second = 1'000'000'000;
    std::int64_t seconds = modified / Second;
    // Division rounds towards zero, so a time before 1970 leaves a negative rest, which futimens
    // refuses. For -1 that gives 0 seconds and rest -1, corrected below to second -1 and
    // 999,999,999 nanoseconds.
    std::int64_t rest = modified % Second;
    if (rest < 0) { // before 1970: the nanoseconds count up from the second before
        rest += Second;
        --seconds;
    }
    // The first entry is the access time, which UTIME_OMIT leaves as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), long(rest)}};
    return lastErrorUnless(retried([&] { return ::futimens(fdOf(file), times); }));
}

} // namespace os
