// The traffic chart's history, fed random sequences of byte counters and times: counters that rise,
// that start again from zero as when OpenVPN restarts them, that jump anywhere; times that run on,
// stand still, go back or jump. The chart is never given a negative rate: no second, bucket or
// point is below zero, none is above the history's peak, and every number is finite. The session's
// totals follow the counter-restart rule, and the plot the chart asks for keeps its points in order
// on its time axis.
#include "ui/TrafficHistory.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, double value)
{
    std::fprintf(stderr, "invariant broken: %s: %.17g\n", what, value);
    std::abort();
}

// The chart's own window: from the first second, at least this long.
constexpr qint64 minimumSpanMs = 60 * 1000;

void checkRate(double rate, double peak, const char *what)
{
    if (!std::isfinite(rate) || rate < 0.0) {
        fail(what, rate);
    }
    if (rate > peak) {
        fail("a rate above the peak", rate);
    }
}

void checkHistory(const TrafficHistory &history)
{
    const double peak = history.peak();
    if (!std::isfinite(peak) || peak < 0.0) {
        fail("a peak that is no rate", peak);
    }
    checkRate(history.latestSent(), peak, "a negative or non-finite rate sent in the latest second");
    checkRate(history.latestReceived(), peak, "a negative or non-finite rate received in the latest second");
    for (const TrafficHistory::Bucket &bucket : history.buckets()) {
        for (const double rate : {bucket.sentMin, bucket.sentMax, bucket.receivedMin, bucket.receivedMax}) {
            checkRate(rate, peak, "a negative or non-finite rate in a bucket");
        }
        if (bucket.filled && (bucket.sentMin > bucket.sentMax || bucket.receivedMin > bucket.receivedMax)) {
            fail("a bucket whose least is above its most", bucket.sentMin);
        }
    }
}

// Points of a plot; inWindow: the window is the chart's own, so every point lies in the session.
void checkPoints(const TrafficHistory &history, const TrafficPoints &points, bool inWindow)
{
    if (points.sent.size() != points.received.size()) {
        fail("series of different lengths", double(points.sent.size()));
    }
    const double peak = history.peak();
    for (const QVector<QPointF> *series : {&points.sent, &points.received}) {
        double previousX = -INFINITY;
        for (const QPointF &point : *series) {
            checkRate(point.y(), peak, "a negative or non-finite rate in the plot");
            if (!std::isfinite(point.x())) {
                fail("a point at no time", point.x());
            }
            if (inWindow) {
                if (point.x() < previousX) {
                    fail("a point before its predecessor", point.x());
                }
                if (point.x() < double(history.firstMs()) || point.x() > double(history.lastMs())) {
                    fail("a point outside the session", point.x());
                }
            }
            previousX = point.x();
        }
    }
    if (!history.isEmpty() && points.sent.isEmpty()) {
        fail("a session without a point", double(history.seconds()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    TrafficHistory history(provider.ConsumeIntegralInRange<int>(-1, 40));
    // Any window, as another caller might ask for, looked at once the samples are in.
    const qint64 anyFromMs = provider.ConsumeIntegral<qint64>();
    const qint64 anyToMs = provider.ConsumeIntegral<qint64>();
    const int anyColumns = provider.ConsumeIntegral<int>();

    // The counter-restart rule on its own: when either counter goes back, both start a new baseline.
    quint64 lastSent = 0;
    quint64 lastReceived = 0;
    quint64 baseSent = 0;
    quint64 baseReceived = 0;
    qint64 nowMs = provider.ConsumeIntegral<qint64>();
    qint64 latestSecond = 0;
    qint64 seconds = 0;

    while (provider.remaining_bytes() > 0) {
        // Steps wrap around rather than overflow.
        const auto step = [&nowMs](qint64 ms) { nowMs = qint64(quint64(nowMs) + quint64(ms)); };
        switch (provider.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: // the usual second
            step(provider.ConsumeIntegralInRange<qint64>(0, 3000));
            break;
        case 1: // the clock went back
            step(-provider.ConsumeIntegralInRange<qint64>(0, 100000));
            break;
        case 2: // a jump anywhere
            nowMs = provider.ConsumeIntegral<qint64>();
            break;
        default: // a long pause
            step(provider.ConsumeIntegralInRange<qint64>(0, qint64(1) << 40));
            break;
        }
        quint64 sent = lastSent;
        quint64 received = lastReceived;
        switch (provider.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: // traffic
            sent += provider.ConsumeIntegralInRange<quint64>(0, 1 << 24);
            received += provider.ConsumeIntegralInRange<quint64>(0, 1 << 24);
            break;
        case 1: // OpenVPN counts from zero again
            sent = provider.ConsumeIntegralInRange<quint64>(0, 1 << 16);
            received = provider.ConsumeIntegralInRange<quint64>(0, 1 << 16);
            break;
        case 2: // one counter back, the other on
            sent = provider.ConsumeIntegralInRange<quint64>(0, sent);
            received += provider.ConsumeIntegralInRange<quint64>(0, 1 << 20);
            break;
        case 3: // anything
            sent = provider.ConsumeIntegral<quint64>();
            received = provider.ConsumeIntegral<quint64>();
            break;
        default: // the session ends, the next one starts from nothing
            history.clear();
            if (!history.isEmpty() || history.totalSent() != 0 || history.totalReceived() != 0 || history.peak() != 0.0
                || !history.buckets().isEmpty()) {
                fail("a cleared history that keeps something", double(history.seconds()));
            }
            sent = lastSent = baseSent = 0;
            received = lastReceived = baseReceived = 0;
            seconds = 0;
            break;
        }

        history.add(nowMs, sent, received);
        if (sent < lastSent || received < lastReceived) {
            baseSent += lastSent;
            baseReceived += lastReceived;
        }
        lastSent = sent;
        lastReceived = received;
        if (history.totalSent() != baseSent + lastSent || history.totalReceived() != baseReceived + lastReceived) {
            fail("totals that do not follow the counter-restart rule", double(history.totalSent()));
        }

        // Seconds are counted as they advance; a sample from the past counts for the latest one.
        constexpr qint64 farthestMs = qint64(1) << 53;
        const qint64 boundedMs = qBound(-farthestMs, nowMs, farthestMs);
        const qint64 second = boundedMs / 1000 - (boundedMs % 1000 < 0 ? 1 : 0);
        if (seconds == 0 || second > latestSecond) {
            latestSecond = second;
            ++seconds;
        }
        if (history.seconds() != seconds || history.lastMs() != latestSecond * 1000) {
            fail("seconds counted otherwise than they came", double(history.seconds()));
        }

        checkHistory(history);
        if (provider.ConsumeBool()) {
            // What the chart draws after this sample, on a plot of some width.
            const int columns = provider.ConsumeIntegralInRange<int>(-2, 300);
            const qint64 toMs = std::max(history.firstMs() + minimumSpanMs, history.lastMs());
            checkPoints(history, trafficPoints(history, history.firstMs(), toMs, columns), true);
        }
    }
    checkHistory(history);
    checkPoints(history, trafficPoints(history, anyFromMs, anyToMs, anyColumns), false);
    return 0;
}
