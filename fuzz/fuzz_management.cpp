// OpenVPN's management interface, fed in chunks of random sizes: lines are never longer than the
// limit and hold no line feed, the password prompt is seen however it is cut, and a byte count is
// exactly the two numbers of its line.
#include "LineChunks.h"
#include "tunnel/OpenVpnMessages.h"

#include <cstdlib>
#include <string>

using harbolink::fuzz::fail;
using harbolink::tunnel::LineAccumulator;
using harbolink::tunnel::ManagementMessage;

namespace {

const QByteArray prompt(harbolink::tunnel::managementPasswordPrompt);

// An unsigned decimal number of at most 64 bits, read without Qt; 0 for anything else.
quint64 decimal(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 20) {
        return 0;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
    }
    errno = 0;
    const unsigned long long value = std::strtoull(text.constData(), nullptr, 10);
    return errno == ERANGE ? 0 : value;
}

void checkMessage(const QByteArray &line)
{
    const ManagementMessage message = harbolink::tunnel::parseManagementLine(line);
    const QByteArray trimmed = line.trimmed();
    for (const char c : message.state) {
        if ((c < 'A' || c > 'Z') && c != '_') {
            fail("a state name that is not one", line);
        }
    }
    if (message.kind != ManagementMessage::ByteCount && (message.bytesReceived != 0 || message.bytesSent != 0)) {
        fail("counts from a line that is no byte count", line);
    }
    if ((message.kind == ManagementMessage::PasswordPrompt) != (trimmed == prompt)) {
        fail("the password prompt misread", line);
    }
    if (message.kind == ManagementMessage::ByteCount && trimmed.startsWith(">BYTECOUNT:")) {
        const QList<QByteArray> parts = trimmed.mid(11).split(',');
        if (parts.size() != 2) {
            fail("a byte count without exactly two numbers", line);
        }
        // Plain digits are read exactly; the client takes nothing else for a count.
        bool plain = true;
        for (const QByteArray &part : parts) {
            plain = plain && !part.isEmpty() && part.size() <= 19
                    && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        }
        if (plain && (message.bytesReceived != decimal(parts.at(0)) || message.bytesSent != decimal(parts.at(1)))) {
            fail("a byte count read otherwise than its digits", line);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const harbolink::fuzz::Stream stream = harbolink::fuzz::cutIntoChunks(data, size);

    LineAccumulator accumulator(stream.limit, {prompt});
    QList<QByteArray> lines;
    for (const QByteArray &chunk : stream.chunks) {
        lines += accumulator.feed(chunk);
    }
    for (const QByteArray &line : lines) {
        if (line.contains('\n') || line.size() > stream.limit) {
            fail("a line with a line feed or beyond the limit", line);
        }
        checkMessage(line);
    }
    if (accumulator.pending().size() > stream.limit) {
        fail("more kept than the limit", accumulator.pending());
    }
    // Without the prompt in the stream, the lines do not depend on how it was cut.
    if (!stream.whole.contains(prompt)) {
        QByteArray rest;
        if (lines != harbolink::fuzz::plainLines(stream.whole, stream.limit, &rest)) {
            fail("the lines depend on how the stream was cut", stream.whole);
        }
    } else if (stream.limit >= prompt.size() && stream.whole.endsWith(prompt)
               && (stream.whole.size() == prompt.size()
                   || stream.whole.at(stream.whole.size() - prompt.size() - 1) == '\n')
               && (lines.isEmpty() || lines.last() != prompt)) {
        fail("the password prompt at the end of the stream was not seen", stream.whole);
    }
    return 0;
}
