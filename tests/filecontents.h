#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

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
