#include "replacingfile.h"

#include "errors.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

void throwFileError(int err)
{
    switch (err) {
    case ENOENT:
        throw FileError("File not found");
    case EACCES:
    case EPERM:
    case EWOULDBLOCK:
        throw FileError("Access denied");
    case ENOSPC:
    case EDQUOT:
        throw FileError("Disk Full");
    case EFBIG:
        throw FileError("File too large");
    default:
        throw FileError(std::strerror(err));
    }
}

namespace {

// The one place that tells a regular file from the rest.
void requireRegularFile(mode_t mode)
{
    if (S_ISREG(mode))
        return;
    if (S_ISDIR(mode))
        throwFileError(EISDIR);
    if (S_ISFIFO(mode))
        throw FileError("Is a named pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        throw FileError("Is a device");
    if (S_ISSOCK(mode))
        throw FileError("Is a socket");
    throw FileError("Not a regular file");
}

struct stat statOf(int fd)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        throwFileError(errno);
    return status;
}

// Opens an existing file by its name without waiting on a pipe or a device, and makes sure it
// is a regular file. Gives -1 when there is no such file.
int openRegularFileByName(const QByteArray& path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return -1;
        throwFileError(errno);
    }
    Descriptor opened(fd);
    requireRegularFile(statOf(fd).st_mode);
    return opened.release();
}

