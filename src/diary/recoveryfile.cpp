#include "recoveryfile.h"

#include "diaryfile.h"
#include "errors.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// More programs than anyone runs in one folder at once.
constexpr int MaxRecoveryFiles = 1000;

QString recoveryName(int number)
{
    return number == 0 ? RecoveryFileName : RecoveryFileName + '.' + QString::number(number);
}

bool isSameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name, not followed, leads to a non-empty regular file.
bool isNonEmptyFile(const QByteArray& path)
{
    struct stat status = {};
    return ::lstat(path.constData(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

// Removes the file at the name when it is still the one given; where the folder keeps it
// (append-only), cuts it to no bytes, so that it is never offered, and gives its new stamp.
// Failures are left alone: nothing better can be done with the file.
std::optional<FileStamp> removeOrEmpty(const QByteArray& path,
                                       const std::optional<FileStamp>& expected)
{
    struct stat status = {};
    if (::lstat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    if (expected && (status.st_dev != expected->device || status.st_ino != expected->inode))
        return std::nullopt; // another program's file now
    if (::unlink(path.constData()) == 0 || errno == ENOENT)
        return std::nullopt;
    const Descriptor fd(::open(path.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened = {};
    if (!fd.isOpen() || ::fstat(fd.get(), &opened) != 0 || !isSameFile(opened, status) ||
        ::ftruncate(fd.get(), 0) != 0 || ::fstat(fd.get(), &opened) != 0)
        return std::nullopt;
    return FileStamp::of(opened);
}

} // namespace

std::unique_ptr<RecoveryLock> RecoveryLock::take(const QString& recoveryPath)
{
    const QByteArray path = QFile::encodeName(recoveryPath) + ".zamok";
    constexpr int Attempts = 100;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        Descriptor fd(
            ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!fd.isOpen())
            throwFileError(errno);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return nullptr;
            throwFileError(errno);
        }
        // Its holder removes the file before letting it go: a lock on a file no longer at
        // the name is no lock.
        struct stat locked = {};
        struct stat named = {};
        if (::fstat(fd.get(), &locked) == 0 && ::lstat(path.constData(), &named) == 0 &&
            isSameFile(locked, named))
            return std::unique_ptr<RecoveryLock>(new RecoveryLock(path, fd.release()));
    }
    throwFileError(EWOULDBLOCK);
}

RecoveryLock::~RecoveryLock()
{
    ::unlink(path.constData()); // while still locked; a folder that keeps it keeps an empty file
}

void RecoveryFile::keep()
{
    if (!own)
        own = claimFreeName();
    try {
        own->stamp = saveDiaryOver(own->path, own->stamp);
    } catch (const FileChangedError&) {
        giveUp();
        throw;
    }
}

// The first free name: its lock taken, and no file there, made new (mode 0600) under the lock.
RecoveryFile::Own RecoveryFile::claimFreeName() const
{
    for (int number = 0; number < MaxRecoveryFiles; ++number) {
        Own claimed;
        claimed.path = folder + '/' + recoveryName(number);
        claimed.lock = RecoveryLock::take(claimed.path);
        if (!claimed.lock)
            continue; // a running program's
        const QByteArray path = QFile::encodeName(claimed.path);
        const Descriptor fd(
            ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.isOpen()) {
            if (errno == EEXIST)
                continue; // left by a program that ended: it waits to be offered
            throwFileError(errno);
        }
        struct stat status = {};
        // Whatever the umask: the file holds personal data.
        if (::fchmod(fd.get(), 0600) != 0 || ::fstat(fd.get(), &status) != 0) {
            const int err = errno;
            ::unlink(path.constData());
            throwFileError(err);
        }
        claimed.stamp = FileStamp::of(status);
        return claimed;
    }
    throwFileError(EEXIST);
}

void RecoveryFile::discard()
{
    if (!own)
        return;
    // An emptied file stays this program's, for its next write: a folder that keeps every name
    // would otherwise fill with empty files.
    if (const std::optional<FileStamp> emptied =
            removeOrEmpty(QFile::encodeName(own->path), own->stamp))
        own->stamp = *emptied;
    else
        own.reset();
}

// The file at the name is no longer this program's: it is left to whoever made it.
void RecoveryFile::giveUp()
{
    own.reset();
}

std::unique_ptr<LeftRecoveryFile> LeftRecoveryFile::takeOldest(const QString& folder)
{
    static const QRegularExpression name(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(RecoveryFileName) + QStringLiteral("(\\.[1-9][0-9]*)?")));
    const QFileInfoList entries = QDir(folder).entryInfoList(
        {RecoveryFileName + '*'}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
        QDir::Time | QDir::Reversed);
    for (const QFileInfo& entry : entries) {
        if (!name.match(entry.fileName()).hasMatch())
            continue;
        const QString path = folder + '/' + entry.fileName();
        if (!isNonEmptyFile(QFile::encodeName(path)))
            continue;
        try {
            std::unique_ptr<RecoveryLock> lock = RecoveryLock::take(path);
            // Looked at again under the lock: its program may have emptied it meanwhile.
            if (lock && isNonEmptyFile(QFile::encodeName(path)))
                return std::unique_ptr<LeftRecoveryFile>(
                    new LeftRecoveryFile(path, std::move(lock)));
        } catch (const FileError&) {
            // A lock file that cannot be made: the file cannot be told free, so it waits.
        }
    }
    return nullptr;
}

QString LeftRecoveryFile::fileName() const
{
    return filePath.mid(filePath.lastIndexOf('/') + 1);
}

void LeftRecoveryFile::load() const
{
    const Descriptor fd(::open(QFile::encodeName(filePath).constData(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen())
        throwFileError(errno);
    struct stat status = {};
    if (::fstat(fd.get(), &status) != 0)
        throwFileError(errno);
    if (!S_ISREG(status.st_mode))
        throw FileError("Not a regular file");
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw FileError(file.errorString());
    readPersons(file);
}

void LeftRecoveryFile::remove()
{
    removeOrEmpty(QFile::encodeName(filePath), std::nullopt);
    lock.reset();
}
