#include "kept/statefolder.h"

#include "files/systemerror.h"
#include "persons/errors.h"

#include <QDir>

namespace {

// Why the folder may not be used; nothing when it may.
const char* refusal(const os::Stamp& stamp)
{
    if (stamp.kind == os::Kind::Link)
        return "je to odkaz, nie priecinok";
    if (stamp.kind != os::Kind::Folder)
        return "nie je to priecinok";
    if (!stamp.usersOwn)
        return "patri inemu pouzivatelovi";
    if (!isUsersOwn(stamp))
        return "mozu don zapisovat aj ini pouzivatelia";
    return nullptr;
}

void requireUsableFolder(const os::Stamp& stamp)
{
    if (const char* why = refusal(stamp))
        throw FileError(why);
}

using Look = std::function<os::Result<std::optional<os::Stamp>>()>;

// Throws FileError for a folder that could not be opened: the refusal for what look finds
// there when it is a link or no folder, else the open's own error.
[[noreturn]] void throwOpenFailure(const os::Error& error, const Look& look)
{
    if (error.failure == os::Failure::NoFolder) {
        const os::Result<std::optional<os::Stamp>> there = look();
        if (!there.error && there.value)
            if (const char* why = refusal(*there.value))
                throw FileError(why);
    }
    throwFileError(error);
}

// The folder name in parent, opened without following a link at the name; throws as above.
os::Folder openedFolderIn(const os::Folder& parent, const QString& name)
{
    os::Result<os::Folder> opened = os::openFolderIn(parent, name);
    if (opened.error)
        throwOpenFailure(opened.error, [&] { return os::stampIn(parent, name); });
    return std::move(opened.value);
}

// Makes the folder name in parent for the user alone, whatever the umask, and gives it open;
// one that another program made meanwhile is taken as found. Only what was opened is checked
// and changed, so that a link put at the name is never followed.
os::Folder madeFolderIn(const os::Folder& parent, const QString& name)
{
    const os::Error making = os::makeFolderIn(parent, name);
    const bool made = !making;
    if (!made && making.failure != os::Failure::Exists)
        throwFileError(making);
    os::Folder folder = openedFolderIn(parent, name);
    requireUsableFolder(checked(os::stampOf(folder.handle)));
    if (made)
        check(os::closeToOthers(folder.handle, os::Kind::Folder));
    return folder;
}

// Opens the folder at path, making it first, and any parent that is missing, each for the user
// alone and each in its parent's open folder. A parent that is there is followed as named.
os::Folder madeFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QString parentPath = slash == 0 ? QStringLiteral("/") : path.first(slash);
    os::Result<os::Folder> parent = os::openFolder(parentPath, os::Links::Followed);
    if (parent.error) {
        if (parent.error.failure != os::Failure::NotFound || slash <= 0)
            throwFileError(parent.error);
        parent.value = madeFolder(parentPath);
    }
    return madeFolderIn(parent.value, path.sliced(slash + 1));
}

} // namespace

bool isUsersOwn(const os::Stamp& stamp)
{
    return stamp.usersOwn && !stamp.othersMayWrite;
}

QStringList namesFoundIn(const os::Folder& folder,
                         const std::function<bool(const QString&)>& wanted)
{
    QStringList names = os::namesIn(folder).value;
    names.removeIf([&wanted](const QString& name) { return !wanted(name); });
    return names;
}

QString StateFolder::path()
{
    return os::keptFolderPath();
}

std::unique_ptr<StateFolder> StateFolder::open(bool make)
{
    const QString where = path();
    // Opened first and then checked: what was opened is what is used.
    os::Result<os::Folder> opened = os::openFolder(where, os::Links::Refused);
    if (opened.error) {
        if (opened.error.failure != os::Failure::NotFound)
            throwOpenFailure(opened.error, [&] { return os::stampAt(where, os::Links::Refused); });
        if (!make)
            return nullptr;
        opened.value = madeFolder(where);
        opened.value.path = where;
    }
    std::unique_ptr<StateFolder> folder(new StateFolder(std::move(opened.value)));
    folder->requireUsable();
    return folder;
}

void StateFolder::requireUsable() const
{
    requireUsableFolder(checked(os::stampOf(held.handle)));
}
