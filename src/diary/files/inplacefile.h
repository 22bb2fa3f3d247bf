#pragma once

// The way in place: a save that writes its content into the existing file itself, where a
// rename would change the file's identity or cannot be made (see replacingfile.h).
//
// The steps, each a phase of the save (InPlace::Phase in inplacefile.cpp):
//   1. Prepare (Untouched, then Changed once the first change is made): read what a write
//      takes (system.h's keptOnWrite), check the name and the file, the size limit; reserve;
//      where it cannot, write the part past the old size; look again.
//   2. Overwrite (Changed): write the content from its first byte on to the end, then look.
//   3. Cut (Changed, Whole once the file holds the whole new content): cut the file to its new
//      size.
//   4. Finish (Whole, then Done): give back what the writes took, sync, check the file and the
//      name, read it back, close.
//
// Before the first byte of the old content is overwritten, the save reads what a write takes
// from the file (its capability on Linux), checks that the name leads to the locked file and that
// the file is as it was locked, checks the file size limit, and reserves the whole new size, so
// that a full disk fails while the old content is whole. Where the file system cannot reserve (no
// fallocate), the part of the new content past the old size is written first, at its place. After
// the reservation (whose times are the save's even where the file system refused it), and after
// that part, the file must be the same file of the size that change leaves; just before the first
// byte is overwritten, the name must lead to it and it must be as that look saw it. So a change
// another program makes at any point between the lock and the first byte overwritten fails the save
// with FileChangedError, but for one that keeps the file's size and is made while the reservation
// runs, whose times the reservation's own then overwrite.
//
// Once the first byte of the old content is overwritten, nothing but the writes themselves
// stands between it and the last byte: the save writes on to the end, looks whether the file
// is still the same file of the size its writes left it (a look that fails is passed over, as
// stopping would leave the file mixed), cuts it to its size and only then checks it again. So
// only a failing device, or another program that changes the file, may leave its bytes a mix of
// the old and the new content. Then the file is given back its privileges and synced; then its
// size and times must still be as the save's own last change left them, and the name must lead
// to it; last, where the process may read it (through /proc), it is read back and compared with
// the content, as times need not tell a change. No byte but the old and the new content's is
// ever written.
//
// What no check sees. Where the file cannot be read back (mode 0200, no /proc), the check is its
// size and times alone: a change of the same size made between one of the save's own changes
// and its look that follows goes unseen, and on a file system whose times count whole seconds
// (ext4 with 128-byte inodes, FAT, some network file systems) any change of the same size within
// the second of the save's last change. Where it is read back, a change of the same size to
// bytes the read-back has already compared goes unseen too.
//
// What a failure or a crash leaves. A failure before the file holds the whole new content cuts
// off what was reserved or written past the old size, where the file still has the size the
// save's writes left it: before the first byte is overwritten the old content stays whole, and
// a new file made at the name empty; an I/O error of the device while the old content is
// overwritten leaves a file each of whose bytes is old or new, its length between the old and
// the new one. Either way the privileges are given back. A crash leaves bytes old or new
// likewise, and may leave the set-id bits and the file capability cleared. Every failure once
// the file holds the whole new content (when it grew, the last write; else the cut) - a look,
// the cut, giving back a privilege, the sync, the read-back, the close - leaves the new content
// there, maybe not yet on the disk, and throws SavedFileError, a failed look at the name
// included; a change by another program found then throws FileChangedError.

#include "files/contentsink.h"
#include "files/filestamp.h"
#include "files/lockedfile.h"

// Writes content into target itself (see the top); returns the file as saved.
FileStamp replaceInPlace(LockedFile& target, const Content& content);
