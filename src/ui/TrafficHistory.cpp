/*
 * Keeps a session's traffic per second in a bounded set of buckets and turns it into chart points.
 * add() turns counter samples into byte amounts and adds them to the open second; when a later
 * second arrives, closeLatestSecond() files the finished second into its bucket, first merging
 * buckets in pairs while the index would pass the capacity. Bucket::include and absorb keep each
 * bucket's extremes and which of them came first. trafficPoints() reads the closed buckets plus
 * the open second and gives either one point per second or at most two points per column.
 */
#include "ui/TrafficHistory.h"

#include <algorithm>

namespace {

// Bytes to megabits: times 8, divided by 2^20.
double megabits(quint64 bytes)
{
    // For example, 131072 bytes give 131072 * 8 / 1048576 = 1.0 megabit.
    return double(bytes) * 8.0 / 1048576.0;
}

qint64 floorDiv(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    // Division truncates toward zero, so -1500 / 1000 gives -1; this rounds down to -2, putting
    // the millisecond in the second that starts at -2000.
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

} // namespace

void TrafficHistory::Bucket::include(double sent, double received)
{
    // A single second is a bucket whose minimum and maximum are the same value, so absorb does all
    // the merging.
    Bucket second;
    second.sentMin = second.sentMax = sent;
    second.receivedMin = second.receivedMax = received;
    second.filled = true;
    absorb(second);
}

void TrafficHistory::Bucket::absorb(const Bucket &later)
{
    if (!later.filled) {
        return;
    }
    if (!filled) {
        *this = later;
        return;
    }
    // On a tie the earlier second keeps its place.
    const auto merge = [](double &min, double &max, bool &maxFirst, double laterMin, double laterMax,
                          bool laterMaxFirst) {
        const bool maxIsLater = laterMax > max;
        const bool minIsLater = laterMin < min;
        // With both extremes new, the later bucket's order holds; a new maximum alone comes after
        // the kept minimum, a new minimum alone after the kept maximum. For example, min 2 and max
        // 5, then min 3 and max 7: only the maximum is new, so maxFirst becomes false.
        if (maxIsLater && minIsLater) {
            maxFirst = laterMaxFirst;
        } else if (maxIsLater) {
            maxFirst = false;
        } else if (minIsLater) {
            maxFirst = true;
        }
        max = std::max(max, laterMax);
        min = std::min(min, laterMin);
    };
    merge(sentMin, sentMax, sentMaxFirst, later.sentMin, later.sentMax, later.sentMaxFirst);
    merge(receivedMin, receivedMax, receivedMaxFirst, later.receivedMin, later.receivedMax, later.receivedMaxFirst);
}

TrafficHistory::TrafficHistory(int capacity)
    : maxBuckets(std::max(2, capacity))
{
}

void TrafficHistory::clear()
{
    *this = TrafficHistory(maxBuckets);
}

double TrafficHistory::latestSent() const
{
    return megabits(openSent);
}

double TrafficHistory::latestReceived() const
{
    return megabits(openReceived);
}

double TrafficHistory::peak() const
{
    // The open second counts as well; an empty history has a peak of 0.
    return secondCount > 0 ? std::max({closedPeak, latestSent(), latestReceived()}) : 0.0;
}

void TrafficHistory::add(qint64 msSinceEpoch, quint64 bytesSent, quint64 bytesReceived)
{
    // OpenVPN counts from zero again after a restart of its own: the sample's counters are then
    // its traffic since the restart.
    if (bytesSent < lastSent || bytesReceived < lastReceived) {
        // Both counters are rebased together, even when only one went down. For example, last sent
        // 5000, sample 300: base becomes 5000, the second gets 300, and the total is 5300.
        baseSent += lastSent;
        baseReceived += lastReceived;
        lastSent = 0;
        lastReceived = 0;
    }
    const quint64 sent = bytesSent - lastSent;
    const quint64 received = bytesReceived - lastReceived;
    lastSent = bytesSent;
    lastReceived = bytesReceived;

    // Kept where times stay exact as doubles (the chart's x) and sums of them cannot overflow.
    constexpr qint64 farthestMs = qint64(1) << 53;
    const qint64 second = floorDiv(qBound(-farthestMs, msSinceEpoch, farthestMs), 1000);
    if (secondCount == 0) {
        firstSecond = second;
        openSecond = second;
        secondCount = 1;
    } else if (second > openSecond) {
        closeLatestSecond();
        openSecond = second;
        ++secondCount;
    }
    openSent += sent;
    openReceived += received;
}

void TrafficHistory::closeLatestSecond()
{
    // The index comes from elapsed seconds, not from secondCount. With width 1 and 8192 buckets, a
    // second 8192 after the first gives index 8192: one merge leaves 4096 buckets of width 2 and
    // index 4096.
    qint64 index = (openSecond - firstSecond) / width;
    while (index >= maxBuckets) {
        // Neighbours merge in pairs; bucket i then covers what 2 i and 2 i + 1 covered.
        QVector<Bucket> merged((closed.size() + 1) / 2);
        for (int i = 0; i < closed.size(); ++i) {
            merged[i / 2].absorb(closed.at(i));
        }
        closed.swap(merged);
        width *= 2;
        index = (openSecond - firstSecond) / width;
    }
    if (index >= closed.size()) {
        // Buckets skipped over stay unfilled and mark gaps.
        closed.resize(int(index) + 1);
    }
    const double sent = latestSent();
    const double received = latestReceived();
    // Once width exceeds 1, a bucket may already hold earlier seconds, and include merges this one
    // after them.
    closed[int(index)].include(sent, received);
    closedPeak = std::max({closedPeak, sent, received});
    openSent = 0;
    openReceived = 0;
}

TrafficPoints trafficPoints(const TrafficHistory &history, qint64 fromMs, qint64 toMs, int columns)
{
    TrafficPoints points;
    if (history.isEmpty()) {
        return points;
    }
    columns = qBound(1, columns, maxColumns);
    const QVector<TrafficHistory::Bucket> &buckets = history.buckets();
    const qint64 widthMs = history.bucketSeconds() * 1000;

    // For example, 600 seconds on 400 columns stay within 2 per column, so each second is a point.
    if (history.bucketSeconds() == 1 && history.seconds() <= 2 * qint64(columns)) {
        // Few enough seconds: each one is a point.
        points.sent.reserve(int(history.seconds()));
        points.received.reserve(int(history.seconds()));
        for (int i = 0; i < buckets.size(); ++i) {
            if (buckets.at(i).filled) {
                const double x = double(history.firstMs() + i * widthMs);
                points.sent.append(QPointF(x, buckets.at(i).sentMax));
                points.received.append(QPointF(x, buckets.at(i).receivedMax));
            }
        }
        // The open second is not in the buckets and always comes last.
        points.sent.append(QPointF(double(history.lastMs()), history.latestSent()));
        points.received.append(QPointF(double(history.lastMs()), history.latestReceived()));
        return points;
    }

    points.sent.reserve(2 * columns);
    points.received.reserve(2 * columns);
    // The floor of 1 ms keeps an empty or reversed range from dividing by zero.
    const double columnsPerMs = double(columns) / std::max(1.0, double(toMs) - double(fromMs));
    const auto columnOf = [&](qint64 ms) {
        // Bounded before it becomes an integer: far outside a narrow window, the column number
        // would not fit one.
        return qint64(qBound(0.0, (double(ms) - double(fromMs)) * columnsPerMs, double(columns - 1)));
    };
    const auto emitSeries = [](QVector<QPointF> &series, qint64 startMs, qint64 endMs, double min, double max,
                               bool maxFirst) {
        series.append(QPointF(double(startMs), maxFirst ? max : min));
        series.append(QPointF(double(endMs), maxFirst ? min : max));
    };

    // The column being gathered: the extremes of its seconds, its first and its last second.
    qint64 column = -1;
    TrafficHistory::Bucket gathered;
    qint64 startMs = 0;
    qint64 endMs = 0;
    const auto emitColumn = [&] {
        if (!gathered.filled) {
            return;
        }
        // A column holding a single second gets one point, not two.
        if (startMs == endMs) {
            points.sent.append(QPointF(double(startMs), gathered.sentMax));
            points.received.append(QPointF(double(startMs), gathered.receivedMax));
            return;
        }
        emitSeries(points.sent, startMs, endMs, gathered.sentMin, gathered.sentMax, gathered.sentMaxFirst);
        emitSeries(points.received, startMs, endMs, gathered.receivedMin, gathered.receivedMax,
                   gathered.receivedMaxFirst);
    };
    // A run of seconds from runStartMs to runEndMs, both included.
    const auto gather = [&](qint64 runStartMs, qint64 runEndMs, const TrafficHistory::Bucket &run) {
        const qint64 runColumn = columnOf(runStartMs);
        if (runColumn != column) {
            emitColumn();
            column = runColumn;
            gathered = TrafficHistory::Bucket();
            startMs = runStartMs;
        }
        gathered.absorb(run);
        endMs = runEndMs;
    };

    for (int i = 0; i < buckets.size(); ++i) {
        if (buckets.at(i).filled) {
            const qint64 bucketStartMs = history.firstMs() + i * widthMs;
            // Every second of a bucket comes before the latest one.
            gather(bucketStartMs, std::min(bucketStartMs + widthMs, history.lastMs()) - 1000, buckets.at(i));
        }
    }
    TrafficHistory::Bucket latest;
    latest.include(history.latestSent(), history.latestReceived());
    // The open second is gathered as a run of its own at lastMs, so it can share the last column
    // with the closed seconds.
    gather(history.lastMs(), history.lastMs(), latest);
    // The last column has no later run to emit it, so it is emitted here.
    emitColumn();
    return points;
}
