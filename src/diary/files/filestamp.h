#pragma once

// Which file a name leads to and the state of its content, as the system tells them: the one
// place that decides whether two looks saw the same file, and whether it changed between them.

#include "files/filecontent.h"

#include <QString>
#include <ctime>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

// A file and the state of its content as last seen: which file (device, inode) and its size,
// modification and change time. Another program's write or replacement changes it; on a file
// system whose times count whole seconds, a write of the same size within the second of the
// last look does not.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};
    timespec changed = {};

    static FileStamp of(const struct stat& status);
    // The same file, unchanged: size and both times equal.
    friend bool operator==(const FileStamp& a, const FileStamp& b);
};

// Whether the two looks saw the same file (device and inode), whatever its content.
bool sameFile(const FileStamp& a, const FileStamp& b);
bool sameFile(const struct stat& a, const struct stat& b);

// Whether now is then's file, unchanged but for what a rename of it sets (its change time).
bool unchangedButRenamed(const FileStamp& then, const FileStamp& now);

// The stamp of the regular file the path leads to now; none when nothing or a folder is there.
// Throws FileError for a pipe, a device or a socket, and for a name that cannot be looked up
// (a link loop, a folder on the way without rights).
std::optional<FileStamp> currentStamp(const QString& path);

// A file as a load or a save left it: its stamp then, and its content where all of it was read
// or written (none where a load left bytes unread after the end mark).
struct FileOrigin
{
    FileStamp stamp;
    std::optional<FileContent> content;
};
