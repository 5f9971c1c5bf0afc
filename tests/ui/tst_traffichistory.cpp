/*
 * Tests the session's traffic store, which add() feeds with cumulative byte counters and their
 * times, and trafficPoints(), which turns that store into paired sent and received series in
 * megabits per second for a plot of a given window and number of columns. Fixed sessions check the
 * exact points and totals, including restarts, a clock going back and counters near 2^64. Random
 * sessions of several sizes must keep the rules in brokenRule for any store capacity. A week of
 * seconds checks that memory stays bounded and the spike survives merging, and windows far from
 * the session check that no second is lost.
 */
#include "ui/TrafficHistory.h"

#include <QtTest>

#include <algorithm>
#include <random>

namespace {

// Binary mebibyte: megabits() divides by it, so one MiB in a second plots as exactly 8.
constexpr quint64 MiB = 1048576;
// 2024-05-01 12:00:00 UTC, a whole second.
constexpr qint64 startMs = 1714564800000;
// In seconds, not milliseconds; the tests multiply by 1000 where it becomes a time.
constexpr qint64 week = 7 * 86400;

// Eight bits per byte over MiB, e.g. 3 * MiB gives 24.0 and MiB / 2 gives 4.0.
double megabits(quint64 bytes)
{
    return double(bytes) * 8 / MiB;
}

// afterMs is an offset from startMs; sent and received are counter readings as add() takes them,
// not amounts per second.
struct Sample {
    qint64 afterMs;
    quint64 sent;
    quint64 received;
};
using Samples = QVector<Sample>;
using Points = QVector<QPointF>;

// Points as (seconds after the start, y), easier to read in a failure.
Points relative(const Points &points)
{
    Points result;
    for (const QPointF &point : points) {
        result.append(QPointF((point.x() - startMs) / 1000, point.y()));
    }
    return result;
}

// Everything that must hold for any plot of any history: no negative amount, at most two points
// per column, time running forwards, both series on the same x, nothing outside the session.
QString brokenRule(const TrafficHistory &history, const TrafficPoints &points, int columns)
{
    // Returns an empty string when every rule holds, else a description of the first broken one;
    // the sizes are checked first because the loop indexes both series by the same i.
    if (points.sent.size() != points.received.size()) {
        return QStringLiteral("%1 sent and %2 received points").arg(points.sent.size()).arg(points.received.size());
    }
    // E.g. 150 columns allow at most 300 points per series.
    if (points.sent.size() > 2 * columns) {
        return QStringLiteral("%1 points on %2 columns").arg(points.sent.size()).arg(columns);
    }
    for (int i = 0; i < points.sent.size(); ++i) {
        const QPointF sent = points.sent.at(i);
        const QPointF received = points.received.at(i);
        // qIsFinite rejects the NaN or infinity a division by an empty span would give.
        if (sent.y() < 0 || received.y() < 0 || !qIsFinite(sent.y()) || !qIsFinite(received.y())) {
            return QStringLiteral("point %1: %2 sent, %3 received").arg(i).arg(sent.y()).arg(received.y());
        }
        // No point may exceed the highest second the store has seen, so merged columns may average
        // but never add up.
        if (sent.y() > history.peak() || received.y() > history.peak()) {
            return QStringLiteral("point %1 above the peak %2").arg(i).arg(history.peak());
        }
        if (sent.x() != received.x() || sent.x() < history.firstMs() || sent.x() > history.lastMs()) {
            return QStringLiteral("point %1 at %2 ms").arg(i).arg(qint64(sent.x()));
        }
        // Equal x in a row is allowed; only a step backwards fails.
        if (i > 0 && sent.x() < points.sent.at(i - 1).x()) {
            return QStringLiteral("point %1 goes back in time").arg(i);
        }
    }
    return {};
}

} // namespace

// Lets Samples be a QTest data column.
Q_DECLARE_METATYPE(Samples)

// The session's traffic store and the points it gives a plot.
class TestTrafficHistory : public QObject
{
    Q_OBJECT

private slots:
    void everySecondWhileItFits_data();
    void everySecondWhileItFits();
    void rulesHoldForAnySession_data();
    void rulesHoldForAnySession();
    void weekStaysSmallAndKeepsItsSpike();
    void windowAwayFromTheSession_data();
    void windowAwayFromTheSession();
};

