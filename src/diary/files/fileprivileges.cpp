#include "files/fileprivileges.h"

#include "files/fileaccess.h"

#include <algorithm>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr mode_t PermissionBits = 07777;
constexpr const char* Capability = "security.capability";

// The names of the file's extended attributes; false when they cannot be read.
bool attributeNames(int fd, std::vector<QByteArray>& names)
{
    names.clear();
    ssize_t length = retried([&] { return ::flistxattr(fd, nullptr, 0); });
    if (length < 0)
        return errno == ENOTSUP; // a file system without them
    QByteArray list(length, Qt::Uninitialized);
    length = retried([&] { return ::flistxattr(fd, list.data(), std::size_t(list.size())); });
    if (length < 0)
        return false;
    list.truncate(length);
    for (const QByteArray& name : list.split('\0')) {
        if (!name.isEmpty())
            names.push_back(name);
    }
    return true;
}

bool copyAttribute(int from, int to, const QByteArray& name)
{
    const ssize_t length = retried([&] { return ::fgetxattr(from, name.constData(), nullptr, 0); });
    if (length < 0)
        return false;
    QByteArray value(length, Qt::Uninitialized);
    const ssize_t read = retried(
        [&] { return ::fgetxattr(from, name.constData(), value.data(), std::size_t(length)); });
    return read == length &&
           retried([&] {
               return ::fsetxattr(to, name.constData(), value.constData(), std::size_t(length), 0);
           }) == 0;
}

// Makes the extended attributes of to those of from, ACLs included; false when any cannot be
// read, set or removed.
bool copyAttributes(int from, int to)
{
    std::vector<QByteArray> wanted;
    std::vector<QByteArray> present;
    if (!attributeNames(from, wanted) || !attributeNames(to, present))
        return false;
    for (const QByteArray& name : present) {
        // Inherited from the folder, such as a default ACL, but not the old file's.
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
            retried([&] { return ::fremovexattr(to, name.constData()); }) != 0)
            return false;
    }
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const QByteArray& name) { return copyAttribute(from, to, name); });
}

// The file's capability; empty when it has none. Throws when it cannot be read.
QByteArray capabilityOf(int fd)
{
    for (;;) {
        const ssize_t length = retried([&] { return ::fgetxattr(fd, Capability, nullptr, 0); });
        if (length < 0 && (errno == ENODATA || errno == ENOTSUP))
            return {};
        if (length < 0)
            throwFileError(errno);
        QByteArray value(length, Qt::Uninitialized);
        const ssize_t read =
            retried([&] { return ::fgetxattr(fd, Capability, value.data(), std::size_t(length)); });
        if (read >= 0)
            return value.first(read);
        if (errno != ERANGE) // ERANGE: it grew meanwhile
            throwFileError(errno);
    }
}

// Whether the process holds the capability (CAP_FOWNER, CAP_SETFCAP, ...) in its effective set.
bool holdsCapability(int capability)
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[capability / 32].effective & (1U << (capability % 32))) != 0;
}

// Reports a failure to give a privilege back, unless it is the documented one: the process may
// not give it (set-id bits of a file it does not own, a capability without CAP_SETFCAP).
void reportUnlessNotAllowed(int err, bool allowed, KeptPrivileges::Failures failures)
{
    if (failures == KeptPrivileges::Failures::Reported && !(err == EPERM && !allowed))
        throwFileError(err);
}

} // namespace

bool giveOwnerOf(int fd, const struct stat& old)
{
    if (retried([&] { return ::fchown(fd, old.st_uid, old.st_gid); }) != 0 && errno != EPERM)
        return false;
    const struct stat now = statOf(fd);
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid;
}

// The attributes before the mode: a write takes set-id bits and a file capability away, and an
// ACL sets group bits.
bool giveModeAndAttributesOf(int fd, int oldFd, const struct stat& old)
{
    if (!copyAttributes(oldFd, fd) ||
        retried([&] { return ::fchmod(fd, old.st_mode & PermissionBits); }) != 0)
        return false;
    return (statOf(fd).st_mode & PermissionBits) == (old.st_mode & PermissionBits);
}

KeptPrivileges::KeptPrivileges(int fd, const struct stat& status)
    : mode(status.st_mode & PermissionBits), owner(status.st_uid), capability(capabilityOf(fd))
{}

void KeptPrivileges::giveBack(int fd, const struct stat& now, Failures failures) const
{
    if ((now.st_mode & PermissionBits) != mode && retried([&] { return ::fchmod(fd, mode); }) != 0)
        reportUnlessNotAllowed(errno, ::geteuid() == owner || holdsCapability(CAP_FOWNER),
                               failures);
    if (capability.isEmpty())
        return;
    bool lost = true;
    try {
        lost = capabilityOf(fd) != capability;
    } catch (const FileError&) {
        if (failures == Failures::Reported)
            throw;
    }
    if (lost && retried([&] {
                    return ::fsetxattr(fd, Capability, capability.constData(),
                                       std::size_t(capability.size()), 0);
                }) != 0)
        reportUnlessNotAllowed(errno, holdsCapability(CAP_SETFCAP), failures);
}
