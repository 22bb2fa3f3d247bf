#pragma once

// Used by kept/ until it is on the seam (system.h): the descriptor, the EINTR retry, the error
// texts by errno, the identity compare of two stat looks and the sync, as kept/ calls them
// today. Nothing in files/ uses these; they go once kept/ is moved.

#include "files/posix/posixsystem.h"
#include "persons/errors.h"

#include <sys/stat.h>

using os::posix::retried;

// Throws FileError with the text errorText() gives for the system error err.
[[noreturn]] void throwFileError(int err);

// An open descriptor, closed with the object.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : handle(fd) {}

    int get() const { return int(handle.native()); }
    bool isOpen() const { return handle.isOpen(); }
    void reset(int newFd = -1) { handle.reset(newFd); }
    int release() { return int(handle.release()); }
    // Closes now, throwing FileError when the system reports a late failure.
    void close();

private:
    os::FileHandle handle;
};

bool sameFile(const struct stat& a, const struct stat& b);
void syncFile(int fd);
