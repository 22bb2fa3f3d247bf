#pragma once

// The files a load and a save hold: opened through the lookup (fileaccess.h) and held against
// other programs for as long as they are open (system.h's Use::Shared and Use::Exclusive).
//
// On Linux the program holds both kinds of advisory lock on the file without waiting: flock
// and a record lock on the whole file (an open file description lock, which programs using
// fcntl or lockf see). A load takes them shared (a read lock), so that readers never exclude
// each other, and fails with "Access denied" when another program holds either exclusively (a
// write lock); a save takes them exclusive, and fails so when another program holds either of
// any kind. On Windows the open's share mode does the same.

#include "files/fileaccess.h"
#include "files/filestamp.h"
#include "files/handledevice.h"
#include "files/system.h"

#include <QString>
#include <optional>

// Opens an existing regular file for reading, held shared.
class LockedReader
{
public:
    using Links = os::Links;
    explicit LockedReader(const QString& path, Links links = Links::Followed);
    QIODevice& device() { return *reader; }
    // The file as it was when it was opened and locked.
    const FileStamp& stamp() const { return openedStamp; }

private:
    os::FileHandle file;
    std::optional<HandleDevice> reader;
    FileStamp openedStamp;
};

// The file a save replaces: the existing regular file at the name, opened for writing and held
// exclusive, once the shared folder's rule let it; or, where none is, a new one made at the
// name itself.
class LockedFile
{
public:
    // Throws FileChangedError when the name stops leading to the file opened before it is
    // locked.
    explicit LockedFile(const QString& name);

    bool exists() const { return handle.isOpen(); }
    const os::FileHandle& file() const { return handle; }
    os::FileHandle& file() { return handle; }
    // The name as given, and the file itself, links resolved.
    const QString& name() const { return givenName; }
    const QString& path() const { return filePath; }
    // The file as it was locked.
    const os::Stamp& locked() const { return lockedLook; }
    FileStamp lockedStamp() const { return FileStamp::of(lockedLook); }

    // Where no file was: makes one at the name (mode 0666 less the umask) and locks it; throws
    // FileChangedError when another program made one meanwhile.
    void create();
    // Throws FileChangedError unless the name, through its links, still leads to the locked
    // file; requireUnchangedAtName() also unless the file is as it was locked. A look that fails
    // for another cause than nothing at the name throws that FileError instead.
    void requireAtName() const;
    void requireUnchangedAtName() const;
    void close();

private:
    QString givenName;
    QString filePath;
    os::FileHandle handle;
    os::Stamp lockedLook;
};
