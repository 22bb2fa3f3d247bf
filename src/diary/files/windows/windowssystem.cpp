#include "files/windows/windowssystem.h"

#include <QDir>
#include <algorithm>
#include <windows.h>
// This needs windows.h first.
#include <aclapi.h>

namespace os::windows {

namespace {

// Not named in every SDK's headers.
constexpr unsigned long DiskQuotaExceeded = 1295;

} // namespace

// Absolute: Wine's ReplaceFileW refuses a name relative to the working folder
// (ERROR_DIRECTORY), and the working folder is the process's, which another thread may change.
std::wstring wide(const QString& path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path)))
        .toStdWString();
}

Error errorOf(unsigned long code)
{
    switch (code) {
    case ERROR_SUCCESS:
        return {};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return {Failure::NotFound, long(code)};
    case ERROR_ACCESS_DENIED:
        return {Failure::AccessDenied, long(code)};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
        return {Failure::InUse, long(code)};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case DiskQuotaExceeded:
        return {Failure::DiskFull, long(code)};
    case ERROR_FILE_TOO_LARGE:
        return {Failure::TooLarge, long(code)};
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return {Failure::Exists, long(code)};
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
        return {Failure::NotSupported, long(code)};
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        return {Failure::CannotMove, long(code)};
    default:
        return {Failure::Other, long(code)};
    }
}

Error lastError()
{
    return errorOf(::GetLastError());
}

QString inFolder(const Folder& folder, const QString& name)
{
    return folder.path + QLatin1Char('/') + name;
}

} // namespace os::windows

namespace os {

using windows::errorOf;
using windows::lastError;
using windows::wide;

namespace {

// The side's own codes, for what a file is when it is not one to open; never a system code.
constexpr long IsFolder = -1;
constexpr long IsPipe = -2;
constexpr long IsDevice = -3;
constexpr long IsLink = -4;

HANDLE handleOf(const FileHandle& file)
{
    return reinterpret_cast<HANDLE>(file.native());
}

FileHandle owned(HANDLE handle)
{
    return FileHandle(reinterpret_cast<NativeHandle>(handle));
}

// The system's text in US English where it has one, else in the user's language; without the
// full stop and line end it ends with.
QString systemText(DWORD code)
{
    constexpr DWORD Flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t text[512] = {};
    DWORD length =
        ::FormatMessageW(Flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                         DWORD(std::size(text)), nullptr);
    if (length == 0)
        length = ::FormatMessageW(Flags, nullptr, code, 0, text, DWORD(std::size(text)), nullptr);
    if (length == 0)
        return QStringLiteral("Error %1").arg(code);
    QString message = QString::fromWCharArray(text, int(length)).trimmed();
    if (message.endsWith(QLatin1Char('.')))
        message.chop(1);
    return message;
}

// Nanoseconds since 1970 of a time in 100 ns since 1601.
std::int64_t nanosecondsOf(std::int64_t ticks)
{
    constexpr std::int64_t TicksTo1970 = 116444736000000000;
    return (ticks - TicksTo1970) * 100;
}

bool sameSid(PSID a, PSID b)
{
    return a && b && ::IsValidSid(a) && ::IsValidSid(b) && ::EqualSid(a, b);
}

// The user's SID and the token's default owner (Administrators for an elevated one).
bool isUsersSid(PSID owner)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    alignas(TOKEN_USER) char user[256] = {};
    alignas(TOKEN_OWNER) char defaultOwner[256] = {};
    DWORD length = 0;
    const bool mine =
        (::GetTokenInformation(token, TokenUser, user, sizeof user, &length) &&
         sameSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid)) ||
        (::GetTokenInformation(token, TokenOwner, defaultOwner, sizeof defaultOwner, &length) &&
         sameSid(owner, reinterpret_cast<TOKEN_OWNER*>(defaultOwner)->Owner));
    ::CloseHandle(token);
    return mine;
}

bool ownedByUser(HANDLE file)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const bool mine = isUsersSid(owner);
    ::LocalFree(descriptor);
    return mine;
}

