// The Windows side's looks: a file's identity, size, times, kind and owner (see
// windowssystem.h).

#include "files/windows/windowssystem.h"

// This needs windows.h first.
#include <aclapi.h>

namespace os {

using windows::handleOf;
using windows::lastError;
using windows::LookAccess;
using windows::nanosecondsOf;
using windows::owned;
using windows::wide;

namespace {

DWORD openFlags(Links links)
{
    return FILE_FLAG_BACKUP_SEMANTICS |
           (links == Links::Refused ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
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

} // namespace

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

} // namespace os
