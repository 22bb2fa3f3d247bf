/*
 * Serves calls by errno and raw descriptor through the os layer, throwing on failure.
 */
#include "files/posix/keptcompat.h"

#include "files/systemerror.h"

#include <unistd.h>

void throwFileError(int err)
{
    throwFileError(os::posix::errorOf(err));
}

void Descriptor::close()
{
    check(handle.close());
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    // Inode numbers repeat across file systems, so the device must match too.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void syncFile(int fd)
{
    if (retried([&] { return ::fsync(fd); }) != 0)
        throwFileError(errno);
}
