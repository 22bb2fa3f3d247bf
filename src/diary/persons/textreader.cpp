/*
 * Splits a device's bytes into lines and numbers through one buffer, of which position to filled
 * is unread. Looking at the next byte refills the buffer when it runs out and recognises the end
 * mark, so the line and number readers loop over parts until one comes back empty. Long lines
 * bypass the buffer once the caller's array has spare memory. Each device read also feeds the
 * digest and the size limit.
 */
#include "persons/textreader.h"

#include "persons/errors.h"
#include "persons/integer.h"
#include "persons/loadlimit.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>

namespace {

constexpr char EndOfFileMark = '\x1A';
constexpr qsizetype MaxNumberLength = 255;

bool isBlankOrControl(char c)
{
    // The cast keeps UTF-8 bytes from 80 (hex) up from being negative where char is signed, and so
    // from counting as blanks.
    return static_cast<unsigned char>(c) <= 0x20;
}

// Where the first line end or 1A byte stands in bytes, or its size.
qsizetype lineEndIn(QByteArrayView bytes)
{
    const auto find = [&bytes](char c, qsizetype within) {
        const void* hit = std::memchr(bytes.data(), c, std::size_t(within));
        return hit ? static_cast<const char*>(hit) - bytes.data() : within;
    };
    // Each search covers only the bytes before the previous hit, so the result is the earliest of
    // the three.
    qsizetype end = find('\n', bytes.size());
    end = find('\r', end);
    return find(EndOfFileMark, end);
}

void append(QByteArray& line, QByteArrayView part)
{
    // resize() grows the array in place; += would copy the line so far for every part.
    const qsizetype length = line.size();
    line.resize(length + part.size());
    std::memcpy(line.data() + length, part.data(), std::size_t(part.size()));
}

} // namespace

TextReader::TextReader(QIODevice& device)
    : device(device), buffer(FileBufferSize, Qt::Uninitialized)
{}

qsizetype TextReader::readDevice(char* into, qsizetype most)
{
    const qint64 count = device.read(into, most);
    if (count < 0)
        throw FileError(device.errorString());
    digest.write(QByteArrayView(into, count));
    countRead(QByteArrayView(into, count));
    if (count == 0)
        phase = Phase::AtDeviceEnd;
    return qsizetype(count);
}

// No read follows the one that brought the end mark, so the bytes after the mark count nowhere.
void TextReader::countRead(QByteArrayView bytes)
{
    const void* mark = std::memchr(bytes.data(), EndOfFileMark, std::size_t(bytes.size()));
    readBeforeMark += mark ? static_cast<const char*>(mark) - bytes.data() : bytes.size();
    requireLoadableSize(readBeforeMark);
}

bool TextReader::refill()
{
    if (ended())
        return false;
    filled = readDevice(buffer.data(), FileBufferSize);
    position = 0;
    // The cached hits are offsets into the bytes just overwritten.
    nextLf = nextCr = nextMark = -1;
    return !ended();
}

int TextReader::peek()
{
    if (position == filled && !refill())
        return -1;
    const char next = buffer[position];
    if (next == EndOfFileMark) {
        phase = Phase::AtMark;
        // Hides the mark and all after it: position equals filled from now on, so every later
        // peek() ends in refill(), which refuses to read.
        filled = position;
        return -1;
    }
    return static_cast<unsigned char>(next);
}

bool TextReader::atEnd()
{
    return peek() < 0;
}

// The view points into the buffer and holds only until the next refill. A part may stop merely
// because the buffer ran out, so callers repeat until an empty one, which means a stop byte or the
// end.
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

qsizetype TextReader::nextOf(char c, qsizetype& found)
{
    // A miss is cached as filled. In a file with LF ends only, CR is thus searched once per buffer
    // instead of once per line.
    if (found < position) {
        const char* begin = buffer.constData() + position;
        const void* hit = std::memchr(begin, c, std::size_t(filled - position));
        found = hit ? position + (static_cast<const char*>(hit) - begin) : filled;
    }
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

void TextReader::readLine(QByteArray& line)
{
    line.resize(0); // keeps the memory
    for (QByteArrayView part; !(part = takeLinePart()).isEmpty();) {
        // The capacity check also keeps continueLine() from asking for zero bytes, whose count of
        // 0 would be taken for the device's end.
        append(line, part);
        // The buffer ended inside the line: on into the memory the line has spare, if any.
        while (position == filled && line.size() < line.capacity() && continueLine(line)) {
        }
    }
}

bool TextReader::continueLine(QByteArray& line)
{
    if (ended())
        return false;
    const qsizetype length = line.size();
    // Staying within capacity avoids a reallocation, and reading at most FileBufferSize bytes
    // ensures that whatever follows the line end fits the buffer.
    line.resize(qMin(line.capacity(), length + FileBufferSize));
    const qsizetype count = readDevice(line.data() + length, line.size() - length);
    const QByteArrayView read(line.constData() + length, count);
    const qsizetype end = lineEndIn(read);
    // The line end and what follows it go back to the buffer, to be read from there.
    filled = read.size() - end;
    std::memcpy(buffer.data(), read.data() + end, std::size_t(filled));
    position = 0;
    nextLf = nextCr = nextMark = -1;
    line.resize(length + end);
    // Bytes put back mean the line's end was found. With "ab\ncd" read, end is 2, the line gains
    // "ab" and the buffer holds "\ncd".
    return !ended() && filled == 0;
}

void TextReader::skipLineEnd()
{
    const int first = peek();
    if (first == '\n') {
        ++position;
    } else if (first == '\r') {
        ++position;
        // peek() may refill here, so a CR LF split between two reads still counts as one line end.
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

std::int32_t TextReader::readInteger()
{
    // Repeats because a run of blanks may go on past the buffer's end.
    while (!takeUntil([](char c) { return !isBlankOrControl(c); }).isEmpty()) {
    }
    QByteArray number;
    for (QByteArrayView part;
         number.size() < MaxNumberLength &&
         !(part = takeUntil([](char c) { return isBlankOrControl(c); })).isEmpty();)
        number += part.first(qMin(part.size(), MaxNumberLength - number.size()));
    if (number.isEmpty())
        return 0;
    // The cut at 255 bytes matches the longest text parseInteger() takes, so length alone never
    // makes it fail here.
    const auto value = parseInteger(number);
    if (!value)
        throw FileNumberError();
    return *value;
}
