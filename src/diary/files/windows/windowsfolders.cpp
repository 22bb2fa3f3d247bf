// The Windows side's folders: where the kept persons live, and a folder held without sharing
// (see windowssystem.h).

#include "files/windows/windowssystem.h"

#include <QDir>
#include <windows.h>
// These need windows.h first.
#include <knownfolders.h>
#include <shlobj.h>

namespace os {

using windows::inFolder;
using windows::lastError;
using windows::wide;

QString keptFolderPath()
{
    PWSTR local = nullptr;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local) != S_OK) {
        ::CoTaskMemFree(local);
        return {};
    }
    const QString base = QDir::fromNativeSeparators(QString::fromWCharArray(local));
    ::CoTaskMemFree(local);
    return base + QStringLiteral("/Vavodado");
}

Result<Folder> openFolder(const QString& path, Use hold, Links links)
{
    // Shared: others may use it too, but nobody may rename or remove it while it is open.
    const DWORD share = hold == Use::Shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (links == Links::Refused ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle =
        ::CreateFileW(wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                      share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {{}, lastError()};
    Folder folder{FileHandle(reinterpret_cast<NativeHandle>(handle)), path};
    const Result<Stamp> stamp = stampOf(folder.handle);
    if (stamp.error)
        return {{}, stamp.error};
    if (stamp.value.kind != Kind::Folder)
        return {{}, windows::errorOf(ERROR_DIRECTORY)};
    return {std::move(folder), {}};
}

Error makeFolder(const QString& path)
{
    // The folder inherits the rights of the one it is made in: the user's profile is the
    // user's alone.
    return ::CreateDirectoryW(wide(path).c_str(), nullptr) ? Error{} : lastError();
}

Error removeHeldFolder(Folder& folder)
{
    folder.handle.reset();
    return ::RemoveDirectoryW(wide(folder.path).c_str()) ? Error{} : lastError();
}

// Listed through the folder's own handle: a folder held without sharing cannot be opened again
// to be searched by name.
Result<QStringList> namesIn(const Folder& folder)
{
    HANDLE handle = reinterpret_cast<HANDLE>(folder.handle.native());
    alignas(FILE_FULL_DIR_INFO) char buffer[64 * 1024];
    QStringList names;
    for (auto kind = FileFullDirectoryRestartInfo;; kind = FileFullDirectoryInfo) {
        if (!::GetFileInformationByHandleEx(handle, kind, buffer, sizeof buffer)) {
            const Error error = lastError();
            return {names, error.code == ERROR_NO_MORE_FILES ? Error{} : error};
        }
        for (const char* at = buffer;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
            const QString name = QString::fromWCharArray(
                entry->FileName, int(entry->FileNameLength / sizeof(wchar_t)));
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                names << name;
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
}

Result<FileHandle> openIn(const Folder& folder, const QString& name, Use use)
{
    return openExisting(inFolder(folder, name), use, Links::Refused);
}

Result<FileHandle> createIn(const Folder& folder, const QString& name, NewFile how)
{
    return createNew(inFolder(folder, name), how);
}

Result<std::optional<Stamp>> stampIn(const Folder& folder, const QString& name)
{
    return stampAt(inFolder(folder, name), Links::Refused);
}

Error removeIn(const Folder& folder, const QString& name)
{
    return removeFile(inFolder(folder, name));
}

Error renameIn(const Folder& folder, const QString& from, const QString& to)
{
    constexpr DWORD Flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (!::MoveFileExW(wide(inFolder(folder, from)).c_str(), wide(inFolder(folder, to)).c_str(),
                       Flags))
        return lastError();
    return {};
}

} // namespace os