void TestTrafficHistory::everySecondWhileItFits_data()
{
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<Points>("sent"); // seconds after the start, megabits
    QTest::addColumn<Points>("received");
    QTest::addColumn<quint64>("totalSent");
    QTest::addColumn<quint64>("totalReceived");

    // The first sample counts its whole counter (MiB gives 8); the second counts the rise, 3 MiB -
    // MiB = 2 MiB, giving 16.
    QTest::newRow("rising counters") << Samples{{0, MiB, 0}, {1000, 3 * MiB, MiB}} << Points{{0, 8}, {1, 16}}
                                     << Points{{0, 0}, {1, 8}} << 3 * MiB << MiB;
    // At 61 s: sent rises by MiB (8), received by 2 MiB (16); the empty seconds between give no
    // points.
    QTest::newRow("a minute without samples is no point")
        << Samples{{0, MiB, MiB}, {61000, 2 * MiB, 3 * MiB}} << Points{{0, 8}, {61, 8}} << Points{{0, 8}, {61, 16}}
        << 2 * MiB << 3 * MiB;
    // The sample at 3000 ms is counted in second 5: sent rises MiB then 2 MiB, 3 MiB in all,
    // giving 24; second 6 adds MiB sent (8) and nothing received (0).
    QTest::newRow("clock going back counts for the latest second")
        << Samples{{0, MiB, MiB}, {5000, 2 * MiB, 2 * MiB}, {3000, 4 * MiB, 3 * MiB}, {6000, 5 * MiB, 3 * MiB}}
        << Points{{0, 8}, {5, 24}, {6, 8}} << Points{{0, 8}, {5, 16}, {6, 0}} << 5 * MiB << 3 * MiB;
    // A lower reading counts as a restart whose new value is all new traffic: sent 4 + 1 + 1 + 0 =
    // 6 MiB, received 2 + 1 + 1 + 0.5 = 4.5 MiB.
    QTest::newRow("two restarts, the totals go on")
        << Samples{{0, 4 * MiB, 2 * MiB}, {1000, MiB, MiB}, {2000, 2 * MiB, 2 * MiB}, {3000, 0, MiB / 2}}
        << Points{{0, 32}, {1, 8}, {2, 8}, {3, 0}} << Points{{0, 16}, {1, 8}, {2, 8}, {3, 4}} << 6 * MiB
        << 4 * MiB + MiB / 2;
    // The rises of MiB plot as 8 and the totals reach the last readings without wrapping.
    QTest::newRow("counters near the top of 64 bits")
        << Samples{{0, ~quint64(0) - MiB, ~quint64(0) - 2 * MiB}, {1000, ~quint64(0), ~quint64(0) - MiB}}
        << Points{{0, megabits(~quint64(0) - MiB)}, {1, 8}} << Points{{0, megabits(~quint64(0) - 2 * MiB)}, {1, 8}}
        << ~quint64(0) << ~quint64(0) - MiB;
}

void TestTrafficHistory::everySecondWhileItFits()
{
    QFETCH(Samples, samples);
    QFETCH(Points, sent);
    QFETCH(Points, received);
    QFETCH(quint64, totalSent);
    QFETCH(quint64, totalReceived);

    TrafficHistory history;
    for (const Sample &sample : samples) {
        history.add(startMs + sample.afterMs, sample.sent, sample.received);
    }
    // Ten minutes on 300 columns is two seconds per column, which two points per column still
    // cover.
    const TrafficPoints points = trafficPoints(history, history.firstMs(), history.firstMs() + 600000, 300);
    QCOMPARE(relative(points.sent), sent);
    QCOMPARE(relative(points.received), received);
    QCOMPARE(history.totalSent(), totalSent);
    QCOMPARE(history.totalReceived(), totalReceived);
}

void TestTrafficHistory::rulesHoldForAnySession_data()
{
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("columns");

    // A capacity of 16 or 64 forces heavy merging; one column allows at most two points.
    QTest::newRow("ten minutes on a narrow plot") << 1 << 600 << TrafficHistory::defaultCapacity << 150;
    QTest::newRow("a day on a wide plot") << 2 << 86400 << TrafficHistory::defaultCapacity << 2000;
    QTest::newRow("a day in a tiny store") << 3 << 86400 << 16 << 150;
    QTest::newRow("one column") << 4 << 5000 << 64 << 1;
}

// Random sessions: counters that rise, restart, or stand still; samples in the same second, late,
// or after a gap; the clock going back now and then.
void TestTrafficHistory::rulesHoldForAnySession()
{
    QFETCH(int, seed);
    QFETCH(int, samples);
    QFETCH(int, capacity);
    QFETCH(int, columns);

    std::mt19937_64 random(seed);
    // True in about the given percentage of calls.
    const auto chance = [&random](int percent) { return int(random() % 100) < percent; };
    TrafficHistory history(capacity);
    quint64 sent = 0;
    quint64 received = 0;
    // Bytes counted before the last restart.
    quint64 sentBefore = 0;
    quint64 receivedBefore = 0;
    qint64 ms = startMs;
    for (int i = 0; i < samples; ++i) {
        // The check on sent keeps random() % sent from dividing by zero, and keeps the new sent
        // value strictly below the old one.
        if (chance(2) && sent > 0) {
            // OpenVPN restarts its counters.
            sentBefore += sent;
            receivedBefore += received;
            sent = random() % sent;
            received = random() % MiB;
        } else {
            sent += chance(10) ? 0 : random() % (8 * MiB);
            received += chance(10) ? 0 : random() % (8 * MiB);
        }
        // 5% of steps go back up to 5 s, 5% jump up to ten minutes, the rest stay under 1.5 s,
        // often within the same second.
        ms += chance(5) ? -qint64(random() % 5000) : chance(5) ? qint64(random() % 600000) : qint64(random() % 1500);
        history.add(ms, sent, received);
    }

    // Totals are everything counted before the restarts plus the current readings.
    QCOMPARE(history.totalSent(), sentBefore + sent);
    QCOMPARE(history.totalReceived(), receivedBefore + received);
    QVERIFY(history.buckets().size() <= capacity);
    // The window spans at least ten minutes, also for sessions shorter than that.
    const qint64 toMs = std::max(history.firstMs() + 600000, history.lastMs());
    const TrafficPoints points = trafficPoints(history, history.firstMs(), toMs, columns);
    QCOMPARE(brokenRule(history, points, columns), QString());
}

