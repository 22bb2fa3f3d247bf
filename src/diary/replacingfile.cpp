#include "replacingfile.h"

#include "errors.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

void throwFileError(int err)
{
    switch (err) {
    case ENOENT:
        throw FileError("File not found");
    case EACCES:
    case EPERM:
    case EWOULDBLOCK:
        throw FileError("Access denied");
    case ENOSPC:
    case EDQUOT:
        throw FileError("Disk Full");
    default:
        throw FileError(std::strerror(err));
    }
}

namespace {

// errno as the failed call left it, or a generic I/O error when the call did not set it.
int lastError()
{
    return errno != 0 ? errno : EIO;
}

} // namespace

ExclusiveLock::ExclusiveLock(const QString& path)
{
    // O_NONBLOCK: a FIFO of that name must not stall the program.
    descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        if (errno == ENOENT)
            return;
        throwFileError(errno);
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(descriptor);
        throwFileError(err);
    }
}

ExclusiveLock::~ExclusiveLock()
{
    if (descriptor >= 0)
        ::close(descriptor); // also releases the lock
}

ReplacingWriter::ReplacingWriter(const QString& path) : lock(path), file(path)
{
    errno = 0;
    // Unbuffered: every byte goes through write() below, which sees each failure's cause.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throwFileError(lastError());
    buffer.reserve(BufferSize);
}

void ReplacingWriter::write(QByteArrayView bytes)
{
    if (buffer.size() + bytes.size() > BufferSize)
        flushBuffer();
    if (bytes.size() >= BufferSize)
        writeAll(bytes);
    else
        buffer += bytes;
}

void ReplacingWriter::flushBuffer()
{
    writeAll(buffer);
    buffer.clear();
}

void ReplacingWriter::writeAll(QByteArrayView bytes)
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(file.handle(), data, std::size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwFileError(errno);
        }
        if (written == 0)
            throwFileError(EIO);
        data += written;
        left -= written;
    }
}

void ReplacingWriter::commit()
{
    flushBuffer();
    // Flushed here rather than inside commit(), so that a late "disk full" names its cause.
    if (::fsync(file.handle()) != 0)
        throwFileError(errno);
    errno = 0;
    if (!file.commit())
        throw FileError(file.errorString());
}

LockedReader::LockedReader(const QString& path) : lock(path), file(path)
{
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        throwFileError(lastError());
}