// Opens an existing regular file; gives -1 when there is no such file. The name is looked up
// without opening what it leads to, and only a regular file found there is opened, through
// the descriptor of the lookup: no pipe or device is opened even when another program swaps
// one in meanwhile. Without /proc the file is opened by its name instead.
int openRegularFile(const QByteArray& path, int flags)
{
    const Descriptor found(::open(path.constData(), O_PATH | O_CLOEXEC));
    if (!found.isOpen()) {
        if (errno == ENOENT)
            return -1;
        throwFileError(errno);
    }
    requireRegularFile(statOf(found.get()).st_mode);
    const QByteArray same = "/proc/self/fd/" + QByteArray::number(found.get());
    const int fd = ::open(same.constData(), flags | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
        return openRegularFileByName(path, flags);
    throwFileError(errno);
}

// The one place that takes the locks. Both kinds, not waiting, on the same open file
// description; closing it releases both. A reader's are shared, a writer's exclusive; a
// shared flock is also what file systems that emulate flock with record locks (NFS) can give
// a descriptor open only for reading.
void lockWhole(int fd, bool forWriting)
{
    if (::flock(fd, (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        throwFileError(errno);
    struct flock lock = {};
    lock.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file, however it grows
    lock.l_type = forWriting ? F_WRLCK : F_RDLCK;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0)
        throwFileError(errno); // EAGAIN or EACCES: held elsewhere
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// The path of the file a name leads to: symbolic links followed one by one, so that a link to
// a missing file gives the path where the file is to be created. Anything there but a regular
// file is refused before it is opened: opening a pipe or a device may block or act on it.
QByteArray fileBehindLinks(QByteArray path)
{
    constexpr int MaxLinks = 40; // as the kernel allows
    for (int links = 0;; ++links) {
        struct stat status = {};
        if (::lstat(path.constData(), &status) != 0) {
            if (errno == ENOENT)
                return path;
            throwFileError(errno);
        }
        if (!S_ISLNK(status.st_mode)) {
            requireRegularFile(status.st_mode);
            return path;
        }
        if (links == MaxLinks)
            throwFileError(ELOOP);
        QByteArray target(qsizetype(status.st_size) + 1, Qt::Uninitialized);
        const ssize_t length =
            ::readlink(path.constData(), target.data(), std::size_t(target.size()));
        if (length < 0)
            throwFileError(errno);
        target.truncate(length);
        path = target.startsWith('/') ? target : folderOf(path) + '/' + target;
    }
}

// Whether the path, its last link followed or not, leads to the file opened.
bool isFileAt(const QByteArray& path, const struct stat& opened, bool followLink)
{
    struct stat status = {};
    const int found =
        followLink ? ::stat(path.constData(), &status) : ::lstat(path.constData(), &status);
    return found == 0 && status.st_dev == opened.st_dev && status.st_ino == opened.st_ino;
}

// Whether the folder lets a file in it be renamed or removed: an append-only or immutable one
// does not. Where its flags cannot be read, or its file system does not report them, it is
// taken not to: a hidden file made there might have to stay.
bool folderLetsFilesGo(const QByteArray& folder)
{
    constexpr quint64 Keeping = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    struct statx status = {};
    if (::statx(AT_FDCWD, folder.constData(), 0, STATX_TYPE, &status) != 0 ||
        (status.stx_attributes_mask & Keeping) != Keeping)
        return false;
    return (status.stx_attributes & Keeping) == 0;
}

QByteArray fileNameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// The names of the file's extended attributes; false when they cannot be read.
bool attributeNames(int fd, std::vector<QByteArray>& names)
{
    names.clear();
    ssize_t length = ::flistxattr(fd, nullptr, 0);
    if (length < 0)
        return errno == ENOTSUP; // a file system without them
    QByteArray list(length, Qt::Uninitialized);
    length = ::flistxattr(fd, list.data(), std::size_t(list.size()));
    if (length < 0)
        return false;
    list.truncate(length);
    for (const QByteArray& name : list.split('\0')) {
        if (!name.isEmpty())
            names.push_back(name);
    }
    return true;
}

bool copyAttribute(int from, int to, const QByteArray& name)
{
    const ssize_t length = ::fgetxattr(from, name.constData(), nullptr, 0);
    if (length < 0)
        return false;
    QByteArray value(length, Qt::Uninitialized);
    const ssize_t read = ::fgetxattr(from, name.constData(), value.data(), std::size_t(length));
    return read == length &&
           ::fsetxattr(to, name.constData(), value.constData(), std::size_t(length), 0) == 0;
}

// Makes the extended attributes of to those of from, ACLs included; false when any cannot be
// read, set or removed.
bool copyAttributes(int from, int to)
{
    std::vector<QByteArray> wanted;
    std::vector<QByteArray> present;
    if (!attributeNames(from, wanted) || !attributeNames(to, present))
        return false;
    for (const QByteArray& name : present) {
        // Inherited from the folder, such as a default ACL, but not the old file's.
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
            ::fremovexattr(to, name.constData()) != 0)
            return false;
    }
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const QByteArray& name) { return copyAttribute(from, to, name); });
}

constexpr mode_t PermissionBits = 07777;
constexpr const char* Capability = "security.capability";

// The file's capability; empty when it has none. Throws when it cannot be read.
QByteArray capabilityOf(int fd)
{
    for (;;) {
        const ssize_t length = ::fgetxattr(fd, Capability, nullptr, 0);
        if (length < 0 && (errno == ENODATA || errno == ENOTSUP))
            return {};
        if (length < 0)
            throwFileError(errno);
        QByteArray value(length, Qt::Uninitialized);
        const ssize_t read = ::fgetxattr(fd, Capability, value.data(), std::size_t(length));
        if (read >= 0)
            return value.first(read);
        if (errno != ERANGE) // ERANGE: it grew meanwhile
            throwFileError(errno);
    }
}

// Whether the process holds the capability (CAP_FOWNER, CAP_SETFCAP, ...) in its effective set.
bool holdsCapability(int capability)
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[capability / 32].effective & (1U << (capability % 32))) != 0;
}

// Whether a failure to give a privilege back is the documented one: the process may not give
// it (set-id bits of a file it does not own, a capability without CAP_SETFCAP).
bool mayNotGive(int err, bool allowed)
{
    return err == EPERM && !allowed;
}

