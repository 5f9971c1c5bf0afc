#pragma once
// Shared by the targets that read a stream: the input cut into chunks of random sizes, and the lines
// that a plain reading of the whole input gives, to compare the line accumulator against.

#include <QByteArray>
#include <QList>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

namespace harbolink::fuzz {

[[noreturn]] inline void fail(const char *what, const QByteArray &detail)
{
    std::fprintf(stderr, "invariant broken: %s: %s\n", what, detail.toPercentEncoding(" ").constData());
    std::abort();
}

// The first bytes choose the line limit and the chunk sizes; the rest is the stream.
struct Stream {
    int limit = 0;
    QList<QByteArray> chunks;
    QByteArray whole;
};

inline Stream cutIntoChunks(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    Stream stream;
    stream.limit = provider.ConsumeIntegralInRange<int>(1, 300);
    while (provider.remaining_bytes() > 0) {
        const size_t length = provider.ConsumeIntegralInRange<size_t>(1, 64);
        const std::string chunk = provider.ConsumeBytesAsString(length);
        stream.chunks << QByteArray(chunk.data(), int(chunk.size()));
        stream.whole += stream.chunks.last();
    }
    return stream;
}

// Complete lines of the whole stream without their line ends, each cut to the limit; a last line
// without its line end counts once it is beyond the limit. The rest is what remains after them.
inline QList<QByteArray> plainLines(const QByteArray &whole, int limit, QByteArray *rest)
{
    QList<QByteArray> lines;
    int start = 0;
    for (int lineFeed = whole.indexOf('\n'); lineFeed >= 0; lineFeed = whole.indexOf('\n', start)) {
        QByteArray line = whole.mid(start, lineFeed - start);
        if (line.size() > limit) {
            line.truncate(limit);
        } else if (line.endsWith('\r')) {
            line.chop(1);
        }
        lines << line;
        start = lineFeed + 1;
    }
    *rest = whole.mid(start);
    if (rest->size() > limit) {
        lines << rest->left(limit);
        rest->clear();
    }
    return lines;
}

} // namespace harbolink::fuzz
