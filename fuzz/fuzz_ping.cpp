// The ping command's output in both formats: always a round-trip text ending in "ms"; from the Linux
// summary either "999ms" or a whole number of milliseconds.
#include "platform/PingCommand.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QString &result)
{
    std::fprintf(stderr, "invariant broken: %s: %s\n", what, result.toUtf8().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray output(reinterpret_cast<const char *>(data), int(size));

    const QString windows = harbolink::platform::parseWindowsPingOutput(output);
    if (!windows.endsWith(QLatin1String("ms"))) {
        fail("a Windows result without its unit", windows);
    }
    if (!output.contains("Average = ") && windows != QLatin1String("999ms")) {
        fail("a Windows result without the average", windows);
    }

    const QString linuxResult = harbolink::platform::parseLinuxPingOutput(output);
    if (!linuxResult.endsWith(QLatin1String("ms"))) {
        fail("a Linux result without its unit", linuxResult);
    }
    bool number = false;
    const qlonglong milliseconds = linuxResult.chopped(2).toLongLong(&number);
    if (!number || milliseconds < 0 || milliseconds > 1000000000) {
        fail("a Linux result that is no round-trip time", linuxResult);
    }
    return 0;
}
