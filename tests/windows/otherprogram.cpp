#include "otherprogram.h"

#include <QDir>
#include <string>
#include <windows.h>

namespace {

std::wstring wide(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// A handle on the file that shares everything, for a look or a change of its times.
HANDLE openToLook(const QString& path, DWORD access)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW cannot open a folder, so a look at one would
    // fail.
    return CreateFileW(wide(path).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

struct Look
{
    // True only when both queries succeeded; until then the two structures may be zero or half
    // filled.
    bool found = false;
    BY_HANDLE_FILE_INFORMATION information = {};
    FILE_BASIC_INFO basic = {};
};

Look lookAt(const QString& path)
{
    Look look;
    // Access 0 asks for neither reading nor writing, so the look works even while a LockHolder
    // shares nothing.
    const HANDLE file = openToLook(path, 0);
    if (file == INVALID_HANDLE_VALUE)
        return look;
    look.found = GetFileInformationByHandle(file, &look.information) &&
                 GetFileInformationByHandleEx(file, FileBasicInfo, &look.basic, sizeof look.basic);
    CloseHandle(file);
    return look;
}

QByteArray identityText(const Look& look)
{
    // The index comes in two halves: high 1 and low 5 make 4294967301. Hard links to one file give
    // the same text.
    const quint64 index =
        quint64(look.information.nFileIndexHigh) << 32 | look.information.nFileIndexLow;
    return QByteArray::number(qulonglong(look.information.dwVolumeSerialNumber)) + ':' +
           QByteArray::number(qulonglong(index));
}

// Overwrites from offset 0 without truncating at open, so the file keeps its identity.
// SetEndOfFile then cuts at the position the write reached: 4 bytes over a 10-byte file leave 4. A
// null lastWrite leaves the modification time to the system.
bool writeInPlace(const QString& path, const QByteArray& bytes, const FILETIME* lastWrite)
{
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.constData(), DWORD(bytes.size()), &written, nullptr) &&
                    written == DWORD(bytes.size()) && SetEndOfFile(file) &&
                    (!lastWrite || SetFileTime(file, nullptr, nullptr, lastWrite));
    // Closing comes first in the condition, so the handle is released even when a step failed.
    return CloseHandle(file) && ok;
}

FILETIME fileTimeOf(LARGE_INTEGER time)
{
    // The low half goes first, as FILETIME declares it: 0x100000002 becomes {2, 1}.
    return {DWORD(time.QuadPart & 0xffffffff), DWORD(quint64(time.QuadPart) >> 32)};
}

constexpr qint64 TicksPerSecond = 10'000'000; // FILETIME counts 100 ns

} // namespace

struct LockHolder::Held
{
    HANDLE file = INVALID_HANDLE_VALUE;
};

LockHolder::LockHolder(const QString& path, LockKind kind) : held(new Held)
{
    const bool reading = kind == LockKind::SharingReads;
    held->file =
        CreateFileW(wide(path).c_str(), reading ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                    reading ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING, 0, nullptr);
    holding = held->file != INVALID_HANDLE_VALUE;
}

LockHolder::~LockHolder()
{
    if (held->file != INVALID_HANDLE_VALUE)
        CloseHandle(held->file);
    delete held;
}

// Windows has no change time a program may not set: the modification time put back is all.
bool overwriteKeepingTimes(const QString& file, const QByteArray& bytes)
{
    const Look before = lookAt(file);
    // Only bytes of exactly the old length are accepted, so the size cannot give the change away.
    if (!before.found || quint64(bytes.size()) != (quint64(before.information.nFileSizeHigh) << 32 |
                                                   before.information.nFileSizeLow))
        return false;
    const FILETIME lastWrite = before.information.ftLastWriteTime;
    if (!writeInPlace(file, bytes, &lastWrite))
        return false;
    const Look after = lookAt(file);
    return after.found && identityText(after) == identityText(before) &&
           CompareFileTime(&after.information.ftLastWriteTime, &lastWrite) == 0;
}

bool rewriteOneSecondLater(const QString& file, const QByteArray& bytes)
{
    const Look before = lookAt(file);
    if (!before.found)
        return false;
    LARGE_INTEGER later = before.basic.LastWriteTime;
    // Counted from the file's old time, not from the clock.
    later.QuadPart += TicksPerSecond;
    const FILETIME lastWrite = fileTimeOf(later);
    return writeInPlace(file, bytes, &lastWrite) &&
           identityText(lookAt(file)) == identityText(before);
}

bool touch(const QString& file)
{
    const HANDLE handle = openToLook(file, FILE_WRITE_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    const bool set = SetFileTime(handle, nullptr, nullptr, &now);
    return CloseHandle(handle) && set;
}

bool changeOnlyItsMetadata(const QString& file)
{
    const Look before = lookAt(file);
    const HANDLE handle = openToLook(file, FILE_WRITE_ATTRIBUTES);
    if (!before.found || handle == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER earlier = before.basic.LastAccessTime;
    // One hour back. Size and modification time are not touched, and stampOf leaves the access
    // time out.
    earlier.QuadPart -= 3600 * TicksPerSecond;
    const FILETIME access = fileTimeOf(earlier);
    const bool set = SetFileTime(handle, nullptr, &access, nullptr);
    return CloseHandle(handle) && set;
}

bool renameOver(const QString& from, const QString& to)
{
    // With no flag allowing a copy, a move to another volume fails.
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool makeHardLink(const QString& existing, const QString& link)
{
    // The new name is the first argument here, the reverse of this function's own order.
    return CreateHardLinkW(wide(link).c_str(), wide(existing).c_str(), nullptr);
}

QByteArray identityOf(const QString& path)
{
    const Look look = lookAt(path);
    return look.found ? identityText(look) : QByteArray("<none>");
}

QByteArray stampOf(const QString& path)
{
    const Look look = lookAt(path);
    if (!look.found)
        return "<none>";
    const quint64 size =
        quint64(look.information.nFileSizeHigh) << 32 | look.information.nFileSizeLow;
    return identityText(look) + ' ' + QByteArray::number(qulonglong(size)) + ' ' +
           QByteArray::number(qlonglong(look.basic.LastWriteTime.QuadPart)) + ' ' +
           QByteArray::number(qlonglong(look.basic.ChangeTime.QuadPart)) + ' ' +
           QByteArray::number(qlonglong(look.basic.CreationTime.QuadPart));
}
