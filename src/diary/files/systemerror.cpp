#include "files/systemerror.h"

#include "persons/errors.h"

QString errorText(const os::Error& error)
{
    switch (error.failure) {
    case os::Failure::NotFound:
        return QStringLiteral("File not found");
    case os::Failure::AccessDenied:
    case os::Failure::InUse:
        return QStringLiteral("Access denied");
    case os::Failure::DiskFull:
        return QStringLiteral("Disk Full");
    case os::Failure::TooLarge:
        return QStringLiteral("File too large");
    default:
        return os::describe(error);
    }
}

void check(const os::Error& error)
{
    if (error)
        throwFileError(error);
}

void throwFileError(const os::Error& error)
{
    throw FileError(errorText(error));
}
