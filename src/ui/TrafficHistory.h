#pragma once

#include <QPointF>
#include <QVector>
#include <QtGlobal>

// The traffic of one tunnel session, kept for its chart: the megabits sent and received in each
// second, in a store whose size does not grow with the session's length.
//
// Samples carry the session's byte counters, which only ever rise, except when OpenVPN restarts
// its counters: a sample whose counters are lower than the previous one's starts a new baseline,
// so its traffic is the counters themselves, and the session's totals go on from there. No second
// is ever given a negative amount.
//
// The seconds are kept in buckets of equal width (first one second). When the session outgrows
// the store, neighbouring buckets are merged in pairs and the width doubles, so the old parts of a
// long session are kept at a coarser resolution. A bucket keeps the smallest and the largest second
// it covers, so that every peak survives the merging.
class TrafficHistory
{
public:
    // One bucket: the extremes of the seconds it covers, in megabits.
    struct Bucket {
        double sentMin = 0.0;
        double sentMax = 0.0;
        double receivedMin = 0.0;
        double receivedMax = 0.0;
        bool filled = false; // a sample fell into it; an empty bucket is a gap in the session
        // Whether the second of the maximum comes before the second of the minimum.
        bool sentMaxFirst = false;
        bool receivedMaxFirst = false;

        void include(double sent, double received);
        // Takes in a bucket that covers later seconds.
        void absorb(const Bucket &later);
    };

    // Enough buckets to give the widest plot on any screen two of them per pixel.
    static constexpr int defaultCapacity = 8192;

    // capacity: the most buckets kept (at least 2).
    explicit TrafficHistory(int capacity = defaultCapacity);

    // One sample of the byte counters, taken at msSinceEpoch. Samples of the same second add up;
    // a sample stamped before the latest one (the clock went back) counts for the latest second.
    void add(qint64 msSinceEpoch, quint64 bytesSent, quint64 bytesReceived);
    void clear();
    bool isEmpty() const { return secondCount == 0; }
    // How many seconds had a sample.
    qint64 seconds() const { return secondCount; }

    // Bytes of the session, across counter restarts.
    quint64 totalSent() const { return baseSent + lastSent; }
    quint64 totalReceived() const { return baseReceived + lastReceived; }

    // The first and the latest second with a sample, in milliseconds since the epoch.
    qint64 firstMs() const { return firstSecond * 1000; }
    qint64 lastMs() const { return openSecond * 1000; }
    // The largest amount of any second so far, sent or received, in megabits.
    double peak() const;

    // The buckets before the latest second, oldest first; bucket i starts at
    // firstMs() + i * bucketSeconds() * 1000.
    const QVector<Bucket> &buckets() const { return closed; }
    qint64 bucketSeconds() const { return width; }
    int capacity() const { return maxBuckets; }
    // The latest second, which later samples of the same second still add to.
    double latestSent() const;
    double latestReceived() const;

private:
    void closeLatestSecond();

    int maxBuckets;
    qint64 width = 1;
    QVector<Bucket> closed;
    double closedPeak = 0.0;
    qint64 secondCount = 0;
    qint64 firstSecond = 0;
    qint64 openSecond = 0;
    // Bytes of the latest second.
    quint64 openSent = 0;
    quint64 openReceived = 0;
    // The counters of the latest sample, and the bytes counted before the last counter restart.
    quint64 lastSent = 0;
    quint64 lastReceived = 0;
    quint64 baseSent = 0;
    quint64 baseReceived = 0;
};

// What a plot of the history shows, x in milliseconds since the epoch and y in megabits.
struct TrafficPoints {
    QVector<QPointF> sent;
    QVector<QPointF> received;
};

// The points of the history for a plot of the given number of pixel columns whose time axis runs
// from fromMs to toMs. While there are at most two seconds per column, every second is a point of
// its own. Beyond that each column gets at most two points per series, its smallest and its
// largest second in the order they came, so that no peak is lost; both series then share the x
// of their points. At most maxColumns columns are taken.
constexpr int maxColumns = 1 << 16;
TrafficPoints trafficPoints(const TrafficHistory &history, qint64 fromMs, qint64 toMs, int columns);
