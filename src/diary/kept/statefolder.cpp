#include "kept/statefolder.h"

#include "files/fileaccess.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t PrivateFolder = 0700;
constexpr int FolderOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Why the folder may not be used; nothing when it may.
const char* refusal(const struct stat& status)
{
    if (S_ISLNK(status.st_mode))
        return "je to odkaz, nie priecinok";
    if (!S_ISDIR(status.st_mode))
        return "nie je to priecinok";
    if (status.st_uid != ::geteuid())
        return "patri inemu pouzivatelovi";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "mozu don zapisovat aj ini pouzivatelia";
    return nullptr;
}

void requireUsableFolder(const struct stat& status)
{
    if (const char* why = refusal(status))
        throw FileError(why);
}

// Throws FileError for a folder that could not be opened at name in parent: the refusal for
// what is there when it is a link or no folder, else the open's own error.
[[noreturn]] void throwOpenFailure(int parent, const char* name, int err)
{
    struct stat there = {};
    if ((err == ELOOP || err == ENOTDIR) &&
        retried([&] { return ::fstatat(parent, name, &there, AT_SYMLINK_NOFOLLOW); }) == 0)
        if (const char* why = refusal(there))
            throw FileError(why);
    throwFileError(err);
}

// The folder name in parent, opened without following a link at the name; throws as above.
int openedFolderIn(int parent, const char* name)
{
    const int fd = retried([&] { return ::openat(parent, name, FolderOpen | O_NOFOLLOW); });
    if (fd < 0)
        throwOpenFailure(parent, name, errno);
    return fd;
}

// Makes the folder name in parent with mode 0700, whatever the umask, and gives it open; one
// that another program made meanwhile is taken as found. Only what was opened is checked and
// changed, so that a link put at the name is never followed.
int madeFolderIn(int parent, const char* name)
{
    const bool made = retried([&] { return ::mkdirat(parent, name, PrivateFolder); }) == 0;
    if (!made && errno != EEXIST)
        throwFileError(errno);
    Descriptor fd(openedFolderIn(parent, name));
    struct stat opened = {};
    if (retried([&] { return ::fstat(fd.get(), &opened); }) != 0)
        throwFileError(errno);
    requireUsableFolder(opened);
    if (made && retried([&] { return ::fchmod(fd.get(), PrivateFolder); }) != 0)
        throwFileError(errno);
    return fd.release();
}

// Opens the folder at path, making it first, and any parent that is missing, each with mode
// 0700 and each in its parent's open descriptor. A parent that is there is followed as named.
int madeFolder(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray parentPath = slash == 0 ? QByteArray("/") : path.first(slash);
    Descriptor parent(retried([&] { return ::open(parentPath.constData(), FolderOpen); }));
    if (!parent.isOpen()) {
        if (errno != ENOENT || slash <= 0)
            throwFileError(errno);
        parent.reset(madeFolder(parentPath));
    }
    return madeFolderIn(parent.get(), path.sliced(slash + 1).constData());
}

} // namespace

bool isUsersOwn(const struct stat& status)
{
    return status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QByteArrayList namesIn(int folder, const std::function<bool(QByteArrayView)>& wanted)
{
    QByteArrayList names;
    DIR* dir = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!dir)
        return names;
    ::rewinddir(dir); // the copy shares the position of the folder's descriptor
    while (const dirent* entry = ::readdir(dir)) {
        if (wanted(entry->d_name))
            names << QByteArray(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

QString StateFolder::path()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/vavodado"));
}

std::unique_ptr<StateFolder> StateFolder::open(bool make)
{
    const QString where = path();
    const QByteArray name = QFile::encodeName(where);
    // Opened first and then checked: what was opened is what is used.
    Descriptor fd(retried([&] { return ::open(name.constData(), FolderOpen | O_NOFOLLOW); }));
    if (!fd.isOpen()) {
        if (errno != ENOENT)
            throwOpenFailure(AT_FDCWD, name.constData(), errno);
        if (!make)
            return nullptr;
        fd.reset(madeFolder(name));
    }
    std::unique_ptr<StateFolder> folder(new StateFolder(where, fd.release()));
    folder->requireUsable();
    return folder;
}

void StateFolder::requireUsable() const
{
    struct stat status = {};
    if (retried([&] { return ::fstat(fd(), &status); }) != 0)
        throwFileError(errno);
    requireUsableFolder(status);
}
