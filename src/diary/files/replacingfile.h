#pragma once

// The file layer: every read and write of a file the program makes goes through it. It
// promises that a save never leaves a half-written file and never writes over a file other than
// the one it opened and checked, that a load reads one file whole under its lock, and that every
// failure comes back as the text users know. This header is its entry for a save.
//
// What lives where, each part calling only those before it:
// - system.h: the seam to the operating system, with its two sides (posix/, windows/); only
//   system calls, reporting failures by kind. systemerror.h turns a failure into its text.
// - filestamp.h: identity (which file, and whether it changed); filecontent.h: the digest that
//   tells one content from another.
// - fileaccess.h: the lookup and the open (links, the shared folders' rule, whether the name
//   still leads to a file), and a file found at a name.
// - lockedfile.h: the files a load and a save hold against other programs.
// - uniquename.h: a name no other file has; contentsink.h: a content handed over in pieces of
//   FileBufferSize (buffersize.h); handledevice.h: a file held, read as a Qt device.
// - besidefile.h and inplacefile.h: the two ways a save writes; this header picks between them.
//
// Data flows downwards: a name and a Content go in; the save looks the name up, holds the file,
// lets the caller check it (ReplaceCheck), writes through the seam, and gives back the FileStamp
// of the file it left, or throws.
//
// How a save writes. Normally beside: the new content goes into a new hidden file that then
// takes the old one's place (besidefile.h). It is written into the existing file instead (in
// place, inplacefile.h) when a rename would change the file's identity or cannot be made: the
// file has more than one hard link; its folder is append-only or immutable, or its flags cannot
// be read or are not reported by its file system (no hidden file is made there, as none could
// surely be removed: a new file is made at the name itself and written there); or the way beside
// cannot be taken (see replaceBeside()). A save keeps everything of the file but its content
// and times (system.h's giveOwnerOf, giveKeptOf and keptOnWrite).
//
// Other programs. A save never replaces a file other than the one it opened and locked, and
// reports success only when its content is at the name as it returns: when another program
// renames a file over the name or removes it meanwhile, the save fails with FileChangedError,
// having replaced nothing; in place, when another program that ignores the locks changes the
// file while the save writes it, the save fails with FileChangedError, having written its part.
// Races that remain: in place, between the last check of the name and the first byte written,
// the content goes into a file moved away from the name (a backup copy an editor made, say),
// and the save then fails with FileChangedError at its final check.

#include "files/contentsink.h"
#include "files/fileaccess.h"
#include "files/filestamp.h"
#include "files/lockedfile.h"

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
