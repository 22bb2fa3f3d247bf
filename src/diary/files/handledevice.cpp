#include "files/handledevice.h"

#include "files/systemerror.h"

HandleDevice::HandleDevice(const os::FileHandle& file) : file(file)
{
    open(QIODevice::ReadOnly);
}

qint64 HandleDevice::size() const
{
    const os::Result<os::Stamp> stamp = os::stampOf(file);
    return stamp.error ? 0 : stamp.value.size;
}

// A failed read sets the device's error text to the one users read, as a QFile does its own.
qint64 HandleDevice::readData(char* data, qint64 maxSize)
{
    const os::Result<std::int64_t> read = os::readAt(file, data, maxSize, pos());
    if (read.error) {
        setErrorString(errorText(read.error));
        return -1;
    }
    return read.value;
}