Kind kindOf(HANDLE file, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Kind::Link; // seen only where the open did not follow it
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Kind::Folder;
    switch (::GetFileType(file)) {
    case FILE_TYPE_DISK:
        return Kind::Regular;
    case FILE_TYPE_PIPE:
        return Kind::Pipe;
    case FILE_TYPE_CHAR:
        return Kind::Device;
    default:
        return Kind::Other;
    }
}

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

constexpr DWORD LookAccess = FILE_READ_ATTRIBUTES | READ_CONTROL;

DWORD openFlags(Links links)
{
    return FILE_FLAG_BACKUP_SEMANTICS |
           (links == Links::Refused ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
}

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
    Error giveBack(const FileHandle&, bool) const override { return {}; }
};

} // namespace

QString describe(const Error& error)
{
    switch (error.code) {
    case IsFolder:
        return QStringLiteral("Is a directory");
    case IsPipe:
        return QStringLiteral("Is a named pipe");
    case IsDevice:
        return QStringLiteral("Is a device");
    case IsLink:
        return QStringLiteral("Too many levels of symbolic links");
    default:
        return systemText(DWORD(error.code));
    }
}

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

Result<Stamp> stampOf(const FileHandle& file)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    FILE_BASIC_INFO times = {};
    if (!::GetFileInformationByHandle(handleOf(file), &info) ||
        !::GetFileInformationByHandleEx(handleOf(file), FileBasicInfo, &times, sizeof times))
        return {{}, lastError()};
    Stamp stamp;
    stamp.identity = {info.dwVolumeSerialNumber,
                      (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    stamp.kind = kindOf(handleOf(file), info.dwFileAttributes);
    stamp.size = std::int64_t((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp.modified = nanosecondsOf(times.LastWriteTime.QuadPart);
    stamp.changed = nanosecondsOf(times.ChangeTime.QuadPart);
    stamp.links = info.nNumberOfLinks;
    stamp.usersOwn = ownedByUser(handleOf(file));
    return {stamp, {}};
}

Result<std::optional<Stamp>> stampAt(const QString& path, Links links)
{
    constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = ::CreateFileW(wide(path).c_str(), LookAccess, ShareAll, nullptr, OPEN_EXISTING,
                                  openFlags(links), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const Error error = lastError();
        if (error.failure == Failure::NotFound)
            return {};
        return {{}, error};
    }
    const FileHandle looked = owned(handle);
    Result<Stamp> stamp = stampOf(looked);
    if (stamp.error)
        return {{}, stamp.error};
    return {stamp.value, {}};
}

Result<QString> fileBehindLinks(const QString& path)
{
    return {path, {}};
}

bool folderLetsFilesGo(const QString&)
{
    return true;
}

Result<std::unique_ptr<KeptOnWrite>> keptOnWrite(const FileHandle&)
{
    return {std::make_unique<NothingTaken>(), {}};
}

bool giveOwnerOf(const FileHandle&, const FileHandle&)
{
    return true; // the replace keeps the old file's owner and ACL
}

// The replace keeps the old file's attributes itself; they are given here too, so that the new
// file is never left hidden where a file system's replace does not carry them.
bool giveKeptOf(const FileHandle& newFile, const FileHandle& oldFile)
{
    FILE_BASIC_INFO old = {};
    if (!::GetFileInformationByHandleEx(handleOf(oldFile), FileBasicInfo, &old, sizeof old))
        return false;
    const DWORD shown = old.FileAttributes & ShownAttributes & ~FILE_ATTRIBUTE_READONLY;
    return !setAttributes(handleOf(newFile), shown ? shown : FILE_ATTRIBUTE_NORMAL);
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
    constexpr std::int64_t TicksTo1970 = 116444736000000000;
    FILE_BASIC_INFO info = {}; // zero: left as it is
    info.LastWriteTime.QuadPart = modified / 100 + TicksTo1970;
    if (!::SetFileInformationByHandle(handleOf(file), FileBasicInfo, &info, sizeof info))
        return lastError();
    return {};
}

} // namespace os
