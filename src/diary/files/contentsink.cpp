/*
 * Runs a content's writer through a sink that gathers small pieces into blocks and hands put only
 * the bytes from begin up to end, with their offsets in the whole content.
 */
#include "files/contentsink.h"

#include "files/buffersize.h"

#include <QByteArray>
#include <algorithm>

namespace {

// Gathers small pieces into blocks; a large piece goes on whole.
class WindowSink final : public ContentSink
{
public:
    using Put = std::function<void(QByteArrayView, qint64)>;

    WindowSink(qint64 begin, qint64 end, const Put& put) : begin(begin), end(end), put(put)
    {
        buffer.reserve(FileBufferSize);
    }

    void write(QByteArrayView bytes) override
    {
        // Flushed before a large piece bypasses the buffer, so bytes keep their order.
        if (buffer.size() + bytes.size() > FileBufferSize)
            flush();
        if (bytes.size() >= FileBufferSize) {
            pass(bytes);
        } else {
            buffer += bytes;
        }
    }

    // Must follow the last write, or the gathered tail is lost; returns the whole content's
    // length, not the window's.
    qint64 finish()
    {
        flush();
        return position;
    }

private:
    void flush()
    {
        pass(buffer);
        buffer.clear();
    }

    // The bytes stand at position in the content.
    void pass(QByteArrayView bytes)
    {
        // With begin 100, end 150 and position 90, a 20-byte piece passes on its last 10 bytes, at
        // 100.
        const qint64 from = std::max(position, begin);
        const qint64 to = std::min(position + bytes.size(), end);
        if (from < to)
            put(bytes.sliced(from - position, to - from), from);
        position += bytes.size();
    }

    qint64 begin;
    qint64 end;
    const Put& put;
    qint64 position = 0;
    QByteArray buffer;
};

} // namespace

qint64 passContent(const Content& content, qint64 begin, qint64 end,
                   const std::function<void(QByteArrayView, qint64)>& put)
{
    WindowSink sink(begin, end, put);
    content.writeInto(sink);
    return sink.finish();
}
