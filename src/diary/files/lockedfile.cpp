/*
 * Opens, locks and stamps the files of a load and a save, throwing where the system calls fail. A
 * LockedFile opens what its name leads to, or stays closed until create() makes the file. Its
 * later checks compare the name and the handle with the look taken under the lock.
 */
#include "files/lockedfile.h"

#include "files/systemerror.h"
#include "persons/errors.h"

LockedReader::LockedReader(const QString& path, Links links)
{
    std::optional<os::FileHandle> opened = openRegularFile(path, os::Use::Shared, links);
    if (!opened)
        throwFileError({os::Failure::NotFound, 0});
    file = std::move(*opened);
    openedStamp = FileStamp::of(checked(os::stampOf(file)));
    reader.emplace(file);
}

LockedFile::LockedFile(const QString& name) : givenName(name), filePath(fileBehindLinks(name))
{
    std::optional<os::FileHandle> opened =
        openRegularFile(filePath, os::Use::Exclusive, os::Links::Refused);
    // No file is no error here: the handle stays closed, exists() is false and create() can
    // follow.
    if (!opened)
        return;
    handle = std::move(*opened);
    lockedLook = checked(os::stampOf(handle));
    requireMayWriteInto(filePath, lockedLook);
    requireAtName();
}

void LockedFile::create()
{
    os::Result<os::FileHandle> made = os::createNew(filePath, os::NewFile::Plain);
    if (made.error.failure == os::Failure::Exists)
        throw FileChangedError(); // another program made it since the name was looked up
    handle = checked(std::move(made));
    lockedLook = checked(os::stampOf(handle));
}

void LockedFile::requireAtName() const
{
    const FileStamp held = lockedStamp();
    // This look catches a link that was pointed elsewhere; the next catches another file, or a
    // link, put at the resolved path.
    if (!nameLeadsTo(givenName, os::Links::Followed, held))
        throw FileChangedError();
    if (!nameLeadsTo(filePath, os::Links::Refused, held))
        throw FileChangedError();
}

void LockedFile::requireUnchangedAtName() const
{
    requireAtName();
    if (!(FileStamp::of(checked(os::stampOf(handle))) == lockedStamp()))
        throw FileChangedError();
}

void LockedFile::close()
{
    check(handle.close());
}
