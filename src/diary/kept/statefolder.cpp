#include "kept/statefolder.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t PrivateFolder = 0700;

// Makes a folder with mode 0700, whatever the umask; false when something is at the name.
bool makePrivateFolder(const QByteArray& path)
{
    if (::mkdir(path.constData(), PrivateFolder) != 0)
        return false;
    if (::chmod(path.constData(), PrivateFolder) != 0)
        throwFileError(errno);
    return true;
}

// Makes the folder, and first any parent that is missing, each with mode 0700.
void makeFolderWithParents(const QByteArray& path)
{
    if (makePrivateFolder(path) || errno == EEXIST)
        return;
    const qsizetype slash = path.lastIndexOf('/');
    if (errno != ENOENT || slash <= 0)
        throwFileError(errno);
    makeFolderWithParents(path.first(slash));
    if (!makePrivateFolder(path) && errno != EEXIST)
        throwFileError(errno);
}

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
    struct stat named = {};
    if (::lstat(name.constData(), &named) != 0) {
        if (errno != ENOENT)
            throwFileError(errno);
        if (!make)
            return nullptr;
        makeFolderWithParents(name);
        if (::lstat(name.constData(), &named) != 0)
            throwFileError(errno);
    }
    requireUsableFolder(named);
    Descriptor fd(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened = {};
    if (!fd.isOpen() || ::fstat(fd.get(), &opened) != 0)
        throwFileError(errno);
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        throwFileError(EAGAIN); // replaced between the look and the open
    return std::unique_ptr<StateFolder>(new StateFolder(where, fd.release()));
}

void StateFolder::requireUsable() const
{
    struct stat status = {};
    if (retried([&] { return ::fstat(fd(), &status); }) != 0)
        throwFileError(errno);
    requireUsableFolder(status);
}