// Reports that a hidden file could not be removed and stays: the message names it.
[[noreturn]] void throwLeftBeside(const QByteArray& path, int err)
{
    throw FileError(
        QStringLiteral("Could not remove %1: %2")
            .arg(QFile::decodeName(fileNameOf(path)), QString::fromLocal8Bit(std::strerror(err))));
}

// The file opened once more, for reading; -1 where the process may not read it.
int reopenForReading(int fd)
{
    const QByteArray same = "/proc/self/fd/" + QByteArray::number(fd);
    return ::open(same.constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

// Whether the two are the same file with the same content, as far as the system tells: the
// change time is left out, as a rename changes it.
bool sameFileAndContent(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A write past the file size limit must fail with EFBIG, not end the program.
void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

void requireWithinSizeLimit(qint64 size)
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        rlim_t(size) > limit.rlim_cur)
        throwFileError(EFBIG);
}

// The content of the open file, read through a descriptor of its own, or none when the file
// cannot be opened for reading or read. Reads no more than size bytes and one more: a file of
// another size differs anyway.
std::optional<FileContent> contentOf(int fd, qint64 size)
{
    const Descriptor reading(reopenForReading(fd));
    if (!reading.isOpen())
        return std::nullopt;
    ContentDigest digest;
    QByteArray piece(qsizetype{64} * 1024, Qt::Uninitialized);
    for (qint64 at = 0; at <= size;) {
        const ssize_t count = ::pread(reading.get(), piece.data(), std::size_t(piece.size()), at);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        digest.write(QByteArrayView(piece.constData(), count));
        at += count;
    }
    return digest.result();
}

void syncFolder(const QByteArray& folder)
{
    // A folder that cannot be opened for reading cannot be synced this way; the rename stands.
    const Descriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isOpen() && ::fsync(fd.get()) != 0 && errno != EINVAL)
        throwFileError(errno);
}

// Writes all of bytes at offset at.
void writeAll(int fd, QByteArrayView bytes, qint64 at)
{
    const char* data = bytes.data();
    for (const qint64 end = at + bytes.size(); at < end;) {
        const ssize_t count = ::pwrite(fd, data, std::size_t(end - at), at);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            throwFileError(count < 0 ? errno : EIO);
        data += count;
        at += count;
    }
}

} // namespace

void Descriptor::reset(int newFd)
{
    if (fd >= 0)
        ::close(fd);
    fd = newFd;
}

int Descriptor::release()
{
    const int released = fd;
    fd = -1;
    return released;
}

void Descriptor::close()
{
    const int closing = fd;
    fd = -1;
    if (closing >= 0 && ::close(closing) != 0 && errno != EINTR)
        throwFileError(errno);
}

bool regularFileExists(const QString& path)
{
    return currentStamp(path).has_value();
}

