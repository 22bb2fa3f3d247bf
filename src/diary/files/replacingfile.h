#pragma once

// The writer of a file's new content: it opens the file at the name (fileaccess.h), lets the
// caller check under the lock that it is the file to replace, picks the way to write and falls
// back to the other where the first cannot be taken.
//
// How a save writes. Normally beside: the new content goes into a new hidden file that then
// takes the old one's place (besidefile.h). It is written into the existing file instead (in
// place, inplacefile.h) when a rename would change the file's identity or cannot be made: the
// file has more than one hard link; its folder is append-only or immutable, or its flags cannot
// be read or are not reported by its file system (no hidden file is made there, as none could
// surely be removed: a new file is made at the name itself and written there); or the way beside
// cannot be taken (see replaceBeside()). A save keeps everything of the file but its content
// and times (fileprivileges.h).
//
// Other programs. A save never replaces a file other than the one it opened and locked, and
// reports success only when its content is at the name as it returns: when another program
// renames a file over the name or removes it meanwhile, the save fails with FileChangedError,
// having replaced nothing; in place, when another program that ignores the locks changes the
// file while the save writes it, the save fails with FileChangedError, having written its part.
// Races that remain: in place, between the last check of the name and the first byte written,
// the content goes into a file moved away from the name (a backup copy an editor made, say),
// and the save then fails with FileChangedError at its final check.

#include "files/besidefile.h"
#include "files/contentsink.h"
#include "files/fileaccess.h"

#include <functional>
#include <optional>

// Decides under the save's lock whether the file found at the name (none: no file there) may be
// replaced, and throws what refusing it means (a FileChangedError), before anything is written.
using ReplaceCheck = std::function<void(const std::optional<FoundFile>& found)>;

// Replaces the content of the file at path with content, as the top says; returns the file as
// the save left it. Throws FileError; FileChangedError when the name stops leading to the file
// opened before the save has locked it; SavedFileError for a failure once the new content is
// at the name.
FileStamp replaceFile(const QString& path, const Content& content, const ReplaceCheck& check = {});
