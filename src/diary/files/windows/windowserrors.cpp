// The Windows side's errors: GetLastError()'s codes by kind, and the system's own texts (see
// windowssystem.h).

#include "files/windows/windowssystem.h"

#include <QDir>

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

namespace {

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

} // namespace

QString describe(const Error& error)
{
    switch (error.code) {
    case windows::IsFolder:
        return QStringLiteral("Is a directory");
    case windows::IsPipe:
        return QStringLiteral("Is a named pipe");
    case windows::IsDevice:
        return QStringLiteral("Is a device");
    case windows::IsLink:
        return QStringLiteral("Too many levels of symbolic links");
    default:
        return systemText(DWORD(error.code));
    }
}

} // namespace os
