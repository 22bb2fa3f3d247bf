#include "files/inplacefile.h"

#include "files/fileprivileges.h"

#include <QByteArray>
#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void requireWithinSizeLimit(qint64 size)
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        rlim_t(size) > limit.rlim_cur)
        throwFileError(EFBIG);
}

class InPlace
{
public:
    InPlace(LockedFile& target, const Content& content)
        : target(target), content(content), fd(target.fd()), oldSize(target.locked().st_size),
          grownTo(oldSize), look(target.locked())
    {}
    InPlace(const InPlace&) = delete;
    InPlace& operator=(const InPlace&) = delete;
    // Without the end of write(): the file gets back what it can (see the header).
    ~InPlace() { undo(); }

    FileStamp write();

private:
    void prepare();
    bool reserve();
    qint64 writePart(qint64 begin, qint64 end);
    void cutToSize(qint64 length);
    void finish(qint64 length);
    void readBack();
    void lookAfterOwnChange(qint64 size);
    void requireAsLooked() const;
    FileStamp saved() const;
    void undo() noexcept;

    LockedFile& target;
    const Content& content;
    int fd;
    qint64 oldSize;
    qint64 grownTo; // the size the save's own changes left the file
    struct stat look;
    std::optional<KeptPrivileges> privileges;
    bool changed = false; // reserved or written
    bool whole = false;   // the file holds the whole new content
    bool done = false;
};

FileStamp InPlace::write()
{
    prepare();
    const bool tailWritten = grownTo > oldSize;
    const qint64 length = writePart(0, tailWritten ? oldSize : std::numeric_limits<qint64>::max());
    // Nothing here may stop the save while the file holds a mix of old and new bytes.
    try {
        lookAfterOwnChange(grownTo);
    } catch (const FileChangedError&) {
        throw;
    } catch (const FileError&) {
        // Passed over: the looks after the cut report a file that cannot be looked at.
    }
    whole = grownTo == length;
    cutToSize(length);
    whole = true;
    afterContentAtName([this] { return saved(); }, [&] { finish(length); });
    done = true;
    return FileStamp::of(look);
}

// Everything before the first byte of the old content is overwritten.
void InPlace::prepare()
{
    requireWithinSizeLimit(content.size); // in case the file system's reserve does not check it
    privileges.emplace(fd, target.locked());
    target.requireUnchangedAtName();
    changed = true;
    const bool reserved = reserve();
    // Its times are the save's, even where the file system refused it.
    lookAfterOwnChange(oldSize);
    if (!reserved && content.size > oldSize) { // the part past the old size finds a full disk first
        writePart(oldSize, std::numeric_limits<qint64>::max());
        lookAfterOwnChange(grownTo);
    }
    target.requireAtName(); // not a byte into a file no name leads to
    requireAsLooked();
}

// Reserves the whole new size before a byte is written. The file keeps its size meanwhile, so
// that a crash leaves no run of zeros after the old content. False where the file system
// cannot reserve.
bool InPlace::reserve()
{
    if (content.size == 0)
        return true; // nothing to reserve, and the call refuses a zero length
    if (retried([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, content.size); }) == 0)
        return true;
    if (errno == EOPNOTSUPP)
        return false;
    throwFileError(errno);
}

// Writes the content's bytes in [begin, end) at their places; gives the content's length.
qint64 InPlace::writePart(qint64 begin, qint64 end)
{
    return passContent(content, begin, end, [this](QByteArrayView piece, qint64 at) {
        writeAllAt(fd, piece, at);
        grownTo = std::max(grownTo, at + piece.size());
    });
}

// Where the file held the whole new content already (it grew), a failed cut is a late one.
void InPlace::cutToSize(qint64 length)
{
    const auto cut = [&] {
        if (retried([&] { return ::ftruncate(fd, length); }) != 0)
            throwFileError(errno);
    };
    if (grownTo == length)
        afterContentAtName([this] { return saved(); }, cut);
    else
        cut();
    grownTo = length;
}

// Once the file holds the new content: the look after the cut, the privileges given back, the
// sync and the checks that the file is still the save's.
void InPlace::finish(qint64 length)
{
    lookAfterOwnChange(length);
    privileges->giveBack(fd, look, KeptPrivileges::Failures::Reported);
    lookAfterOwnChange(length);
    syncFile(fd);
    requireAsLooked();
    target.requireAtName();
    readBack(); // the last check: a change after its look, the times can hide, the bytes not
    target.close();
}

// Where the file can be read, its bytes must be the content.
void InPlace::readBack()
{
    const Descriptor reading(reopenForReading(fd));
    if (!reading.isOpen())
        return;
    QByteArray bytes;
    passContent(content, [&](QByteArrayView piece, qint64 at) {
        bytes.resize(piece.size());
        if (readAt(reading.get(), bytes.data(), piece.size(), at) != piece.size() ||
            QByteArrayView(bytes) != piece)
            throw FileChangedError();
    });
}

// After a change of the save's own: the file must be the same file, of the size the change
// leaves it; its times, set by the change, are taken as the save's.
void InPlace::lookAfterOwnChange(qint64 size)
{
    const struct stat now = statOf(fd);
    if (!sameFile(FileStamp::of(now), FileStamp::of(target.locked())) || now.st_size != size)
        throw FileChangedError();
    look = now;
}

// Nobody changed the file since the save last looked at it.
void InPlace::requireAsLooked() const
{
    if (!(FileStamp::of(statOf(fd)) == FileStamp::of(look)))
        throw FileChangedError();
}

FileStamp InPlace::saved() const
{
    FileStamp stamp = FileStamp::of(look);
    stamp.size = grownTo;
    return stamp;
}

// Cuts off what was reserved or written past the old size while the file does not hold the
// whole new content and has the size the save's writes left it, and gives the privileges back.
// Nothing more can be reported here.
void InPlace::undo() noexcept
{
    if (done || !changed)
        return;
    struct stat now = {};
    if (!whole && retried([&] { return ::fstat(fd, &now); }) == 0 && now.st_size == grownTo) {
        [[maybe_unused]] const int cut = retried([&] { return ::ftruncate(fd, oldSize); });
    }
    if (retried([&] { return ::fstat(fd, &now); }) != 0)
        now = look;
    try {
        privileges->giveBack(fd, now, KeptPrivileges::Failures::PassedOver);
    } catch (...) {
    }
}

} // namespace

FileStamp replaceInPlace(LockedFile& target, const Content& content)
{
    InPlace way(target, content);
    return way.write();
}