FileStamp FileStamp::of(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool operator==(const FileStamp& a, const FileStamp& b)
{
    const auto same = [](const timespec& x, const timespec& y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           same(a.modified, b.modified) && same(a.changed, b.changed);
}

std::optional<FileStamp> currentStamp(const QString& path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throwFileError(errno);
    }
    if (S_ISDIR(status.st_mode))
        return std::nullopt;
    requireRegularFile(status.st_mode);
    return FileStamp::of(status);
}

ExpectedFile ExpectedFile::holdingNoOtherDiary(const std::optional<FileOrigin>& origin)
{
    ExpectedFile expected{false, origin ? std::optional(origin->stamp) : std::nullopt};
    expected.orNoOtherDiary = true;
    expected.content = origin ? origin->content : std::nullopt;
    return expected;
}

bool ExpectedFile::matches(const std::optional<FileStamp>& found, int fd) const
{
    if (anyFile || found == stamp)
        return true;
    if (!orNoOtherDiary)
        return false;
    if (!found || found->size == 0)
        return true;
    // The size first: the bytes are read only where they may be the same.
    return content && found->size == content->size && fd >= 0 &&
           contentOf(fd, content->size) == content;
}

void ExpectedFile::refuse() const
{
    if (orNoOtherDiary)
        throw AnotherDiaryError();
    throw FileChangedError();
}

ReplacingWriter::ReplacingWriter(const QString& path, qint64 size, ExpectedFile expected)
    : name(QFile::encodeName(path)), expected(std::move(expected)), size(size)
{
    ignoreFileSizeSignal();
    targetPath = fileBehindLinks(name);
    // Opened by its name: the system follows the links itself, with the protections it applies
    // to links in shared folders.
    target.reset(openRegularFile(name, O_WRONLY));
    // A folder that keeps every name it holds would keep a hidden file too.
    const bool beside = folderLetsFilesGo(folderOf(targetPath));
    if (!target.isOpen()) {
        if (!this->expected.matches(std::nullopt))
            this->expected.refuse();
        // A new file: created as a plain create would make it (umask, the folder's ACL).
        if (beside)
            createBeside(0666);
        else
            createAtName();
    } else {
        lockWhole(target.get(), true);
        locked = statOf(target.get());
        if (!this->expected.matches(FileStamp::of(locked), target.get()))
            this->expected.refuse();
        requireLockedFileAtName();
        oldSize = locked.st_size;
        // A rename would leave the other hard links with the old content.
        if (beside && locked.st_nlink == 1 && createBeside(0600) && !giveOwnerOf(locked))
            temp.remove();
    }
    if (temp.exists()) {
        output = temp.descriptor.get();
        windowEnd = std::numeric_limits<qint64>::max();
        reserve(); // where the file system cannot reserve, the write finds a full disk
    } else {
        startInPlace();
    }
    buffer.reserve(BufferSize);
}

ReplacingWriter::~ReplacingWriter()
{
    if (!committed)
        undoInPlace();
}

void FileBeside::discard()
{
    if (!exists())
        return;
    descriptor.reset();
    ::unlink(path.constData());
    path.clear();
}

void FileBeside::remove()
{
    if (!exists())
        return;
    descriptor.reset();
    const QByteArray removing = path;
    path.clear();
    if (::unlink(removing.constData()) != 0 && errno != ENOENT)
        throwLeftBeside(removing, errno);
}

// Creates the new file in the target's folder under a name of its own. False when the folder
// refuses it while there is an old file to write into instead; throws for any other failure.
bool ReplacingWriter::createBeside(mode_t mode)
{
    // The name is kept short enough for any file system; the random part makes it unique.
    const QByteArray stem = folderOf(targetPath) + "/." + fileNameOf(targetPath).left(200) + '.';
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path =
            stem + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd =
            ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            temp.path = path;
            temp.descriptor.reset(fd);
            return true;
        }
        const int err = errno;
        if (err == EEXIST)
            continue;
        // No right, no free inode or quota, a folder mounted read-only over a writable file.
        if (target.isOpen() &&
            (err == EACCES || err == EPERM || err == ENOSPC || err == EDQUOT || err == EROFS))
            return false;
        throwFileError(err);
    }
    throwFileError(EEXIST);
}

// In a folder that keeps every name: the new file is made at the name and written there.
void ReplacingWriter::createAtName()
{
    const int fd =
        ::open(targetPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            throw FileChangedError(); // another program made it since the name was looked up
        throwFileError(errno);
    }
    target.reset(fd);
    lockWhole(fd, true);
    locked = statOf(fd);
}

// The owner and group come first, before a byte is written, so that nobody else may read the
// new file meanwhile. False when they could not be given.
bool ReplacingWriter::giveOwnerOf(const struct stat& old)
{
    const int fd = temp.descriptor.get();
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
        return false;
    const struct stat now = statOf(fd);
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid;
}

// The extended attributes and then the mode, once the content is written: a write takes
// set-id bits and a file capability away, and an ACL sets group bits. False when any of them
// could not be given.
bool ReplacingWriter::giveModeAndAttributesOf(const struct stat& old)
{
    const int fd = temp.descriptor.get();
    if (!copyAttributes(target.get(), fd) || ::fchmod(fd, old.st_mode & PermissionBits) != 0)
        return false;
    return (statOf(fd).st_mode & PermissionBits) == (old.st_mode & PermissionBits);
}

