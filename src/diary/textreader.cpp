#include "textreader.h"

#include "errors.h"
#include "integer.h"

#include <QIODevice>
#include <algorithm>

namespace {

constexpr char EndOfFileMark = '\x1A';
constexpr qsizetype MaxNumberLength = 255;

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

bool isBlankOrControl(char c)
{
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
        throw FileError(device.errorString().toStdString());
    position = 0;
    filled = qsizetype(count);
    ended = count == 0;
    return !ended;
}

int TextReader::peek()
{
    if (position == filled && !refill())
        return -1;
    const char next = buffer[position];
    if (next == EndOfFileMark) {
        ended = true;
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

QByteArray TextReader::readLine()
{
    QByteArray line;
    for (QByteArrayView part; !(part = takeUntil(isLineEnd)).isEmpty();)
        line += part;
    return line;
}

void TextReader::skipLineEnd()
{
    const int first = peek();
    if (first == '\n') {
        ++position;
    } else if (first == '\r') {
        ++position;
        if (peek() == '\n')
            ++position;
    }
}

void TextReader::skipRestOfLine()
{
    while (!takeUntil(isLineEnd).isEmpty()) {
    }
    skipLineEnd();
}

std::int32_t TextReader::readInteger()
{
    while (!takeUntil([](char c) { return !isBlankOrControl(c); }).isEmpty()) {
    }
    QByteArray number;
    for (QByteArrayView part;
         number.size() < MaxNumberLength && !(part = takeUntil(isBlankOrControl)).isEmpty();)
        number += part.first(qMin(part.size(), MaxNumberLength - number.size()));
    if (number.isEmpty())
        return 0;
    const auto value = parseInteger(number);
    if (!value)
        throw FileError("Invalid input");
    return *value;
}
