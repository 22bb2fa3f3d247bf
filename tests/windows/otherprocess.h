#pragma once

// Another process: the test executable itself, started with a mode and a path, which prints one
// line of what it did and holds on until this object goes (its input is closed then).

#include <QCoreApplication>
#include <QProcess>
#include <QString>

class OtherProcess
{
public:
    OtherProcess(const QString& what, const QString& path)
    {
        process.start(QCoreApplication::applicationFilePath(), {what, path});
        if (process.waitForStarted(30000) && process.waitForReadyRead(30000))
            said = QString::fromLocal8Bit(process.readLine()).trimmed();
    }
    ~OtherProcess()
    {
        process.closeWriteChannel();
        process.waitForFinished(30000);
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    // Its one line, empty when it said nothing in time.
    QString said;

private:
    QProcess process;
};
