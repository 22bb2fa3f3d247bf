#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>
#include <QThread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The path as the system takes it.
inline QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// The file's bytes, or "<missing>" when it cannot be read, so that a comparison names the cause.
inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes bytes as the whole content of the file, failing the test when it cannot.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Another program writes bytes of the file's size over it and sets its modification time back,
// as a copy keeping times would: only the change time tells. Tries again until the clock has
// moved past the file's last change. False when that could not be done.
inline bool overwriteKeepingTimes(const QString& file, const QByteArray& bytes)
{
    const QByteArray at = QFile::encodeName(file);
    struct stat before = {};
    if (::stat(at.constData(), &before) != 0 || bytes.size() != before.st_size)
        return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(at.constData(), O_WRONLY);
        const bool written = fd >= 0 && ::pwrite(fd, bytes.constData(), std::size_t(bytes.size()),
                                                 0) == ssize_t(bytes.size());
        if (fd >= 0)
            ::close(fd);
        const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        struct stat after = {};
        if (!written || ::utimensat(AT_FDCWD, at.constData(), times, 0) != 0 ||
            ::stat(at.constData(), &after) != 0)
            return false;
        if (after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
            after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
            return after.st_size == before.st_size &&
                   after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                   after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
        QThread::msleep(5);
    }
    return false;
}
