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

// Removes the file at the name when it is still the one taken; where the folder keeps it
// (append-only), empties it, so that it is never taken again.
void removeOrEmpty(int folder, const QByteArray& name, const struct stat& taken)
{
    struct stat named = {};
    if (::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(named, taken) || ::unlinkat(folder, name.constData(), 0) == 0)
        return;
    const Descriptor fd(
        ::openat(folder, name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened = {};
    if (fd.isOpen() && ::fstat(fd.get(), &opened) == 0 && sameFile(opened, taken)) [[maybe_unused]]
        const int cut = ::ftruncate(fd.get(), 0);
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
    if (!state)
        state = StateFolder::open(true);
    try {
        KeptSet::make(state, {folderPath, std::nullopt}, copyOf(fd.get(), opened.st_mtim));
    } catch (const FileError&) {
        return; // stays where it is, for a later start
    }
    removeOrEmpty(folder, name, opened);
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
