#include "kept/keptset.h"

#include "files/fileaccess.h"
#include "kept/statefolder.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char DescriptionFile[] = "popis";
constexpr QByteArrayView FolderKey = "priecinok";
constexpr QByteArrayView DiaryKey = "diar.txt";
// The longest description read: a path of PATH_MAX bytes, each percent-encoded.
constexpr qsizetype MaxDescription = qsizetype{4} * PATH_MAX;

// Opens a file in the folder for reading when it is the user's own regular file.
int openOwnFile(int folder, const char* name, struct stat& status)
{
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !isUsersOwn(status)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

ContentWriter writerOf(const QByteArray& bytes)
{
    return [&bytes](int fd) { writeAll(fd, {pieceOf(bytes)}); };
}

// Cuts what an older content left past the new one; a file of the right size keeps its times.
void cutAtPosition(int fd)
{
    const off_t end = retried([fd] { return ::lseek(fd, 0, SEEK_CUR); });
    struct stat status = {};
    if (end < 0 || retried([&] { return ::fstat(fd, &status); }) != 0 ||
        (status.st_size != end && retried([&] { return ::ftruncate(fd, end); }) != 0))
        throwFileError(errno);
}

} // namespace

QByteArray KeptDescription::text() const
{
    QByteArray text = FolderKey.toByteArray() + ' ' + folder.toPercentEncoding("/") + '\n';
    text += DiaryKey.toByteArray() + ' ';
    if (diary)
        text += QByteArray::number(diary->size) + ' ' + diary->digest.toHex();
    else
        text += '-';
    return text + '\n';
}

std::optional<KeptDescription> KeptDescription::parse(QByteArrayView text)
{
    KeptDescription description;
    bool hasFolder = false;
    bool hasDiary = false;
    for (const QByteArray& line : text.toByteArray().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2 && words[0] == FolderKey) {
            description.folder = QByteArray::fromPercentEncoding(words[1]);
            hasFolder = !description.folder.isEmpty();
        } else if (words.size() == 2 && words[0] == DiaryKey && words[1] == "-") {
            hasDiary = true;
        } else if (words.size() == 3 && words[0] == DiaryKey) {
            bool isNumber = false;
            const qint64 size = words[1].toLongLong(&isNumber);
            description.diary = FileContent{size, QByteArray::fromHex(words[2])};
            hasDiary = isNumber && size >= 0 && !description.diary->digest.isEmpty();
        }
    }
    if (!hasFolder || !hasDiary)
        return std::nullopt;
    return description;
}

iovec pieceOf(const QByteArray& bytes)
{
    return {const_cast<char*>(bytes.constData()), std::size_t(bytes.size())};
}

void writeAll(int fd, std::vector<iovec> pieces)
{
    auto next = pieces.begin();
    while (next != pieces.end()) {
        const auto count = int(std::min<std::ptrdiff_t>(pieces.end() - next, IOV_MAX));
        ssize_t written = retried([&] { return ::writev(fd, &*next, count); });
        if (written < 0)
            throwFileError(errno);
        for (; next != pieces.end() && written >= ssize_t(next->iov_len); ++next)
            written -= ssize_t(next->iov_len);
        if (written > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + written;
            next->iov_len -= std::size_t(written);
        }
    }
}

QByteArray KeptSet::namePrefix(const QByteArray& folder)
{
    // 128 bits of the digest tell folders apart; the description names the folder exactly.
    return QCryptographicHash::hash(folder, QCryptographicHash::Sha256).first(16).toHex() + '-';
}

KeptSet::KeptSet(std::shared_ptr<StateFolder> state, QByteArray name, int folderFd)
    : state(std::move(state)), name(std::move(name)), folder(folderFd)
{}

KeptSet::~KeptSet() = default;

std::unique_ptr<KeptSet> KeptSet::make(std::shared_ptr<StateFolder> state,
                                       const KeptDescription& description,
                                       const ContentWriter& persons)
{
    std::unique_ptr<KeptSet> set = makeFolder(std::move(state), namePrefix(description.folder));
    try {
        // The persons first, the description last: a set is offered only with both.
        set->writeFile(KeptPersonsFile, persons, false);
        const QByteArray text = description.text();
        set->writeFile(DescriptionFile, writerOf(text), false);
        syncFile(set->folder.get());
        syncFile(set->state->fd());
    } catch (...) {
        set->remove();
        throw;
    }
    return set;
}

