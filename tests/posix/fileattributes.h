#pragma once

// What a file is besides its content, for tests that check a save kept it.

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>
#include <array>
#include <initializer_list>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Every extended attribute of the file, ACLs and a file capability included, by name.
inline QMap<QByteArray, QByteArray> attributesOf(const QString& path)
{
    const QByteArray at = QFile::encodeName(path);
    QMap<QByteArray, QByteArray> attributes;
    QByteArray names(4096, '\0');
    const ssize_t length = ::listxattr(at.constData(), names.data(), 4096);
    for (const QByteArray& name : names.left(qMax<ssize_t>(length, 0)).split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value(4096, '\0');
        const ssize_t size = ::getxattr(at.constData(), name.constData(), value.data(), 4096);
        attributes.insert(name, value.left(qMax<ssize_t>(size, 0)));
    }
    return attributes;
}

// The permission bits, set-id bits included, and every extended attribute, as one text that
// a comparison shows whole.
inline QByteArray privilegesOf(const QString& path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return "<missing>";
    QByteArray text = "mode " + QByteArray::number(status.st_mode & 07777, 8);
    const auto attributes = attributesOf(path);
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        text += ' ' + it.key() + '=' + it.value().toHex();
    return text;
}

constexpr quint32 UserObj = 0x01, NamedUser = 0x02, GroupObj = 0x04, Mask = 0x10, Other = 0x20;
constexpr quint32 NoId = 0xffffffff;

// A POSIX ACL in the form the kernel stores as system.posix_acl_access or _default.
inline QByteArray aclOf(std::initializer_list<std::array<quint32, 3>> entries)
{
    QByteArray acl;
    const auto add = [&acl](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl += char((value >> (8 * i)) & 0xff);
    };
    add(2, 4); // the format's version
    for (const auto& [tag, permissions, id] : entries) {
        add(tag, 2);
        add(permissions, 2);
        add(id, 4);
    }
    return acl;
}

// A file capability in version 2 of its stored form: effective, permitted
// CAP_NET_BIND_SERVICE (10).
inline QByteArray bindServiceCapability()
{
    return QByteArray("\x01\x00\x00\x02\x00\x04\x00\x00", 8) + QByteArray(12, '\0');
}

// Sets one extended attribute; false when the file system or the process may not.
inline bool setAttribute(const QString& path, const char* name, const QByteArray& value)
{
    return ::setxattr(QFile::encodeName(path).constData(), name, value.constData(),
                      std::size_t(value.size()), 0) == 0;
}

// Gives the file at path the privileges of an old file a save must keep: owned by the
// unprivileged user (asOwner, with its group) or by root, an ACL that names user 1000 and whose
// mask the set-id mode sets to rwx, a user attribute, and for root's file a capability too (set
// last, as a change of owner drops it). False when a step failed.
[[nodiscard]] inline bool makePrivilegedFile(const QString& path, bool asOwner, uid_t unprivileged,
                                             gid_t unprivilegedGroup)
{
    const QByteArray at = QFile::encodeName(path);
    if (::chown(at.constData(), asOwner ? unprivileged : 0, asOwner ? unprivilegedGroup : 0) != 0)
        return false;
    const QByteArray acl = aclOf({{UserObj, 7, NoId},
                                  {NamedUser, 6, 1000},
                                  {GroupObj, 7, NoId},
                                  {Mask, 7, NoId},
                                  {Other, 5, NoId}});
    return setAttribute(path, "system.posix_acl_access", acl) &&
           ::chmod(at.constData(), asOwner ? 06775 : 06755) == 0 &&
           setAttribute(path, "user.origin", "kept") &&
           (asOwner || setAttribute(path, "security.capability", bindServiceCapability()));
}
