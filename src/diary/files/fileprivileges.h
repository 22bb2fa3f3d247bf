#pragma once

// What a save keeps of a file besides its content, and gives back what a write takes.
//
// A save replaces the file's content and nothing else: owner, group, mode (set-id bits
// included), ACLs, extended attributes (a file capability included) and every hard link stay
// as they were; the modification and change times are the save's.
//
// A new file beside the old one is given the old file's owner and group before a byte is
// written (so that nobody else may read it meanwhile), and its extended attributes (ACLs among
// them) and mode once it is written.
//
// Writing in place, each reservation, write and cut makes the kernel clear the set-id bits
// (unless the process has CAP_FSETID) and remove security.capability. The save reads the
// capability once, before it changes the file (one it cannot read stops the save there), and
// gives both back in one place, after its last change and on every failure too, where the
// process may: the mode when it owns the file (the set-group-id bit only when it is also in the
// file's group) or has CAP_FOWNER, the capability with CAP_SETFCAP. So a save, successful or
// failed, by a process that is not the file's owner leaves the file without its set-id bits,
// and one without CAP_SETFCAP without its file capability, as any write by it would. One it may
// give back but could not (an I/O error) is reported as the save's error.
//
// Attributes in the trusted namespace are visible to processes with CAP_SYS_ADMIN only: a save
// by any other process that goes the rename way drops them, unknown to it. This is left so:
// they are set by root's programs for root's programs, and writing in place for every such save
// would give up, for every user, that a crash leaves the old or the new content whole.

#include <QByteArray>
#include <sys/stat.h>

// Gives the new file fd the old file's owner and group; false when they could not be given.
bool giveOwnerOf(int fd, const struct stat& old);
// Gives the new file fd the extended attributes of the old file oldFd, then its mode; false when
// any of them could not be given.
bool giveModeAndAttributesOf(int fd, int oldFd, const struct stat& old);

// The privileges a write in place may take from a file, as they were before it.
class KeptPrivileges
{
public:
    // status: the file as locked. Throws FileError when its capability cannot be read.
    KeptPrivileges(int fd, const struct stat& status);

    enum class Failures { Reported, PassedOver };
    // Gives back what the file, now as now, lost. Reported: throws for one the process may give
    // back but could not; PassedOver: after another failure, which is the one reported.
    void giveBack(int fd, const struct stat& now, Failures failures) const;

private:
    mode_t mode;
    uid_t owner;
    QByteArray capability; // empty when it had none
};
