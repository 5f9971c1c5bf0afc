// OpenVPN's standard output, fed in chunks of random sizes: the lines are the same however the
// stream is cut, none is longer than the limit, and each is read as what it says.
#include "LineChunks.h"
#include "tunnel/OpenVpnMessages.h"

using harbolink::fuzz::fail;
using harbolink::tunnel::LineAccumulator;
using harbolink::tunnel::OutputMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const harbolink::fuzz::Stream stream = harbolink::fuzz::cutIntoChunks(data, size);

    LineAccumulator accumulator(stream.limit);
    QList<QByteArray> lines;
    for (const QByteArray &chunk : stream.chunks) {
        lines += accumulator.feed(chunk);
    }
    QByteArray expectedRest;
    const QList<QByteArray> expected = harbolink::fuzz::plainLines(stream.whole, stream.limit, &expectedRest);
    if (lines != expected) {
        fail("the lines depend on how the stream was cut", stream.whole);
    }
    // The last line without its line end, as a process that has ended leaves it.
    if (expectedRest.endsWith('\r')) {
        expectedRest.chop(1);
    }
    if (accumulator.takeRest() != expectedRest) {
        fail("the last line without a line end", stream.whole);
    }

    for (const QByteArray &line : lines) {
        const OutputMessage message = harbolink::tunnel::parseOutputLine(line);
        const bool marked = line.contains("ERROR:") || line.contains("error") || line.contains("AUTH_FAILED");
        if (message.endsSession != marked) {
            fail("the session's end does not follow the error markers", line);
        }
        if ((message.kind == OutputMessage::AuthFailed) != line.contains("AUTH_FAILED")
            && message.kind != OutputMessage::ManagementListening) {
            fail("a refused login read otherwise", line);
        }
        if (message.kind == OutputMessage::ManagementListening
                ? !line.contains(message.address) || !line.contains("listening on")
                : !message.address.isEmpty()) {
            fail("a management address that the line does not hold", line);
        }
        if (message.kind == OutputMessage::OtherError && !message.endsSession) {
            fail("an error that does not end the session", line);
        }
    }
    return 0;
}
