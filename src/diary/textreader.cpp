/*
 * Splits a device's bytes into lines and integers, stopping for good at the end of the data or at
 * the first end mark. Reading goes through one buffer: peek() refills it once it is used up, and
 * the take functions return views into it that the next refill overwrites. A view also stops at
 * the buffer's end, so callers loop until an empty one, copying what they keep.
 */
#include "textreader.h"

#include "errors.h"
#include "integer.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>

namespace {

constexpr char EndOfFileMark = '\x1A';
constexpr qsizetype MaxNumberLength = 255;

bool isBlankOrControl(char c)
{
    // Without the cast, a byte such as 0xC3 would be negative where char is signed, and count as
    // blank.
    return static_cast<unsigned char>(c) <= 0x20;
}

} // namespace

TextReader::TextReader(QIODevice& device) : device(device), buffer(BufferSize, Qt::Uninitialized) {}

bool TextReader::refill()
{
    if (ended)
        return false;
    const qint64 count = device.read(buffer.data(), BufferSize);
    if (count < 0)
        throw FileError(device.errorString());
    position = 0;
    filled = qsizetype(count);
    ended = count == 0;
    // The cached places belong to the old bytes; -1 lies before every position and so forces a new
    // search.
    nextLf = nextCr = nextMark = -1;
    return !ended;
}

int TextReader::peek()
{
    if (position == filled && !refill())
        return -1;
    const char next = buffer[position];
    if (next == EndOfFileMark) {
        ended = true;
        // Dropping the bytes from the mark on makes each later peek() reach refill(), which
        // returns false once ended is set.
        filled = position;
        return -1;
    }
    return static_cast<unsigned char>(next);
}

bool TextReader::atEnd()
{
    return peek() < 0;
}

template <typename Stop> QByteArrayView TextReader::takeUntil(Stop stop)
{
    if (peek() < 0)
        return {};
    const char* begin = buffer.constData() + position;
    const char* end = buffer.constData() + filled;
    const char* found =
        std::find_if(begin, end, [&](char c) { return c == EndOfFileMark || stop(c); });
    position += found - begin;
    return QByteArrayView(begin, found);
}

// Keeps the last hit until position passes it. With no '\r' in the buffer, found becomes filled,
// so short lines don't each scan the whole rest again.
qsizetype TextReader::nextOf(char c, qsizetype& found)
{
    if (found < position) {
        const char* begin = buffer.constData() + position;
        const void* hit = std::memchr(begin, c, std::size_t(filled - position));
        found = hit ? position + (static_cast<const char*>(hit) - begin) : filled;
    }
    // A mark may have lowered filled below a hit cached earlier.
    return qMin(found, filled);
}

QByteArrayView TextReader::takeLinePart()
{
    if (peek() < 0)
        return {};
    const qsizetype start = position;
    position =
        std::min({nextOf('\n', nextLf), nextOf('\r', nextCr), nextOf(EndOfFileMark, nextMark)});
    return QByteArrayView(buffer.constData() + start, position - start);
}

QByteArray TextReader::readLine()
{
    QByteArray line;
    for (QByteArrayView part; !(part = takeLinePart()).isEmpty();) {
        // resize() grows the array in place; += would copy the line so far for every part.
        const qsizetype length = line.size();
        line.resize(length + part.size());
        std::memcpy(line.data() + length, part.data(), std::size_t(part.size()));
    }
    return line;
}

void TextReader::skipLineEnd()
{
    const int first = peek();
    if (first == '\n') {
        ++position;
    } else if (first == '\r') {
        ++position;
        // peek() may refill here, so a "\r\n" split between two buffers still counts as one line
        // end.
        if (peek() == '\n')
            ++position;
    }
}

void TextReader::skipRestOfLine()
{
    while (!takeLinePart().isEmpty()) {
    }
    skipLineEnd();
}

// Returns 0 when only blanks remain. Of a run of 300 digits, 255 are parsed and 45 stay unread.
std::int32_t TextReader::readInteger()
{
    while (!takeUntil([](char c) { return !isBlankOrControl(c); }).isEmpty()) {
    }
    QByteArray number;
    for (QByteArrayView part;
         number.size() < MaxNumberLength &&
         !(part = takeUntil([](char c) { return isBlankOrControl(c); })).isEmpty();)
        number += part.first(qMin(part.size(), MaxNumberLength - number.size()));
    if (number.isEmpty())
        return 0;
    const auto value = parseInteger(number);
    if (!value)
        throw FileError("Invalid input");
    return *value;
}