// The name must still lead to the locked file.
void ReplacingWriter::requireLockedFileAtName() const
{
    if (!isFileAt(name, locked, true) || !isFileAt(targetPath, locked, false))
        throw FileChangedError();
}

// The target must be as it was at that look: another program's write that ignores the locks
// changes its size or times.
void ReplacingWriter::requireUnchangedSince(const struct stat& look) const
{
    if (!(FileStamp::of(statOf(target.get())) == FileStamp::of(look)))
        throw FileChangedError();
}

// Everything the in-place write needs is read and checked before the file is changed; from
// the reservation on, the file is compared with the writer's own last look at it.
void ReplacingWriter::startInPlace()
{
    output = target.get();
    requireWithinSizeLimit(size); // in case the file system's reserve does not check it
    capability = capabilityOf(output);
    requireLockedFileAtName();
    if (!expected.anyFile)
        requireUnchangedSince(locked);
    ownLook = statOf(output);
    nameChecked = false;
    oldContentKept = true;
    windowBegin = 0;
    windowEnd = std::numeric_limits<qint64>::max();
    changed = true;
    try { // in the constructor, whose failure runs no destructor
        tailFirst = !reserve() && size > oldSize;
        ownLook = statOf(output);
    } catch (...) {
        undoInPlace();
        throw;
    }
    if (tailFirst)
        windowBegin = oldSize;
}

// Reserves the whole new size before a byte is written: in place, so that a full disk fails
// while the old content is still whole. The file keeps its size meanwhile, so that a crash
// leaves no run of zeros after the old content. False where the file system cannot reserve.
bool ReplacingWriter::reserve()
{
    if (size == 0)
        return true; // nothing to reserve, and the call refuses a zero length
    int err = 0;
    do
        err = ::fallocate(output, FALLOC_FL_KEEP_SIZE, 0, size) == 0 ? 0 : errno;
    while (err == EINTR);
    if (err == 0)
        return true;
    if (err == EOPNOTSUPP)
        return false;
    throwFileError(err); // in place, undoInPlace() gives back what was reserved
}

void ReplacingWriter::write(QByteArrayView bytes)
{
    if (buffer.size() + bytes.size() > BufferSize)
        flushBuffer();
    if (bytes.size() >= BufferSize) {
        writeAt(bytes, position);
        position += bytes.size();
    } else {
        buffer += bytes;
    }
}

void ReplacingWriter::flushBuffer()
{
    writeAt(buffer, position);
    position += buffer.size();
    buffer.clear();
}

// Writes what of the bytes, which stand at offset in the content, lies in this giving's window.
void ReplacingWriter::writeAt(QByteArrayView bytes, qint64 offset)
{
    const qint64 begin = std::max(offset, windowBegin);
    const qint64 end = std::min(offset + bytes.size(), windowEnd);
    if (begin >= end)
        return;
    const QByteArrayView piece = bytes.sliced(begin - offset, end - begin);
    if (readingBack) {
        compareWithFile(piece, begin);
        return;
    }
    if (temp.exists()) {
        writeAll(output, piece, begin);
        return;
    }
    if (!nameChecked) {
        requireLockedFileAtName(); // not a byte into a file no name leads to
        nameChecked = true;
    }
    if (begin < oldSize)
        oldContentKept = false;
    changeInPlace([&] { writeAll(output, piece, begin); });
}

// One change of the file written in place: made only while the file is as the writer last
// left it, and looked at again after.
template <typename Change> void ReplacingWriter::changeInPlace(Change change)
{
    requireUnchangedSince(ownLook);
    change();
    ownLook = statOf(output);
}

