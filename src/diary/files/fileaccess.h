#pragma once

// The lookup and the open: how a name is followed to the regular file it leads to, the rules
// of shared folders, and the open of what is found there. Every file the program reads or
// writes is found here; the locks held on it are lockedfile.h's.
//
// Only regular files are opened. A name is followed through its symbolic links one by one (the
// links stay links), and what it leads to is opened through its lookup (system.h's
// openExisting), so that a pipe or a device another program puts at the name is never opened.
// When the name ends at a folder, a pipe, a device or a socket, nothing is opened, created or
// replaced, and the error names what is there.
//
// Shared folders. In a folder that its group or others may write and that keeps each file to
// its owner (the sticky bit, as /tmp has), a file that belongs neither to the user nor to the
// folder's owner is never written into: opening it for writing fails with "Access denied" and
// changes nothing. This is the rule the kernel applies to a plain open there when
// fs.protected_regular is 2; the program applies it itself, whatever that setting says and
// also for root, as it opens files through their lookup, where the kernel does not. Reading
// such a file stays allowed. A symbolic link in such a folder is followed only when it belongs
// to the user or to the folder's owner; any other is "Access denied", for reading too (the rule
// of fs.protected_symlinks, which the kernel applies to world-writable folders only). On
// Windows no folder keeps files to their owners, so neither rule ever refuses there.

#include "files/filestamp.h"
#include "files/system.h"

#include <QString>
#include <functional>
#include <optional>

// Throws FileError naming what is there unless kind is a regular file's.
void requireRegularFile(os::Kind kind);

QString folderOf(const QString& path);
QString fileNameOf(const QString& path);

// Throws "Access denied" where the shared folders' rule (see the top) forbids writing into the
// file at path, as stamp saw it.
void requireMayWriteInto(const QString& path, const os::Stamp& stamp);

// The path of the file a name leads to: symbolic links followed one by one, so that a link to
// a missing file gives the path where the file is to be created. Throws for anything there but
// a regular file, before it is opened, and "Access denied" for a link the shared folders' rule
// does not let be followed.
QString fileBehindLinks(const QString& path);

// Opens the existing regular file the name leads to, its links followed by fileBehindLinks()
// (Links::Followed) or a link at the name refused as the system refuses it; none when nothing
// is there. Throws FileError for the rest.
std::optional<os::FileHandle> openRegularFile(const QString& path, os::Use use,
                                              os::Links links = os::Links::Followed);

// The stamp of the regular file the path leads to now; none when nothing or a folder is there.
// Throws FileError for a pipe, a device or a socket, and for a name that cannot be looked up
// (a link loop, a folder on the way without rights).
std::optional<FileStamp> currentStamp(const QString& path);
// True when path, through its links, names a regular file; false when nothing or a directory
// is there. Throws as currentStamp() does.
bool regularFileExists(const QString& path);

// Whether the name (through its links, or the link itself) still leads to the file the stamp
// saw: the one check of "the name still leads to what I hold". Throws FileError for a look
// that fails for another cause than nothing being there, which tells nothing of the file.
bool nameLeadsTo(const QString& name, os::Links links, const FileStamp& file);

// A file found at a name, as a save that may replace it sees it: its stamp, and on demand its
// content, read once, through a handle of its own.
class FoundFile
{
public:
    // openForReading gives a closed handle where the file cannot be read; it may throw.
    FoundFile(const FileStamp& stamp, std::function<os::FileHandle()> openForReading)
        : found(stamp), open(std::move(openForReading))
    {}
    // The regular file at the path now; none when nothing or a folder is there.
    static std::optional<FoundFile> at(const QString& path);

    const FileStamp& stamp() const { return found; }
    // Its size and digest; none where it cannot be opened for reading (mode 0200, no /proc) or
    // read, or no longer is the file stamped.
    const std::optional<FileContent>& content() const;

private:
    FileStamp found;
    std::function<os::FileHandle()> open;
    mutable bool read = false;
    mutable std::optional<FileContent> bytes;
};
