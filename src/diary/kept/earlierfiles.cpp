#include "kept/earlierfiles.h"

#include "files/buffersize.h"
#include "files/filestamp.h"
#include "files/systemerror.h"
#include "kept/keptset.h"
#include "kept/statefolder.h"
#include "persons/errors.h"

#include <algorithm>

namespace {

const QString EarlierName = QStringLiteral(".diar.txt.neulozene");
const QString LockSuffix = QStringLiteral(".zamok");

// ".diar.txt.neulozene", or that with "." and a number without leading zeros.
bool isEarlierName(const QString& name)
{
    if (name == EarlierName)
        return true;
    if (!name.startsWith(EarlierName) || name.size() < EarlierName.size() + 2 ||
        name[EarlierName.size()] != '.')
        return false;
    const QStringView number = QStringView(name).sliced(EarlierName.size() + 1);
    return number[0] != '0' &&
           std::all_of(number.begin(), number.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

// Whether the name in the folder still leads to the file as a look saw it.
bool stillLeadsTo(const os::Folder& folder, const QString& name, const os::Stamp& file)
{
    const os::Result<std::optional<os::Stamp>> named = os::stampIn(folder, name);
    return !named.error && named.value && sameFile(*named.value, file);
}

// Takes the lock that the earlier program held on its file while it ran. False when a running
// program holds it. A lock file that is not the user's own regular file holds nothing; lock then
// stays closed, as where there is none.
bool takeLock(const os::Folder& folder, const QString& lockName, os::FileHandle& lock)
{
    lock = std::move(os::openIn(folder, lockName, os::Use::Read).value);
    if (!lock.isOpen())
        return true;
    const os::Result<os::Stamp> opened = os::stampOf(lock);
    if (opened.error || opened.value.kind != os::Kind::Regular || !opened.value.usersOwn) {
        lock.reset();
        return true;
    }
    // Its holder removed it before letting it go: a lock on a file no longer at the name is
    // someone's who is just ending, or starting.
    const os::Error locking = os::lockFile(lock);
    if (locking || !stillLeadsTo(folder, lockName, opened.value)) {
        lock.reset();
        return false;
    }
    return true;
}

// The file's bytes, as opened, and its time of modification.
ContentWriter copyOf(const os::FileHandle& from, const os::Stamp& opened)
{
    const ContentWriter bytes =
        writerOf(Content{opened.size, [&from](ContentSink& out) {
                             QByteArray buffer(FileBufferSize, Qt::Uninitialized);
                             for (std::int64_t at = 0;;) {
                                 const std::int64_t got =
                                     checked(os::readAt(from, buffer.data(), buffer.size(), at));
                                 out.write(QByteArrayView(buffer.data(), qsizetype(got)));
                                 if (got < buffer.size())
                                     break; // the end
                                 at += got;
                             }
                         }});
    return [bytes, modified = opened.modified](const os::FileHandle& to) {
        const std::int64_t size = bytes(to);
        check(os::setModifiedTime(to, modified));
        return size;
    };
}

// The record, in the state folder, of the earlier files taken that had to stay where they
// were: a line for each, by identityOf().
const QString TakenRecord = QStringLiteral("prevzate");
constexpr qsizetype MostRecorded = qsizetype{1} << 20;

// How a file taken is known again while unchanged: its device and number, size and time of
// modification (seconds, and nanoseconds within the second).
QByteArray identityOf(const os::Stamp& file)
{
    constexpr std::int64_t Second = 1'000'000'000;
    const std::int64_t nanoseconds = (file.modified % Second + Second) % Second;
    return QByteArray::number(file.identity.device) + ' ' +
           QByteArray::number(file.identity.index) + ' ' + QByteArray::number(file.size) + ' ' +
           QByteArray::number((file.modified - nanoseconds) / Second) + ' ' +
           QByteArray::number(nanoseconds) + '\n';
}

// Whether the file, as it is now, was taken before and left where it was.
bool wasTaken(const os::Folder& state, const os::Stamp& file)
{
    const std::optional<OpenFile> own = openOwnFile(state, TakenRecord);
    if (!own)
        return false;
    QByteArray record(std::min<qint64>(own->stamp.size, MostRecorded), Qt::Uninitialized);
    const os::Result<std::int64_t> read = os::readAt(own->file, record.data(), record.size(), 0);
    if (read.error)
        return false; // offered again rather than lost
    record.truncate(qsizetype(read.value));
    const QByteArray identity = identityOf(file);
    return record.startsWith(identity) || record.contains('\n' + identity);
}

void recordTaken(const os::Folder& state, const os::Stamp& file)
{
    os::appendIn(state, TakenRecord, identityOf(file));
}

// Removes the file at the name when it is still the one taken. Where the folder keeps it
// (append-only, or not writable), it is emptied, so that it is never taken again, only when
// this name is its one link: a file with another name elsewhere is left whole, and recorded in
// the state folder as taken. A rename fails wherever the unlink did, so there is no moving it
// aside instead.
void removeOrEmpty(const os::Folder& folder, const QString& name, const os::Stamp& taken,
                   const os::Folder& state)
{
    if (!stillLeadsTo(folder, name, taken))
        return;
    const os::Error removing = os::removeIn(folder, name);
    if (!removing)
        return;
    const os::Result<os::FileHandle> opened = os::openIn(folder, name, os::Use::Exclusive);
    const os::Result<os::Stamp> stamp =
        opened.error ? os::Result<os::Stamp>{{}, opened.error} : os::stampOf(opened.value);
    if (!stamp.error && sameFile(stamp.value, taken) && stamp.value.links == 1) {
        const os::Error emptying = os::setSize(opened.value, 0);
        if (!emptying)
            return;
    }
    recordTaken(state, taken);
}

// Moves one file into a set of its own, where it is to be taken.
void moveEarlierFile(const os::Folder& folder, const QString& name, const QByteArray& folderPath,
                     std::shared_ptr<StateFolder>& state)
{
    const os::Result<std::optional<os::Stamp>> named = os::stampIn(folder, name);
    if (named.error || !named.value || named.value->kind != os::Kind::Regular ||
        !isUsersOwn(*named.value) || named.value->size == 0)
        return;
    const QString lockName = name + LockSuffix;
    os::FileHandle lock;
    if (!takeLock(folder, lockName, lock))
        return; // a running program's
    const os::Result<os::FileHandle> opened = os::openIn(folder, name, os::Use::Read);
    if (opened.error)
        return;
    const os::Result<os::Stamp> stamp = os::stampOf(opened.value);
    if (stamp.error || !sameFile(stamp.value, *named.value))
        return;
    if (state && wasTaken(state->folder(), stamp.value))
        return; // offered once already, and left where it was
    if (!state)
        state = StateFolder::open(true);
    try {
        KeptSet::make(state, {folderPath, std::nullopt}, copyOf(opened.value, stamp.value));
    } catch (const FileError&) {
        return; // stays where it is, for a later start
    }
    removeOrEmpty(folder, name, stamp.value, state->folder());
    if (!lock.isOpen())
        return;
    const os::Result<os::Stamp> held = os::stampOf(lock);
    if (!held.error && stillLeadsTo(folder, lockName, held.value))
        os::removeIn(folder, lockName);
}

} // namespace

void moveEarlierFiles(const QByteArray& folder, std::shared_ptr<StateFolder>& state)
{
    const os::Result<os::Folder> dir = os::openFolder(os::pathOfBytes(folder), os::Links::Followed);
    if (dir.error)
        return;
    for (const QString& name : namesFoundIn(dir.value, isEarlierName))
        moveEarlierFile(dir.value, name, folder, state);
}