// In place, the bytes read back must be the content given.
void ReplacingWriter::compareWithFile(QByteArrayView bytes, qint64 at)
{
    readBuffer.resize(bytes.size());
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t count = ::pread(readBack.get(), readBuffer.data() + done,
                                      std::size_t(bytes.size() - done), at + done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throwFileError(errno);
        if (count == 0)
            throw FileChangedError(); // cut by another program
        done += count;
    }
    if (QByteArrayView(readBuffer) != bytes)
        throw FileChangedError();
}

bool ReplacingWriter::wantsContentAgain()
{
    flushBuffer();
    const qint64 given = position;
    position = 0;
    if (readingBack) {
        readingBack = false;
        readBack.reset();
        ended = true;
        return false;
    }
    length = given;
    if (tailFirst) {
        tailFirst = false;
        windowBegin = 0;
        windowEnd = oldSize;
        if (oldSize > 0)
            return true; // then the part over the old content
    }
    ended = true;
    if (renamed)
        return false;
    if (!temp.exists()) {
        finishInPlace();
        readingBack = startReadingBack();
        ended = !readingBack;
        return readingBack;
    }
    if (::fsync(output) != 0)
        throwFileError(errno);
    if ((!target.isOpen() || giveModeAndAttributesOf(locked)) && renameOver()) {
        renamed = true;
        return false;
    }
    temp.remove();
    startInPlace();
    ended = false;
    return true;
}

// Cut to the content's size, the privileges given back and synced; then, where the file can be
// read, the content is given once more and compared with what the file holds.
void ReplacingWriter::finishInPlace()
{
    changeInPlace([&] {
        if (::ftruncate(output, length) != 0)
            throwFileError(errno);
    });
    oldContentKept = false;
    afterContentAtName([this] {
        givePrivilegesBack();
        if (::fsync(output) != 0)
            throwFileError(errno);
    });
}

// False where the file cannot be read back: it is then checked by its size and times alone.
bool ReplacingWriter::startReadingBack()
{
    if (length == 0)
        return false;
    readBack.reset(reopenForReading(output));
    windowBegin = 0;
    windowEnd = std::numeric_limits<qint64>::max();
    return readBack.isOpen();
}

// Puts the new file at the name, over the locked file only. False when the folder refuses
// the rename while there is an old file to write into instead.
bool ReplacingWriter::renameOver()
{
    const char* from = temp.path.constData();
    const char* to = targetPath.constData();
    if (!target.isOpen()) {
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                throw FileChangedError(); // another program made one meanwhile
            if (errno != EINVAL)
                throwFileError(errno);
            struct stat status = {}; // no such rename here: looked for, then renamed
            if (::lstat(to, &status) == 0 || errno != ENOENT)
                throw FileChangedError();
            if (::rename(from, to) != 0)
                throwFileError(errno);
        }
        temp.path.clear(); // it is the file now
        return true;
    }
    requireLockedFileAtName();
    if (!expected.anyFile)
        requireUnchangedSince(locked);
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
        requireLockedFileCameOut();
        return true;
    }
    int err = errno;
    if (err == ENOENT)
        throw FileChangedError(); // the old file went meanwhile
    if (err == EINVAL) {          // no exchange here: the check above, then a plain rename
        if (::rename(from, to) == 0) {
            temp.path.clear();
            return true;
        }
        err = errno;
    }
    if (err == EBUSY || err == EXDEV || err == EPERM)
        return false; // a mount point, a folder that keeps its names
    throwFileError(err);
}

// After the exchange the hidden name holds what was at the name: the locked file, unchanged,
// which is removed; or another file, which goes back to the name.
void ReplacingWriter::requireLockedFileCameOut()
{
    struct stat out = {};
    if (::lstat(temp.path.constData(), &out) == 0 && sameFileAndContent(out, locked)) {
        const QByteArray old = temp.path;
        temp.path.clear(); // the new file is at the name
        afterContentAtName([&old] {
            if (::unlink(old.constData()) != 0)
                throwLeftBeside(old, errno);
        });
        return;
    }
    if (::renameat2(AT_FDCWD, targetPath.constData(), AT_FDCWD, temp.path.constData(),
                    RENAME_EXCHANGE) != 0) {
        const int err = errno;
        temp.descriptor.reset();
        temp.path.clear(); // holds the other program's file: not to be removed
        throwFileError(err);
    }
    throw FileChangedError();
}

