#include "files/inplacefile.h"

#include "files/systemerror.h"
#include "persons/errors.h"

#include <QByteArray>
#include <algorithm>
#include <limits>
#include <memory>

namespace {

void requireWithinSizeLimit(qint64 size)
{
    const std::optional<std::int64_t> limit = os::largestFile();
    if (limit && size > *limit)
        throwFileError({os::Failure::TooLarge, 0});
}

class InPlace
{
public:
    InPlace(LockedFile& target, const Content& content)
        : target(target), content(content), file(target.file()), oldSize(target.locked().size),
          grownTo(oldSize), look(target.locked())
    {}
    InPlace(const InPlace&) = delete;
    InPlace& operator=(const InPlace&) = delete;
    // Without the end of write(): the file gets back what it can (see the header).
    ~InPlace() { undo(); }

    FileStamp write();

private:
    // Where the save is (see the header's steps).
    enum class Phase {
        Untouched, // nothing of the file changed yet
        Changed,   // reserved or written, not yet holding the whole new content
        Whole,     // the file holds the whole new content
        Done,      // saved and closed
    };

    void prepare();
    bool reserve();
    qint64 writePart(qint64 begin, qint64 end);
    void cutToSize(qint64 length);
    void cut(qint64 length);
    void finish(qint64 length);
    void readBack();
    void lookAfterOwnChange(qint64 size);
    void requireAsLooked() const;
    FileStamp saved() const;
    void undo() noexcept;

    LockedFile& target;
    const Content& content;
    const os::FileHandle& file;
    qint64 oldSize;
    qint64 grownTo; // the size the save's own changes left the file
    os::Stamp look;
    std::unique_ptr<os::KeptOnWrite> privileges;
    Phase phase = Phase::Untouched;
};

FileStamp InPlace::write()
{
    // 1. Prepare.
    prepare();
    // 2. Overwrite.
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
    // 3. Cut.
    cutToSize(length);
    // 4. Finish.
    afterContentAtName([this] { return saved(); }, [&] { finish(length); });
    phase = Phase::Done;
    return FileStamp::of(look);
}

// Everything before the first byte of the old content is overwritten.
void InPlace::prepare()
{
    requireWithinSizeLimit(content.size); // in case the file system's reserve does not check it
    privileges = checked(os::keptOnWrite(file, target.locked()));
    target.requireUnchangedAtName();
    phase = Phase::Changed;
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
    const os::Error reserved = os::reserve(file, content.size);
    if (reserved.failure == os::Failure::NotSupported)
        return false;
    check(reserved);
    return true;
}

// Writes the content's bytes in [begin, end) at their places; gives the content's length.
qint64 InPlace::writePart(qint64 begin, qint64 end)
{
    return passContent(content, begin, end, [this](QByteArrayView piece, qint64 at) {
        check(os::writeAt(file, piece, at));
        grownTo = std::max(grownTo, at + piece.size());
    });
}

// Where the file grew, its last write made it whole, and a failed cut is a late failure; else
// the cut makes it whole.
void InPlace::cutToSize(qint64 length)
{
    if (grownTo == length) {
        phase = Phase::Whole;
        afterContentAtName([this] { return saved(); }, [&] { cut(length); });
    } else {
        cut(length);
        phase = Phase::Whole;
    }
    grownTo = length;
}

void InPlace::cut(qint64 length)
{
    check(os::setSize(file, length));
}

// Once the file holds the new content: the look after the cut, the privileges given back, the
// sync and the checks that the file is still the save's.
void InPlace::finish(qint64 length)
{
    lookAfterOwnChange(length);
    check(privileges->giveBack(file, look, true));
    lookAfterOwnChange(length);
    check(os::syncFile(file));
    requireAsLooked();
    target.requireAtName();
    readBack(); // the last check: a change after its look, the times can hide, the bytes not
    target.close();
}

// Where the file can be read, its bytes must be the content.
void InPlace::readBack()
{
    const os::Result<os::FileHandle> reading = os::reopenForReading(file);
    if (reading.error)
        return;
    QByteArray bytes;
    passContent(content, [&](QByteArrayView piece, qint64 at) {
        bytes.resize(piece.size());
        const std::int64_t read =
            checked(os::readAt(reading.value, bytes.data(), piece.size(), at));
        if (read != piece.size() || QByteArrayView(bytes) != piece)
            throw FileChangedError();
    });
}

// After a change of the save's own: the file must be the same file, of the size the change
// leaves it; its times, set by the change, are taken as the save's.
void InPlace::lookAfterOwnChange(qint64 size)
{
    const os::Stamp now = checked(os::stampOf(file));
    if (!sameFile(FileStamp::of(now), target.lockedStamp()) || now.size != size)
        throw FileChangedError();
    look = now;
}

// Nobody changed the file since the save last looked at it.
void InPlace::requireAsLooked() const
{
    if (!(FileStamp::of(checked(os::stampOf(file))) == FileStamp::of(look)))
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
    if (phase == Phase::Untouched || phase == Phase::Done)
        return;
    if (phase == Phase::Changed) {
        const os::Result<os::Stamp> now = os::stampOf(file);
        if (!now.error && now.value.size == grownTo) {
            [[maybe_unused]] const os::Error cutBack = os::setSize(file, oldSize);
        }
    }
    const os::Result<os::Stamp> now = os::stampOf(file);
    [[maybe_unused]] const os::Error givenBack =
        privileges->giveBack(file, now.error ? look : now.value, false);
}

} // namespace

FileStamp replaceInPlace(LockedFile& target, const Content& content)
{
    InPlace way(target, content);
    return way.write();
}
