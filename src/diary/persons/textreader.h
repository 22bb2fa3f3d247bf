#pragma once

#include "files/buffersize.h"
#include "files/filecontent.h"

#include <QByteArray>
#include <cstdint>

class QIODevice;

// Reads the diary file's text the forgiving way: a line ends at LF, CR LF or a lone CR, and
// the first 1A byte ends the file. Streams the device through one fixed buffer.
class TextReader
{
public:
    // Throws FileError "File too large" as soon as the bytes read before the end mark are more
    // than a load takes (requireLoadableSize()), whatever size the file claims: it may grow, or
    // stream.
    explicit TextReader(QIODevice& device);

    // True at the end of the data or when a 1A byte is next.
    bool atEnd();
    // Reads the rest of the current line, without its line end, into line (empty at the end),
    // reusing the memory line holds: a long line goes from the device straight into it.
    void readLine(QByteArray& line);
    // Steps past one line end (CR, LF or CR LF), if one is next.
    void skipLineEnd();
    // Steps past the rest of the current line and its line end.
    void skipRestOfLine();
    // Skips every byte up to 20 (hex), line ends included, and converts the run of bytes that
    // follows (at most 255 of them). Gives 0 when nothing is left; throws FileNumberError
    // when the run is not an integer.
    std::int32_t readInteger();

    // Every byte read from the device so far: those after the end mark too that the last read
    // took with it (at most one buffer's worth), but none read for their sake.
    const ContentDigest& bytesRead() const { return digest; }
    // Whether a read found the device's end.
    bool deviceEnded() const { return phase == Phase::AtDeviceEnd; }

private:
    // Where the reading stands: more bytes may come; stopped at the end mark; or at the device's
    // end. No read follows either end, and none follows the read that brought the mark: the
    // reading stops at the mark before its buffer runs out.
    enum class Phase { Reading, AtMark, AtDeviceEnd };
    bool ended() const { return phase == Phase::AtMark || phase == Phase::AtDeviceEnd; }

    // The next byte, or -1 at the end.
    int peek();
    bool refill();
    // Up to most bytes of the device; 0 at its end. Throws FileError when it cannot be read.
    qsizetype readDevice(char* into, qsizetype most);
    void countRead(QByteArrayView bytes);
    // The bytes from the read position up to the first one for which stop() is true (or the
    // buffer's end), consumed; stops before a 1A byte too.
    template <typename Stop> QByteArrayView takeUntil(Stop stop);
    // takeUntil() a line end, with memchr(): names may be long lines.
    QByteArrayView takeLinePart();
    // Where the next byte c stands in the buffer (or filled); searches again only once the read
    // position has passed the hit it found last.
    qsizetype nextOf(char c, qsizetype& found);
    // Reads the next bytes of the device into the spare memory at the end of line, up to a line
    // end or 1A byte, which stays in the buffer with what follows it. True when the line goes
    // on past what was read.
    bool continueLine(QByteArray& line);

    QIODevice& device;
    QByteArray buffer;
    qsizetype position = 0;
    qsizetype filled = 0;
    Phase phase = Phase::Reading;
    // Cached results of nextOf(), -1 when not searched since the last refill.
    qsizetype nextLf = -1;
    qsizetype nextCr = -1;
    qsizetype nextMark = -1;
    qint64 readBeforeMark = 0;
    ContentDigest digest;
};
