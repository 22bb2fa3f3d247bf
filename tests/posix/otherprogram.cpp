/*
 * Plays another program on POSIX. LockHolder keeps a lock in a forked child, tied to it by two
 * pipes: one reports whether the lock was taken, the other ends the child when it closes. The
 * remaining functions change a file's content, times, mode or names by direct system calls, and
 * identityOf() and stampOf() turn what stat() tells into text that tests can compare.
 */
#include "otherprogram.h"

#include <QFile>
#include <QThread>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Leaves the descriptor open on success, as closing it would drop the lock; the child's exit
// releases both. No kind waits: a lock that somebody else holds gives false at once.
bool takeLock(const QByteArray& path, LockKind kind)
{
    const bool reading = kind == LockKind::FcntlRead || kind == LockKind::FlockShared;
    // A write lock by fcntl() or lockf() needs a descriptor open for writing, a read lock one open
    // for reading.
    const int fd = ::open(path.constData(), reading ? O_RDONLY : O_RDWR);
    if (fd < 0)
        return false;
    // The zeroed l_start and l_len, counted from SEEK_SET, cover the whole file, however far it
    // grows.
    struct flock lock = {};
    lock.l_whence = SEEK_SET;
    switch (kind) {
    case LockKind::Flock:
        return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    case LockKind::FlockShared:
        return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    case LockKind::FcntlWrite:
    case LockKind::FcntlRead:
        lock.l_type = kind == LockKind::FcntlWrite ? F_WRLCK : F_RDLCK;
        return ::fcntl(fd, F_SETLK, &lock) == 0;
    case LockKind::Lockf:
        return ::lockf(fd, F_TLOCK, 0) == 0;
    }
    return false;
}

bool writeInPlace(const QByteArray& path, const QByteArray& bytes)
{
    // Without O_CREAT a missing file is a failure, and an existing one keeps its inode.
    const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return false;
    const bool written =
        ::write(fd, bytes.constData(), std::size_t(bytes.size())) == ssize_t(bytes.size());
    // close() stands first so that it runs even after a failed write.
    return ::close(fd) == 0 && written;
}

// The nanoseconds are not padded, so 5 s and 7 ns reads "5.7": good for telling times apart, not
// for reading as a decimal number.
QByteArray timeText(const timespec& time)
{
    return QByteArray::number(qlonglong(time.tv_sec)) + '.' + QByteArray::number(time.tv_nsec);
}

} // namespace

// The lock is a child's, as fcntl's locks are the process's own: the child locks, says so
// through one pipe and waits for the other to close.
struct LockHolder::Held
{
    pid_t child = -1;
    int release = -1;
};

LockHolder::LockHolder(const QString& path, LockKind kind) : held(new Held)
{
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0)
        return;
    if (::pipe(release) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    held->child = ::fork();
    if (held->child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const char locked = takeLock(encoded(path), kind) ? '1' : '0';
        [[maybe_unused]] const ssize_t sent = ::write(ready[1], &locked, 1);
        char end = 0;
        // Returns 0 at the end of the pipe, which comes only once no process has its write end
        // open; that is why the child closed its own copy first.
        [[maybe_unused]] const ssize_t got = ::read(release[0], &end, 1); // until the holder goes
        // _exit() keeps the child from running the exit handlers it inherited from the test.
        _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    held->release = release[1];
    char locked = '0';
    // Blocks until the child has tried the lock, so holding is settled when the constructor
    // returns. A child that died early closes the pipe, and the read gives 0 bytes.
    holding = held->child > 0 && ::read(ready[0], &locked, 1) == 1 && locked == '1';
    ::close(ready[0]);
}

LockHolder::~LockHolder()
{
    // The pipe must close before the wait, or the child would never leave its read and waitpid()
    // would not return.
    if (held->release >= 0)
        ::close(held->release);
    if (held->child > 0)
        ::waitpid(held->child, nullptr, 0);
    delete held;
}

// Tries again until the clock has moved past the file's last change.
bool overwriteKeepingTimes(const QString& file, const QByteArray& bytes)
{
    const QByteArray at = encoded(file);
    struct stat before = {};
    // pwrite() does not shorten the file, so only bytes of exactly the old size replace all of it.
    if (::stat(at.constData(), &before) != 0 || bytes.size() != before.st_size)
        return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(at.constData(), O_WRONLY);
        const bool written = fd >= 0 && ::pwrite(fd, bytes.constData(), std::size_t(bytes.size()),
                                                 0) == ssize_t(bytes.size());
        if (fd >= 0)
            ::close(fd);
        // The access time is left alone and the modification time put back; the change time cannot
        // be set, and moves with the call.
        const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        struct stat after = {};
        if (!written || ::utimensat(AT_FDCWD, at.constData(), times, 0) != 0 ||
            ::stat(at.constData(), &after) != 0)
            return false;
        // Change times move in the steps of the kernel's clock, so a quick write may leave the
        // same value; then the loop writes again 5 ms later, up to 100 times.
        if (after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
            after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
            return after.st_ino == before.st_ino && after.st_size == before.st_size &&
                   after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                   after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
        QThread::msleep(5);
    }
    return false;
}

bool rewriteOneSecondLater(const QString& file, const QByteArray& bytes)
{
    const QByteArray at = encoded(file);
    struct stat before = {};
    if (::stat(at.constData(), &before) != 0 || !writeInPlace(at, bytes))
        return false;
    timespec times[2] = {before.st_atim, before.st_mtim};
    // A file last modified at 100.25 s gets 101.25 s.
    times[1].tv_sec += 1;
    struct stat after = {};
    return ::utimensat(AT_FDCWD, at.constData(), times, 0) == 0 &&
           ::stat(at.constData(), &after) == 0 && after.st_ino == before.st_ino;
}

bool touch(const QString& file)
{
    // Null times mean now, for the access time as well.
    return ::utimensat(AT_FDCWD, encoded(file).constData(), nullptr, 0) == 0;
}

bool changeOnlyItsMetadata(const QString& file)
{
    return ::chmod(encoded(file).constData(), 0640) == 0;
}

bool renameOver(const QString& from, const QString& to)
{
    return std::rename(encoded(from).constData(), encoded(to).constData()) == 0;
}

bool makeHardLink(const QString& existing, const QString& link)
{
    return ::link(encoded(existing).constData(), encoded(link).constData()) == 0;
}

QByteArray identityOf(const QString& path)
{
    struct stat status = {};
    // stat() follows symbolic links, so a link has the identity of its target.
    if (::stat(encoded(path).constData(), &status) != 0)
        return "<none>";
    return QByteArray::number(qulonglong(status.st_dev)) + ':' +
           QByteArray::number(qulonglong(status.st_ino));
}

QByteArray stampOf(const QString& path)
{
    struct stat status = {};
    if (::stat(encoded(path).constData(), &status) != 0)
        return "<none>";
    // With the change time in it, the stamp differs even after overwriteKeepingTimes().
    return identityOf(path) + ' ' + QByteArray::number(qlonglong(status.st_size)) + ' ' +
           timeText(status.st_mtim) + ' ' + timeText(status.st_ctim);
}
