#pragma once

// Which file a name leads to and the state of its content, as a look saw them: the one place
// that decides whether two looks saw the same file, and whether it changed between them. It
// only compares; the looks themselves are the seam's (system.h) and the lookup's
// (fileaccess.h).

#include "files/filecontent.h"
#include "files/system.h"

#include <cstdint>
#include <optional>

// A file and the state of its content as last seen: which file (device and inode, or volume and
// index) and its size, modification and change time (nanoseconds since 1970). Another program's
// write or replacement changes it; on a file system whose times count whole seconds, a write of
// the same size within the second of the last look does not.
struct FileStamp
{
    os::FileIdentity identity;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    static FileStamp of(const os::Stamp& look);
    // The same file, unchanged: size and both times equal.
    friend bool operator==(const FileStamp& a, const FileStamp& b);
};

// Whether the two looks saw the same file, whatever its content.
bool sameFile(const FileStamp& a, const FileStamp& b);
bool sameFile(const os::Stamp& a, const os::Stamp& b);

// Whether now is then's file, unchanged but for what a rename of it sets (its change time).
bool unchangedButRenamed(const FileStamp& then, const FileStamp& now);

// A file as a load or a save left it: its stamp then, and its content where all of it was read
// or written (none where a load left bytes unread after the end mark).
struct FileOrigin
{
    FileStamp stamp;
    std::optional<FileContent> content;
};
