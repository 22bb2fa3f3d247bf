#pragma once

// The way beside: a save that writes its content into a new hidden file beside the old one,
// which then takes the old one's place.
//
// The hidden file is named after the file it replaces (".diar.txt." and a random part) and
// given the old file's owner and group first (system.h's giveOwnerOf), written, synced, and then
// given what else the old file has (giveKeptOf: its extended attributes and mode on Linux). It
// takes the old file's place by the system's replace (an exchange on Linux), made only while the
// name leads to the file the save opened and locked, unchanged since the lock; what comes out at
// the hidden name must be that file, unchanged since the lock (size and modification time: another
// program that ignores the locks may write it just before the exchange), and is removed, or it is
// exchanged back and the save fails with FileChangedError. A new file takes a free name only. Until
// the exchange the old file is untouched.
//
// What a failure or a crash leaves. Until the exchange, a failure leaves the old file as it was
// and no hidden file behind; when the hidden file cannot be removed (an I/O error, a folder made
// append-only meanwhile), the save fails with "Could not remove" and its name. A crash leaves
// the old or the new file whole at the name, and possibly a hidden file beside it: the new file
// before the exchange, the old one after it. When the old file, once exchanged out, cannot be
// removed, the new content is at the name, the old file stays whole at the hidden name, and the
// save fails with "Could not remove" and that name, as SavedFileError; so too when the look at
// what came out fails. Every failure once the new content is at the name (the looks, removing
// the old file, the close, the folder's sync) leaves it there, maybe not yet on the disk, and
// throws SavedFileError.
//
// Races that remain. Where the file system cannot exchange (some network and FUSE file
// systems), the name is checked and then renamed over, and a file another program puts at the
// name between the two is replaced; a new file likewise. When the exchange back fails, the
// other program's file is left at the hidden name and the system's error is reported, as a failure
// once the new content is at the name.

#include "files/contentsink.h"
#include "files/filestamp.h"
#include "files/lockedfile.h"
#include "files/system.h"

#include <optional>

// Writes content into a new file beside target and puts it at the name: in place of the locked
// file, or where target does not exist under the free name. Returns the file as saved. None when
// this way cannot be taken for an existing file: the folder refuses the hidden file (no right,
// no free inode, a quota, a folder mounted read-only over a writable file), it cannot be given
// all of the old file's owner, group, attributes and mode, or the exchange is refused (a file
// bind-mounted at the name, another file system, a folder that forbids it); the hidden file is
// then removed, the old file untouched.
std::optional<FileStamp> replaceBeside(LockedFile& target, const Content& content);

// Reports that a hidden file could not be removed and stays: the message names it.
[[noreturn]] void throwLeftBeside(const QString& path, const os::Error& error);