// A new empty set folder, held.
std::unique_ptr<KeptSet> KeptSet::makeFolder(std::shared_ptr<StateFolder> state,
                                             const QByteArray& prefix)
{
    constexpr int Attempts = 100;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const QByteArray name =
            prefix + QByteArray::number(QRandomGenerator::system()->generate(), 16);
        if (retried([&] { return ::mkdirat(state->fd(), name.constData(), 0700); }) != 0) {
            if (errno == EEXIST)
                continue;
            throwFileError(errno);
        }
        const int fd = retried([&] {
            return ::openat(state->fd(), name.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        if (fd < 0 || retried([fd] { return ::fchmod(fd, 0700); }) != 0 ||
            retried([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            // Another program's start took the new folder for a left one and holds it: it
            // removes it, as it is empty.
            if (error == EWOULDBLOCK)
                continue;
            ::unlinkat(state->fd(), name.constData(), AT_REMOVEDIR);
            throwFileError(error);
        }
        std::unique_ptr<KeptSet> set(new KeptSet(std::move(state), name, fd));
        const std::optional<bool> atName = set->atName();
        if (atName == true)
            return set;
        if (!atName) {
            const int error = errno;
            set->remove();
            throwFileError(error);
        }
        state = set->state; // removed meanwhile
    }
    throwFileError(EEXIST);
}

std::unique_ptr<KeptSet> KeptSet::take(std::shared_ptr<StateFolder> state, const QByteArray& name)
{
    struct stat named = {};
    if (::fstatat(state->fd(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(named.st_mode) || !isUsersOwn(named))
        return nullptr;
    const int fd =
        ::openat(state->fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<KeptSet> set(new KeptSet(std::move(state), name, fd));
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0 || !sameFile(opened, named) ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0 || set->atName() != true)
        return nullptr; // a running program's, or no longer at the name
    return set;
}

bool KeptSet::stillAtName() const
{
    const std::optional<bool> answer = atName();
    if (!answer)
        throwFileError(errno);
    return *answer;
}

// Moved only by a definite answer: the held folder removed, or nothing or another file at the
// name. A look that fails says nothing (none, errno set).
std::optional<bool> KeptSet::atName() const
{
    struct stat held = {};
    if (retried([&] { return ::fstat(folder.get(), &held); }) != 0)
        return std::nullopt;
    if (held.st_nlink == 0)
        return false;
    struct stat named = {};
    if (retried([&] {
            return ::fstatat(state->fd(), name.constData(), &named, AT_SYMLINK_NOFOLLOW);
        }) != 0) {
        if (errno == ENOENT)
            return false;
        return std::nullopt;
    }
    return sameFile(held, named);
}

// The new content goes into the file beside ("<name>.new"), which the last write left there
// holding the content before: written over from its start and then cut to its new size, never
// cut first, so that writing it again frees no blocks while "Pridaj" waits (a table grows).
// Once synced, it is exchanged with the file at the name, which stays beside for the next
// write; where there is none at the name or the file system cannot exchange, it is renamed.
void KeptSet::writeFile(const char* fileName, const ContentWriter& content, bool syncAfter)
{
    const QByteArray temp = QByteArray(fileName) + ".new";
    Descriptor fd(openBeside(temp));
    try {
        content(fd.get());
        cutAtPosition(fd.get());
        syncFile(fd.get());
        fd.close();
        const auto exchange = [&] {
            return ::renameat2(folder.get(), temp.constData(), folder.get(), fileName,
                               RENAME_EXCHANGE);
        };
        const auto rename = [&] {
            return ::renameat(folder.get(), temp.constData(), folder.get(), fileName);
        };
        if (retried(exchange) != 0 && retried(rename) != 0)
            throwFileError(errno);
    } catch (...) {
        ::unlinkat(folder.get(), temp.constData(), 0);
        throw;
    }
    if (syncAfter)
        syncFile(folder.get());
}

// The file beside, open for writing from its start: the one there when it is a regular file of
// the user's own with no other link, otherwise a new one. Where the one there cannot be opened,
// the open's error.
int KeptSet::openBeside(const QByteArray& temp) const
{
    const auto open = [&](int flags) {
        return retried([&] {
            return ::openat(folder.get(), temp.constData(),
                            flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
    };
    Descriptor fd(open(0));
    if (!fd.isOpen() && errno != ENOENT)
        throwFileError(errno);
    struct stat status = {};
    if (fd.isOpen() && (retried([&] { return ::fstat(fd.get(), &status); }) != 0 ||
                        !S_ISREG(status.st_mode) || !isUsersOwn(status) || status.st_nlink != 1)) {
        fd.reset();
        ::unlinkat(folder.get(), temp.constData(), 0);
    }
    if (!fd.isOpen())
        fd.reset(open(O_CREAT | O_EXCL));
    if (!fd.isOpen() || retried([&] { return ::fchmod(fd.get(), 0600); }) != 0)
        throwFileError(errno);
    return fd.release();
}

void KeptSet::writePersons(const ContentWriter& persons)
{
    writeFile(KeptPersonsFile, persons, true);
}

void KeptSet::writeDescription(const KeptDescription& description)
{
    const QByteArray text = description.text();
    writeFile(DescriptionFile, writerOf(text), true);
}

std::optional<KeptDescription> KeptSet::readDescription() const
{
    struct stat status = {};
    const Descriptor fd(openOwnFile(folder.get(), DescriptionFile, status));
    if (!fd.isOpen() || status.st_size > MaxDescription)
        return std::nullopt;
    QByteArray text(qsizetype(status.st_size), Qt::Uninitialized);
    if (::pread(fd.get(), text.data(), std::size_t(text.size()), 0) != text.size())
        return std::nullopt;
    return KeptDescription::parse(text);
}

int KeptSet::openPersons(struct stat& status) const
{
    return openOwnFile(folder.get(), KeptPersonsFile, status);
}

bool KeptSet::holdsNoPersonsFile() const
{
    struct stat status = {};
    return ::fstatat(folder.get(), KeptPersonsFile, &status, AT_SYMLINK_NOFOLLOW) != 0 &&
           errno == ENOENT;
}

void KeptSet::remove()
{
    for (const char* file : {"diar.txt", "diar.txt.new", "popis", "popis.new"}) {
        struct stat status = {};
        if (::fstatat(folder.get(), file, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
            ::unlinkat(folder.get(), file, 0);
    }
    if (atName() == true)
        ::unlinkat(state->fd(), name.constData(), AT_REMOVEDIR);
    folder.reset();
}
