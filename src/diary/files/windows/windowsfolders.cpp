// The Windows side's folders: where the kept persons live, and a folder held without sharing
// (see windowssystem.h).

#include "files/buffersize.h"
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

QByteArray pathBytes(const QString& path)
{
    return path.toUtf8();
}

QString pathOfBytes(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

namespace {

// The folder at path, opened with the share mode given: a folder shared cannot be renamed or
// removed while it is open; one opened without sharing cannot be opened by anyone else either.
Result<Folder> openedFolder(const QString& path, DWORD share, Links links)
{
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
        return {{}, {Failure::NoFolder, ERROR_DIRECTORY}};
    return {std::move(folder), {}};
}

} // namespace

Result<Folder> openFolder(const QString& path, Links links)
{
    return openedFolder(path, FILE_SHARE_READ | FILE_SHARE_WRITE, links);
}

Result<Folder> openFolderIn(const Folder& parent, const QString& name)
{
    return openFolder(inFolder(parent, name), Links::Refused);
}

Error makeFolderIn(const Folder& parent, const QString& name)
{
    // The folder inherits the rights of the one it is made in: the user's profile is the
    // user's alone.
    return ::CreateDirectoryW(wide(inFolder(parent, name)).c_str(), nullptr) ? Error{}
                                                                             : lastError();
}

// A share mode cannot be narrowed on an open handle: the folder is opened again without
// sharing, once the shared handle is let go. The caller's look at its name after tells whether
// it is still the folder it made or took.
Error holdFolder(Folder& folder)
{
    folder.handle.reset();
    Result<Folder> held = openedFolder(folder.path, 0, Links::Refused);
    if (held.error)
        return held.error; // InUse where another program has it open
    folder.handle = std::move(held.value.handle);
    return {};
}

Error closeToOthers(const FileHandle&, Kind)
{
    return {};
}

Error syncHeldFolder(const Folder&)
{
    return {};
}

Error removeHeldFolder(const Folder& parent, const QString& name, Folder& held)
{
    held.handle.reset();
    return ::RemoveDirectoryW(wide(inFolder(parent, name)).c_str()) ? Error{} : lastError();
}

// Listed through the folder's own handle: a folder held without sharing cannot be opened again
// to be searched by name.
Result<QStringList> namesIn(const Folder& folder)
{
    HANDLE handle = reinterpret_cast<HANDLE>(folder.handle.native());
    alignas(FILE_FULL_DIR_INFO) char buffer[FileBufferSize];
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

Error lockFile(const FileHandle&)
{
    return {};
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

Error appendIn(const Folder& folder, const QString& name, QByteArrayView bytes)
{
    HANDLE handle = ::CreateFileW(wide(inFolder(folder, name)).c_str(), FILE_APPEND_DATA, 0,
                                  nullptr, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    const FileHandle file = windows::owned(handle);
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), DWORD(bytes.size()), &written, nullptr))
        return lastError();
    return {};
}

} // namespace os
