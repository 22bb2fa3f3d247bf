#pragma once

// The two files are used exclusively: while the program reads or writes one it holds an
// advisory lock (flock) on it, and fails with "Access denied" when another program holds one.
// A file is written whole beside the old one and then put in its place, so a failed write
// never destroys what was there.

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

// Throws FileError for the system error err, with the messages users know for the common
// causes ("File not found", "Access denied", "Disk Full") and the system's own otherwise.
[[noreturn]] void throwFileError(int err);

// An exclusive, non-waiting lock on an existing file; nothing to lock when there is no file.
class ExclusiveLock
{
public:
    explicit ExclusiveLock(const QString& path);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    int descriptor = -1;
};

// Writes a new version of a file and replaces the old one with it on commit(); until then,
// and after any failure, the old file stays as it was and no temporary file is left.
class ReplacingWriter
{
public:
    explicit ReplacingWriter(const QString& path);
    ReplacingWriter(const ReplacingWriter&) = delete;
    ReplacingWriter& operator=(const ReplacingWriter&) = delete;

    void write(QByteArrayView bytes);
    void commit();

private:
    static constexpr qsizetype BufferSize = qsizetype{64} * 1024;

    void flushBuffer();
    void writeAll(QByteArrayView bytes);

    ExclusiveLock lock;
    QSaveFile file;
    QByteArray buffer;
};

// Opens an existing file for reading under the exclusive lock.
class LockedReader
{
public:
    explicit LockedReader(const QString& path);
    QFile& device() { return file; }

private:
    ExclusiveLock lock;
    QFile file;
};