void TestTrafficHistory::weekStaysSmallAndKeepsItsSpike()
{
    constexpr qint64 spikeSecond = 3 * 86400 + 4321;
    constexpr quint64 steady = 250000;
    constexpr quint64 burst = 80 * MiB;
    TrafficHistory history;
    quint64 sent = 0;
    quint64 received = 0;
    // Tracks the vector's capacity(), the memory reserved, which can exceed size().
    qsizetype mostBuckets = 0;
    for (qint64 second = 0; second < week; ++second) {
        sent += second == spikeSecond ? burst : steady;
        received += steady * 3;
        history.add(startMs + second * 1000, sent, received);
        mostBuckets = std::max<qsizetype>(mostBuckets, history.buckets().capacity());
    }

    // The store never held more than its buckets (and what its vector keeps in reserve).
    QCOMPARE(history.seconds(), week);
    QVERIFY(history.buckets().size() <= history.capacity());
    // All buckets, reserve included, must fit in 2 MiB.
    QVERIFY2(mostBuckets * qsizetype(sizeof(TrafficHistory::Bucket)) <= 2 * 1024 * 1024,
             qPrintable(QString::number(mostBuckets)));
    QCOMPARE(history.totalSent(), sent);
    QCOMPARE(history.totalReceived(), received);
    // At the spike second the counter rises by burst alone, so the peak is megabits(burst), 640.
    QCOMPARE(history.peak(), megabits(burst));

    constexpr int columns = 150;
    const TrafficPoints points = trafficPoints(history, history.firstMs(), history.lastMs(), columns);
    QCOMPARE(brokenRule(history, points, columns), QString());
    // The ends of the plot are the first and the last sample's second.
    QCOMPARE(points.sent.first().x(), double(startMs));
    QCOMPARE(points.sent.last().x(), double(startMs + (week - 1) * 1000));
    const auto highest = std::max_element(points.sent.cbegin(), points.sent.cend(),
                                          [](const QPointF &a, const QPointF &b) { return a.y() < b.y(); });
    QCOMPARE(highest->y(), megabits(burst));
    const double columnMs = double(week) * 1000 / columns;
    // The spike may move by at most one column, week * 1000 / 150 ms, about 4032 s.
    QVERIFY(qAbs(highest->x() - double(startMs + spikeSecond * 1000)) <= columnMs);
    // Every second receives the same amount, so each column, however merged, plots exactly steady
    // * 3.
    for (const QPointF &point : points.received) {
        QCOMPARE(point.y(), megabits(steady * 3));
    }
}

void TestTrafficHistory::windowAwayFromTheSession_data()
{
    QTest::addColumn<qint64>("fromMs");
    QTest::addColumn<qint64>("toMs");

    // 2^62 leaves room for the offsets added below without overflowing qint64.
    constexpr qint64 far = qint64(1) << 62;
    QTest::newRow("one millisecond at the start") << startMs << startMs + 1;
    QTest::newRow("far in the past") << -far << -far + 1000;
    QTest::newRow("far in the future") << far << far + 1;
    // toMs before fromMs: the window is reversed.
    QTest::newRow("ending before it begins") << startMs << -far;
}

// Seconds outside the plot's window fall into its first or its last column; none is lost and the
// column number is never out of range, however far the window lies from the session.
void TestTrafficHistory::windowAwayFromTheSession()
{
    QFETCH(qint64, fromMs);
    QFETCH(qint64, toMs);

    constexpr quint64 burst = 40 * MiB;
    TrafficHistory history(64);
    quint64 sent = 0;
    // A thousand seconds into 64 buckets, with the burst in second 500.
    for (qint64 second = 0; second < 1000; ++second) {
        sent += second == 500 ? burst : MiB;
        history.add(startMs + second * 1000, sent, 0);
    }

    constexpr int columns = 10;
    const TrafficPoints points = trafficPoints(history, fromMs, toMs, columns);
    QCOMPARE(brokenRule(history, points, columns), QString());
    const auto highest = std::max_element(points.sent.cbegin(), points.sent.cend(),
                                          [](const QPointF &a, const QPointF &b) { return a.y() < b.y(); });
    // Even a window that misses the session yields points, since outlying seconds fall into the
    // edge columns.
    QVERIFY(highest != points.sent.cend());
    QCOMPARE(highest->y(), megabits(burst));
}

// Runs without a QApplication object.
QTEST_APPLESS_MAIN(TestTrafficHistory)
#include "tst_traffichistory.moc"
