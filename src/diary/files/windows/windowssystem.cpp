#include "files/windows/windowssystem.h"

#include <QDir>
#include <algorithm>
#include <windows.h>

namespace os {

using windows::errorOf;
using windows::handleOf;
using windows::IsDevice;
using windows::IsFolder;
using windows::IsLink;
using windows::IsPipe;
using windows::lastError;
using windows::LookAccess;
using windows::owned;
using windows::wide;

// Anything but a regular file is not to be opened: a folder, a pipe, a device, a link.
Error notRegular(Kind kind)
{
    switch (kind) {
    case Kind::Regular:
        return {};
    case Kind::Folder:
        return {Failure::Other, IsFolder};
    case Kind::Link:
        return {Failure::Other, IsLink};
    case Kind::Pipe:
        return {Failure::Other, IsPipe};
    default:
        return {Failure::Other, IsDevice};
    }
}

namespace {

Result<FileHandle> openRegular(const QString& path, DWORD access, DWORD share, Links links)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder is refused with "Access denied", as
    // Windows' own programs are.
    const DWORD flags =
        FILE_ATTRIBUTE_NORMAL | (links == Links::Refused ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle = ::CreateFileW(wide(path).c_str(), access | LookAccess, share, nullptr,
                                  OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {{}, lastError()};
    FileHandle file = owned(handle);
    const Result<Stamp> stamp = stampOf(file);
    if (stamp.error)
        return {{}, stamp.error};
    if (const Error error = notRegular(stamp.value.kind))
        return {{}, error};
    return {std::move(file), {}};
}

// Sets the attributes shown (hidden, archive, ...), leaving the times as they are.
Error setAttributes(HANDLE file, DWORD attributes)
{
    FILE_BASIC_INFO info = {};
    info.FileAttributes = attributes;
    if (!::SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info))
        return lastError();
    return {};
}

// The attributes a user sets on a file, those that say how it is stored left out.
constexpr DWORD ShownAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

class NothingTaken : public KeptOnWrite
{
public:
    Error giveBack(const FileHandle&, const Stamp&, bool) const override { return {}; }
};

} // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

void FileHandle::reset(NativeHandle newHandle)
{
    if (isOpen())
        ::CloseHandle(handleOf(*this));
    handle = newHandle;
}

NativeHandle FileHandle::release()
{
    return std::exchange(handle, NoHandle);
}

Error FileHandle::close()
{
    if (!isOpen())
        return {};
    HANDLE closing = reinterpret_cast<HANDLE>(release());
    return ::CloseHandle(closing) ? Error{} : lastError();
}

Result<FileHandle> openExisting(const QString& path, Use use, Links links)
{
    // A look at the content holds nothing: it shares writing too.
    if (use == Use::Read)
        return openRegular(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, links);
    if (use == Use::Shared)
        return openRegular(path, GENERIC_READ, FILE_SHARE_READ, links);
    Result<FileHandle> opened = openRegular(path, GENERIC_READ | GENERIC_WRITE, 0, links);
    if (opened.error)
        return opened;
    // Windows refuses to open a read-only file for writing; a process that may pass over the
    // attribute (Wine run as root) is refused here, so that such a file is never written.
    FILE_BASIC_INFO info = {};
    if (!::GetFileInformationByHandleEx(handleOf(opened.value), FileBasicInfo, &info, sizeof info))
        return {{}, lastError()};
    if (info.FileAttributes & FILE_ATTRIBUTE_READONLY)
        return {{}, errorOf(ERROR_ACCESS_DENIED)};
    return opened;
}

Result<FileHandle> createNew(const QString& path, NewFile how)
{
    const DWORD attributes = how == NewFile::Hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
    HANDLE handle = ::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE | LookAccess, 0,
                                  nullptr, CREATE_NEW, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {{}, lastError()};
    return {owned(handle), {}};
}

// Without sharing already: nobody else may open it meanwhile.
Result<FileHandle> createBeside(const QString& path, NewFile how)
{
    return createNew(path, how);
}

Result<FileHandle> reopenForReading(const FileHandle& file)
{
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, handleOf(file), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return {{}, lastError()};
    return {owned(copy), {}};
}

namespace {

OVERLAPPED at(std::int64_t offset)
{
    OVERLAPPED where = {};
    where.Offset = DWORD(offset & 0xffffffff);
    where.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
    return where;
}

// One call moves at most this much.
DWORD pieceSize(std::int64_t left)
{
    return DWORD(std::min<std::int64_t>(left, std::int64_t{1} << 30));
}

} // namespace

Result<std::int64_t> readAt(const FileHandle& file, char* data, std::int64_t size,
                            std::int64_t offset)
{
    std::int64_t done = 0;
    while (done < size) {
        OVERLAPPED where = at(offset + done);
        DWORD count = 0;
        if (!::ReadFile(handleOf(file), data + done, pieceSize(size - done), &count, &where)) {
            if (::GetLastError() == ERROR_HANDLE_EOF)
                break;
            return {done, lastError()};
        }
        if (count == 0)
            break;
        done += count;
    }
    return {done, {}};
}

Error writeAt(const FileHandle& file, QByteArrayView bytes, std::int64_t offset)
{
    for (std::int64_t done = 0; done < bytes.size();) {
        OVERLAPPED where = at(offset + done);
        DWORD count = 0;
        if (!::WriteFile(handleOf(file), bytes.data() + done, pieceSize(bytes.size() - done),
                         &count, &where))
            return lastError();
        if (count == 0)
            return errorOf(ERROR_WRITE_FAULT);
        done += count;
    }
    return {};
}

Error setSize(const FileHandle& file, std::int64_t size)
{
    FILE_END_OF_FILE_INFO info = {};
    info.EndOfFile.QuadPart = size;
    if (!::SetFileInformationByHandle(handleOf(file), FileEndOfFileInfo, &info, sizeof info))
        return lastError();
    return {};
}

Error reserve(const FileHandle& file, std::int64_t size)
{
    FILE_ALLOCATION_INFO info = {};
    info.AllocationSize.QuadPart = size;
    if (::SetFileInformationByHandle(handleOf(file), FileAllocationInfo, &info, sizeof info))
        return {};
    const Error error = lastError();
    if (error.code == ERROR_INVALID_PARAMETER)
        return {Failure::NotSupported, error.code};
    return error;
}

std::optional<std::int64_t> largestFile()
{
    return std::nullopt;
}

Error syncFile(const FileHandle& file)
{
    return ::FlushFileBuffers(handleOf(file)) ? Error{} : lastError();
}

Error syncFolder(const QString&)
{
    return {}; // moves are made with MOVEFILE_WRITE_THROUGH
}

Result<QString> fileBehindLinks(const QString& path, const LinkCheck&)
{
    return {path, {}};
}

bool folderLetsFilesGo(const QString&)
{
    return true;
}

Result<std::unique_ptr<KeptOnWrite>> keptOnWrite(const FileHandle&, const Stamp&)
{
    return {std::make_unique<NothingTaken>(), {}};
}

Result<bool> giveOwnerOf(const FileHandle&, const Stamp&)
{
    return {true, {}}; // the replace keeps the old file's owner and ACL
}

// The replace keeps the old file's attributes itself; they are given here too, so that the new
// file is never left hidden where a file system's replace does not carry them.
Result<bool> giveKeptOf(const FileHandle& newFile, const FileHandle& oldFile, const Stamp&)
{
    FILE_BASIC_INFO old = {};
    if (!::GetFileInformationByHandleEx(handleOf(oldFile), FileBasicInfo, &old, sizeof old))
        return {false, {}};
    const DWORD shown = old.FileAttributes & ShownAttributes & ~FILE_ATTRIBUTE_READONLY;
    return {!setAttributes(handleOf(newFile), shown ? shown : FILE_ATTRIBUTE_NORMAL), {}};
}

Result<OldFile> replace(FileHandle& target, FileHandle& replacement, const QString& replacementPath,
                        const QString& targetPath)
{
    if (const Error error = replacement.close())
        return {{}, error};
    if (const Error error = target.close())
        return {{}, error};
    if (!::ReplaceFileW(wide(targetPath).c_str(), wide(replacementPath).c_str(), nullptr, 0,
                        nullptr, nullptr))
        return {{}, lastError()};
    return {OldFile::Gone, {}};
}

Error moveToFreeName(FileHandle& file, const QString& from, const QString& to)
{
    // As a plain create leaves a new file: archive, not hidden.
    if (const Error error = setAttributes(handleOf(file), FILE_ATTRIBUTE_ARCHIVE))
        return error;
    if (const Error error = file.close())
        return error;
    if (!::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return lastError();
    return {};
}

Error exchangeBack(const QString&, const QString&)
{
    return errorOf(ERROR_NOT_SUPPORTED); // the replace leaves nothing to put back
}

Error removeFile(const QString& path)
{
    return ::DeleteFileW(wide(path).c_str()) ? Error{} : lastError();
}

Error setModifiedTime(const FileHandle& file, std::int64_t modified)
{
    FILE_BASIC_INFO info = {}; // zero: left as it is
    info.LastWriteTime.QuadPart = windows::ticksOf(modified);
    if (!::SetFileInformationByHandle(handleOf(file), FileBasicInfo, &info, sizeof info))
        return lastError();
    return {};
}

} // namespace os
