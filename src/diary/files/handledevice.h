#pragma once

// A file open through the seam (system.h), read as a Qt device: what the load's text reader
// and the kept persons' load read from, the same on every system (a QFile cannot be opened on
// a Windows handle). Reads go at the device's own position through os::readAt, so a signal or
// a short read never ends a load early.

#include "files/system.h"

#include <QIODevice>

class HandleDevice : public QIODevice
{
public:
    // Opens the device for reading; the file stays the caller's, open for as long as this is.
    explicit HandleDevice(const os::FileHandle& file);

    bool isSequential() const override { return false; }
    qint64 size() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const os::FileHandle& file;
};
