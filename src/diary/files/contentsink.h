#pragma once

// The new content of a file, handed to the writer as a source that the writer calls as often
// as it needs: once to write it, again where it writes in place in two parts or reads it back.

#include <QByteArrayView>
#include <functional>
#include <limits>

// Where a content's bytes go, piece by piece, from its first byte.
class ContentSink
{
public:
    virtual void write(QByteArrayView bytes) = 0;

protected:
    ~ContentSink() = default;
};

// The whole content: its size, known beforehand, and a function that writes all of it into the
// sink it is given. Every call gives the same bytes.
struct Content
{
    qint64 size = 0;
    std::function<void(ContentSink&)> writeInto;
};

// Runs content.writeInto and passes on those of its bytes that lie in [begin, end), in pieces of
// up to 64 KiB, each with its offset in the content. Gives the number of bytes the content had.
qint64 passContent(const Content& content, qint64 begin, qint64 end,
                   const std::function<void(QByteArrayView piece, qint64 at)>& put);

// All of the content, from its first byte.
inline qint64 passContent(const Content& content,
                          const std::function<void(QByteArrayView piece, qint64 at)>& put)
{
    return passContent(content, 0, std::numeric_limits<qint64>::max(), put);
}
