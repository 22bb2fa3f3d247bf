// The POSIX side's part of what a save keeps of a file besides its content: owner and group,
// extended attributes and mode given to a new file, and what a write in place takes given back
// (see posixsystem.h).

#include "files/posix/posixsystem.h"

#include <algorithm>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace os {

using posix::fdOf;
using posix::lastError;
using posix::retried;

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
    if (read != length)
        return false;
    return retried([&] {
               return ::fsetxattr(to, name.constData(), value.constData(), std::size_t(length), 0);
           }) == 0;
}

bool removeAttribute(int fd, const QByteArray& name)
{
    return retried([&] { return ::fremovexattr(fd, name.constData()); }) == 0;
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
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end())
            continue;
        const bool removed = removeAttribute(to, name);
        if (!removed)
            return false;
    }
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const QByteArray& name) { return copyAttribute(from, to, name); });
}

// The file's capability; empty when it has none.
Result<QByteArray> capabilityOf(int fd)
{
    for (;;) {
        const ssize_t length = retried([&] { return ::fgetxattr(fd, Capability, nullptr, 0); });
        if (length < 0 && (errno == ENODATA || errno == ENOTSUP))
            return {};
        if (length < 0)
            return {{}, lastError()};
        QByteArray value(length, Qt::Uninitialized);
        const ssize_t read =
            retried([&] { return ::fgetxattr(fd, Capability, value.data(), std::size_t(length)); });
        if (read >= 0)
            return {value.first(read), {}};
        if (errno != ERANGE) // ERANGE: it grew meanwhile
            return {{}, lastError()};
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

// A failure to give a privilege back, unless it is the documented one: the process may not
// give it (set-id bits of a file it does not own, a capability without CAP_SETFCAP).
Error unlessNotAllowed(int err, bool allowed)
{
    if (err == EPERM && !allowed)
        return {};
    return posix::errorOf(err);
}

// The set-id bits and the capability a write may take (see posixsystem.h).
class SetIdAndCapability final : public KeptOnWrite
{
public:
    SetIdAndCapability(const Stamp& locked, QByteArray capability)
        : mode(locked.permissions), owner(uid_t(locked.owner)), capability(std::move(capability))
    {}

    Error giveBack(const FileHandle& file, const Stamp& now, bool reported) const override
    {
        const Error modeLost = giveModeBack(fdOf(file), now);
        if (reported && modeLost)
            return modeLost;
        const Error capabilityLost = giveCapabilityBack(fdOf(file), reported);
        return reported ? capabilityLost : Error{};
    }

private:
    Error giveModeBack(int fd, const Stamp& now) const
    {
        if (now.permissions == mode)
            return {};
        const int changed = retried([&] { return ::fchmod(fd, mode); });
        if (changed == 0)
            return {};
        const int err = errno;
        return unlessNotAllowed(err, ::geteuid() == owner || holdsCapability(CAP_FOWNER));
    }

    Error giveCapabilityBack(int fd, bool reported) const
    {
        if (capability.isEmpty())
            return {};
        const Result<QByteArray> now = capabilityOf(fd);
        if (now.error && reported)
            return now.error;
        if (!now.error && now.value == capability)
            return {};
        const int set = retried([&] {
            return ::fsetxattr(fd, Capability, capability.constData(),
                               std::size_t(capability.size()), 0);
        });
        if (set == 0)
            return {};
        const int err = errno;
        return unlessNotAllowed(err, holdsCapability(CAP_SETFCAP));
    }

    std::uint32_t mode;
    uid_t owner;
    QByteArray capability; // empty when it had none
};

} // namespace

Result<std::unique_ptr<KeptOnWrite>> keptOnWrite(const FileHandle& file, const Stamp& locked)
{
    Result<QByteArray> capability = capabilityOf(fdOf(file));
    if (capability.error)
        return {nullptr, capability.error};
    return {std::make_unique<SetIdAndCapability>(locked, std::move(capability.value)), {}};
}

Result<bool> giveOwnerOf(const FileHandle& newFile, const Stamp& old)
{
    const int fd = fdOf(newFile);
    const int given = retried([&] { return ::fchown(fd, uid_t(old.owner), gid_t(old.group)); });
    if (given != 0 && errno != EPERM)
        return {false, {}};
    const Result<Stamp> now = stampOf(newFile);
    if (now.error)
        return {false, now.error};
    return {now.value.owner == old.owner && now.value.group == old.group, {}};
}

// The attributes before the mode: a write takes set-id bits and a file capability away, and an
// ACL sets group bits.
Result<bool> giveKeptOf(const FileHandle& newFile, const FileHandle& oldFile, const Stamp& old)
{
    const int fd = fdOf(newFile);
    if (!copyAttributes(fdOf(oldFile), fd))
        return {false, {}};
    if (retried([&] { return ::fchmod(fd, old.permissions & PermissionBits); }) != 0)
        return {false, {}};
    const Result<Stamp> now = stampOf(newFile);
    if (now.error)
        return {false, now.error};
    return {now.value.permissions == (old.permissions & PermissionBits), {}};
}

} // namespace os