// The kernel takes set-id bits from a file written by a process that may not set them, and a
// file capability from any file written or cut; they are given back where the process may.
// Throws when one it may give back could not be.
void ReplacingWriter::givePrivilegesBack()
{
    const mode_t mode = locked.st_mode & PermissionBits;
    if ((ownLook.st_mode & PermissionBits) != mode) {
        const bool owner = ::geteuid() == locked.st_uid || holdsCapability(CAP_FOWNER);
        changeInPlace([&] {
            if (::fchmod(output, mode) != 0 && !mayNotGive(errno, owner))
                throwFileError(errno);
        });
    }
    if (!capability.isEmpty() && capabilityOf(output) != capability) {
        changeInPlace([&] {
            if (::fsetxattr(output, Capability, capability.constData(),
                            std::size_t(capability.size()), 0) != 0 &&
                !mayNotGive(errno, holdsCapability(CAP_SETFCAP)))
                throwFileError(errno);
        });
    }
}

// A save in place that fails leaves the file as it was where the writer can: the part past
// the old content (reserved, or written first) is cut off while the old content is whole, and
// the privileges the kernel took are given back. Nothing more can be reported here.
void ReplacingWriter::undoInPlace() noexcept
{
    if (!changed)
        return;
    changed = false;
    if (oldContentKept) {
        [[maybe_unused]] const int cut = ::ftruncate(output, oldSize);
    }
    struct stat now = {};
    if (::fstat(output, &now) == 0 &&
        (now.st_mode & PermissionBits) != (locked.st_mode & PermissionBits)) {
        [[maybe_unused]] const int given = ::fchmod(output, locked.st_mode & PermissionBits);
    }
    if (!capability.isEmpty()) {
        [[maybe_unused]] const int given = ::fsetxattr(output, Capability, capability.constData(),
                                                       std::size_t(capability.size()), 0);
    }
}

FileStamp ReplacingWriter::commit()
{
    if (!ended && wantsContentAgain())
        throw FileError("The content was not written whole");
    if (!renamed) {
        // Nobody changed it since the writer's last look, its read back included, and it is
        // still the file at the name.
        requireUnchangedSince(ownLook);
        if (!isFileAt(name, locked, true))
            throw FileChangedError();
        committed = true;
        afterContentAtName([this] { target.close(); });
        return FileStamp::of(ownLook);
    }
    const FileStamp saved = FileStamp::of(statOf(output));
    committed = true;
    afterContentAtName([this] {
        temp.descriptor.close();
        syncFolder(folderOf(targetPath));
    });
    return saved;
}

template <typename Step> void ReplacingWriter::afterContentAtName(Step step)
{
    // In place, the file is as the writer last looked at it; else the new file, looked at
    // before the step closes it. Unknown, the failure is reported without it.
    const bool inPlace = output == target.get();
    struct stat newFile = {};
    const bool known = inPlace || ::fstat(output, &newFile) == 0;
    try {
        step();
    } catch (const FileChangedError&) {
        throw; // not this save's content at the name
    } catch (const FileError& error) {
        if (!known)
            throw;
        throw SavedFileError(error.message(), FileStamp::of(inPlace ? ownLook : newFile));
    }
}

LockedReader::LockedReader(const QString& path)
{
    descriptor.reset(openRegularFile(QFile::encodeName(path), O_RDONLY));
    if (!descriptor.isOpen())
        throwFileError(ENOENT);
    lockWhole(descriptor.get(), false);
    openedStamp = FileStamp::of(statOf(descriptor.get()));
    if (!file.open(descriptor.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw FileError(file.errorString());
}
