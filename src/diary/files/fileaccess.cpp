#include "files/fileaccess.h"

#include "files/buffersize.h"
#include "files/systemerror.h"
#include "persons/errors.h"

#include <QByteArray>

// The one place that tells a regular file from the rest.
void requireRegularFile(os::Kind kind)
{
    check(os::notRegular(kind));
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

namespace {

// The shared folders' rule (see the header): a file, or a link, of neither the user nor the
// folder's owner, in a folder that others may write and that keeps files to their owners.
bool sharedFolderRefuses(const os::Stamp& file, const os::Stamp& folder)
{
    const bool shared = folder.keepsFilesToOwners && folder.othersMayWrite;
    return shared && file.owner != folder.owner;
}

// Where the rule refuses the file at path, the error; the folder is looked at only for a file
// not the user's own.
os::Error sharedFolderRule(const QString& path, const os::Stamp& file)
{
    if (file.usersOwn)
        return {};
    const os::Result<std::optional<os::Stamp>> folder = os::stampAt(folderOf(path));
    if (folder.error)
        return folder.error;
    if (!folder.value)
        return {os::Failure::NotFound, 0};
    if (sharedFolderRefuses(file, *folder.value))
        return {os::Failure::AccessDenied, 0};
    return {};
}

} // namespace

void requireMayWriteInto(const QString& path, const os::Stamp& stamp)
{
    check(sharedFolderRule(path, stamp));
}

QString fileBehindLinks(const QString& path)
{
    return checked(os::fileBehindLinks(path, sharedFolderRule));
}

std::optional<os::FileHandle> openRegularFile(const QString& path, os::Use use, os::Links links)
{
    // The links are followed here, not by the system, so that the shared folders' rule holds.
    const QString file = links == os::Links::Refused ? path : fileBehindLinks(path);
    os::Result<os::FileHandle> opened = os::openExisting(file, use, os::Links::Refused);
    if (opened.error.failure == os::Failure::NotFound)
        return std::nullopt;
    return checked(std::move(opened));
}

std::optional<FileStamp> currentStamp(const QString& path)
{
    const std::optional<os::Stamp> look = checked(os::stampAt(path));
    if (!look || look->kind == os::Kind::Folder)
        return std::nullopt;
    requireRegularFile(look->kind);
    return FileStamp::of(*look);
}

bool regularFileExists(const QString& path)
{
    return currentStamp(path).has_value();
}

bool nameLeadsTo(const QString& name, os::Links links, const FileStamp& file)
{
    const std::optional<os::Stamp> named = checked(os::stampAt(name, links));
    return named && sameFile(FileStamp::of(*named), file);
}

std::optional<FoundFile> FoundFile::at(const QString& path)
{
    const std::optional<FileStamp> stamp = currentStamp(path);
    if (!stamp)
        return std::nullopt;
    return FoundFile(*stamp, [path] {
        std::optional<os::FileHandle> file = openRegularFile(path, os::Use::Read);
        return file ? std::move(*file) : os::FileHandle();
    });
}

// Reads no more than the stamp's size and one byte more: a file of another size differs anyway.
const std::optional<FileContent>& FoundFile::content() const
{
    if (std::exchange(read, true))
        return bytes;
    try {
        const os::FileHandle reading = open();
        if (!reading.isOpen())
            return bytes;
        const os::Stamp opened = checked(os::stampOf(reading));
        if (!sameFile(FileStamp::of(opened), found))
            return bytes;
        ContentDigest digest;
        QByteArray piece(FileBufferSize, Qt::Uninitialized);
        for (std::int64_t count = 1; count > 0 && digest.size() <= found.size;) {
            count = checked(os::readAt(reading, piece.data(), piece.size(), digest.size()));
            digest.write(QByteArrayView(piece.constData(), count));
        }
        bytes = digest.result();
    } catch (const FileError&) {
        // Unread: no content to compare.
    }
    return bytes;
}
