#pragma once

// What another program does to a file while the program under test has it, in each system's own
// way: posix/otherprogram.cpp with locks, inodes and times; windows/otherprogram.cpp with
// sharing modes, file indexes and FILETIMEs.

#include <QByteArray>
#include <QString>

// How another program holds a file. On POSIX, its locks: a writer's excludes everybody, a
// reader's only writers. On Windows, its handle's sharing: none excludes everybody, shared
// reading only writers (the program opens a file it reads sharing reads).
#ifdef Q_OS_WIN
enum class LockKind { NoSharing, SharingReads };
inline constexpr LockKind ExclusiveLock = LockKind::NoSharing;
#else
enum class LockKind { Flock, FlockShared, FcntlWrite, FcntlRead, Lockf };
inline constexpr LockKind ExclusiveLock = LockKind::Flock;
#endif

// Another program holding a file as kind says until the object goes. On POSIX a child process
// of its own; on Windows a handle of this process, as sharing is checked between handles, not
// processes.
class LockHolder
{
public:
    LockHolder(const QString& path, LockKind kind);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holding = false;

private:
    struct Held;
    Held* held = nullptr;
};

// Another program writes bytes of the file's size over it in place and sets its modification
// time back, as a copy keeping times would: on POSIX only the change time tells, which is
// waited for to move. False when that could not be done.
bool overwriteKeepingTimes(const QString& file, const QByteArray& bytes);

// Writes bytes over the file in place, its modification time one second after what it was,
// whatever the clock says. False when a call failed or the file is no longer the same one.
bool rewriteOneSecondLater(const QString& file, const QByteArray& bytes);

// Sets the file's modification time to now, as touch(1) does.
bool touch(const QString& file);

// Changes the file's metadata, neither its content nor its modification time: POSIX mode 0640;
// on Windows its last access an hour back (Wine keeps no creation time, nor every attribute).
// Either moves the change time.
bool changeOnlyItsMetadata(const QString& file);

// Renames from over to, replacing a file there in one step.
bool renameOver(const QString& from, const QString& to);

// Gives the file existing a second name.
bool makeHardLink(const QString& existing, const QString& link);

// Which file is at path, as the system tells one file from another (device and inode; volume
// serial and file index), or "<none>".
QByteArray identityOf(const QString& path);

// The file's identity, size, modification and change times, or "<none>".
QByteArray stampOf(const QString& path);
