#include "kept/earlierfiles.h"

#include "files/fileaccess.h"
#include "kept/keptset.h"
#include "kept/statefolder.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView EarlierName = ".diar.txt.neulozene";
constexpr QByteArrayView LockSuffix = ".zamok";

// ".diar.txt.neulozene", or that with "." and a number without leading zeros.
bool isEarlierName(QByteArrayView name)
{
    if (name == EarlierName)
        return true;
    if (!name.startsWith(EarlierName) || name.size() < EarlierName.size() + 2 ||
        name[EarlierName.size()] != '.')
        return false;
    const QByteArrayView number = name.sliced(EarlierName.size() + 1);
    return number[0] != '0' &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes the lock that the earlier program held on its file while it ran. False when a running
// program holds it. A lock file that is not the user's own regular file holds nothing; lock then
// stays closed, as where there is none.
bool takeLock(int folder, const QByteArray& lockName, Descriptor& lock)
{
    lock.reset(
        ::openat(folder, lockName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened = {};
    if (!lock.isOpen() || ::fstat(lock.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_uid != ::geteuid()) {
        lock.reset();
        return true;
    }
    // Its holder removed it before letting it go: a lock on a file no longer at the name is
    // someone's who is just ending, or starting.
    struct stat named = {};
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::fstatat(folder, lockName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(opened, named)) {
        lock.reset();
        return false;
    }
    return true;
}

// The file's bytes, and its time of modification.
ContentWriter copyOf(int from, timespec modified)
{
    return [from, modified](int to) {
        constexpr qsizetype Chunk = qsizetype{64} * 1024;
        QByteArray buffer(Chunk, Qt::Uninitialized);
        for (off_t at = 0;;) {
            const ssize_t got =
                retried([&] { return ::pread(from, buffer.data(), std::size_t(Chunk), at); });
            if (got < 0)
                throwFileError(errno);
            if (got == 0)
                break;
            writeAll(to, {{buffer.data(), std::size_t(got)}});
            at += got;
        }
        const timespec times[2] = {{0, UTIME_OMIT}, modified};
        if (::futimens(to, times) != 0)
            throwFileError(errno);
    };
}

// The record, in the state folder, of the earlier files taken that had to stay where they
// were: a line for each, by identityOf().
constexpr const char* TakenRecord = "prevzate";
constexpr qsizetype MostRecorded = qsizetype{1} << 20;

// How a file taken is known again while unchanged: its device and number, size and time of
// modification.
QByteArray identityOf(const struct stat& file)
{
    return QByteArray::number(quint64(file.st_dev)) + ' ' +
           QByteArray::number(quint64(file.st_ino)) + ' ' +
           QByteArray::number(qint64(file.st_size)) + ' ' +
           QByteArray::number(qint64(file.st_mtim.tv_sec)) + ' ' +
           QByteArray::number(qint64(file.st_mtim.tv_nsec)) + '\n';
}

// Whether the file, as it is now, was taken before and left where it was.
bool wasTaken(int state, const struct stat& file)
{
    Descriptor fd(retried([&] {
        return ::openat(state, TakenRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }));
    struct stat opened = {};
    if (!fd.isOpen() || retried([&] { return ::fstat(fd.get(), &opened); }) != 0 ||
        !S_ISREG(opened.st_mode) || !isUsersOwn(opened))
        return false;
    QByteArray record(std::min<qint64>(opened.st_size, MostRecorded), Qt::Uninitialized);
    const os::FileHandle held(fd.release());
    const os::Result<std::int64_t> got = os::readAt(held, record.data(), record.size(), 0);
    if (got.error)
        return false; // offered again rather than lost
    record.truncate(qsizetype(got.value));
    const QByteArray identity = identityOf(file);
    return record.startsWith(identity) || record.contains('\n' + identity);
}

void recordTaken(int state, const struct stat& file)
{
    const Descriptor fd(retried([&] {
        return ::openat(state, TakenRecord, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                        0600);
    }));
    const QByteArray identity = identityOf(file);
    if (fd.isOpen()) [[maybe_unused]]
        const ssize_t written = retried(
            [&] { return ::write(fd.get(), identity.constData(), std::size_t(identity.size())); });
}

// Removes the file at the name when it is still the one taken. Where the folder keeps it
// (append-only, or not writable), it is emptied, so that it is never taken again, only when
// this name is its one link: a file with another name elsewhere is left whole, and recorded in
// the state folder as taken. A rename fails wherever the unlink did, so there is no moving it
// aside instead.
void removeOrEmpty(int folder, const QByteArray& name, const struct stat& taken, int state)
{
    struct stat named = {};
    if (retried([&] { return ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW); }) !=
            0 ||
        !sameFile(named, taken) || ::unlinkat(folder, name.constData(), 0) == 0)
        return;
    const Descriptor fd(retried([&] {
        return ::openat(folder, name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }));
    struct stat opened = {};
    const bool same = fd.isOpen() && retried([&] { return ::fstat(fd.get(), &opened); }) == 0 &&
                      sameFile(opened, taken);
    if (same && opened.st_nlink == 1 && retried([&] { return ::ftruncate(fd.get(), 0); }) == 0)
        return;
    recordTaken(state, taken);
}

// Moves one file into a set of its own, where it is to be taken.
void moveEarlierFile(int folder, const QByteArray& name, const QByteArray& folderPath,
                     std::shared_ptr<StateFolder>& state)
{
    struct stat named = {};
    if (::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || !isUsersOwn(named) || named.st_size == 0)
        return;
    const QByteArray lockName = name + LockSuffix.toByteArray();
    Descriptor lock;
    if (!takeLock(folder, lockName, lock))
        return; // a running program's
    const Descriptor fd(
        ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened = {};
    if (!fd.isOpen() || ::fstat(fd.get(), &opened) != 0 || !sameFile(opened, named))
        return;
    if (state && wasTaken(state->fd(), opened))
        return; // offered once already, and left where it was
    if (!state)
        state = StateFolder::open(true);
    try {
        KeptSet::make(state, {folderPath, std::nullopt}, copyOf(fd.get(), opened.st_mtim));
    } catch (const FileError&) {
        return; // stays where it is, for a later start
    }
    removeOrEmpty(folder, name, opened, state->fd());
    struct stat lockNamed = {};
    struct stat held = {};
    if (lock.isOpen() && ::fstat(lock.get(), &held) == 0 &&
        ::fstatat(folder, lockName.constData(), &lockNamed, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(held, lockNamed))
        ::unlinkat(folder, lockName.constData(), 0);
}

} // namespace

void moveEarlierFiles(const QByteArray& folder, std::shared_ptr<StateFolder>& state)
{
    const Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.isOpen())
        return;
    for (const QByteArray& name : namesIn(dir.get(), isEarlierName))
        moveEarlierFile(dir.get(), name, folder, state);
}
