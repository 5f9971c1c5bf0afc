/*
 * Tests how the main window turns traffic samples into the chart's points and axis ranges, and how
 * it writes the total labels and the session-time label. Each chart test builds a window that is
 * never shown, feeds it samples through the shared test support, and then calls flushChart so the
 * chart takes its waiting points. It then compares the results exactly against the row's data. A
 * point's y is the bytes of its second times 8 divided by MiB, so one MiB gives 8.0.
 */
#include "MainWindowTestSupport.h"

#include <QLabel>
#include <QtTest>

using namespace harbolink::test;
using namespace QtCharts;

// The connection view's numbers: the traffic chart's points and axes, the totals and the session
// time.
class TestMainWindowConnection : public QObject
{
    Q_OBJECT

private slots:
    void samplesBecomePoints_data();
    void samplesBecomePoints();
    void timeAxisSpan_data();
    void timeAxisSpan();
    void sessionLabel_data();
    void sessionLabel();
};

void TestMainWindowConnection::samplesBecomePoints_data()
{
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<QVector<double>>("sentY");
    QTest::addColumn<QVector<double>>("receivedY");
    // With a single sample the axis stays at 10 whatever its point, as the first and 512 MiB rows
    // show; after that it follows the points that came before the latest sample.
    QTest::addColumn<double>("rateMax");
    QTest::addColumn<QString>("sentLabel");
    QTest::addColumn<QString>("receivedLabel");

    QTest::newRow("first sample of one MiB sent")
        << Samples{{0, MiB, 0}} << QVector<double>{8.0} << QVector<double>{0.0} << 10.0 << "Sent: 1 MB"
        << "Received: 0 MB";
    // At 100 ms the first sample makes the points (8, 16). At 900 ms the second adds 2 MiB sent
    // into that same second, giving (24, 16). The axis keeps 16, the maximum before that latest
    // sample.
    QTest::newRow("two samples in one second merge into one point")
        << Samples{{100, MiB, 2 * MiB}, {900, 3 * MiB, 2 * MiB}} << QVector<double>{24.0} << QVector<double>{16.0}
        << 16.0 << "Sent: 3 MB"
        << "Received: 2 MB";
    QTest::newRow("each second gets the difference to the sum so far")
        << Samples{{0, 10 * MiB, MiB}, {1000, 11 * MiB, 3 * MiB}, {2000, 11 * MiB, 3 * MiB}}
        << QVector<double>{80.0, 8.0, 0.0} << QVector<double>{8.0, 16.0, 0.0} << 80.0 << "Sent: 11 MB"
        << "Received: 3 MB";
    QTest::newRow("rate axis follows the points before the latest sample")
        << Samples{{0, 100 * MiB, 0}, {1000, 110 * MiB, 0}} << QVector<double>{800.0, 80.0} << QVector<double>{0.0, 0.0}
        << 800.0 << "Sent: 110 MB"
        << "Received: 0 MB";
    // OpenVPN restarted its counters: they count from zero again, and the totals go on.
    QTest::newRow("restarted counters start a new baseline")
        << Samples{{0, 4 * MiB, 4 * MiB}, {1000, MiB, 2 * MiB}, {2000, 3 * MiB, 3 * MiB}}
        << QVector<double>{32.0, 8.0, 16.0} << QVector<double>{32.0, 16.0, 8.0} << 32.0 << "Sent: 7 MB"
        << "Received: 7 MB";
    // When a counter drops, the new value counts from zero again. With 4 MiB and then 0, the
    // second point is 0 and the 1 MiB after it gives 8. The totals come to 4 + 0 + 1 = 5 MB.
    QTest::newRow("counters restarted to zero")
        << Samples{{0, 4 * MiB, 4 * MiB}, {1000, 0, 0}, {2000, MiB, MiB}} << QVector<double>{32.0, 0.0, 8.0}
        << QVector<double>{32.0, 0.0, 8.0} << 32.0 << "Sent: 5 MB"
        << "Received: 5 MB";
    // Sent falls from 4 to 1 MiB, so received is also read from zero. Its point is 3 MiB, which
    // gives 24, and its total is 1 + 3 = 4 MB.
    QTest::newRow("only one counter lower: both restarted")
        << Samples{{0, 4 * MiB, MiB}, {1000, MiB, 3 * MiB}} << QVector<double>{32.0, 8.0} << QVector<double>{8.0, 24.0}
        << 32.0 << "Sent: 5 MB"
        << "Received: 4 MB";
    // The second at 1000 ms first gets 2 MiB sent and 1 MiB received. The restart at 1500 ms then
    // adds 1 and 2 MiB, so both points come to 3 MiB, which is 24.
    QTest::newRow("restart within one second adds up in its point")
        << Samples{{0, 4 * MiB, 4 * MiB}, {1000, 6 * MiB, 5 * MiB}, {1500, MiB, 2 * MiB}} << QVector<double>{32.0, 24.0}
        << QVector<double>{32.0, 24.0} << 32.0 << "Sent: 7 MB"
        << "Received: 7 MB";
    QTest::newRow("counters above 512 MiB do not wrap")
        << Samples{{0, 600 * MiB, 512 * MiB + 1}} << QVector<double>{4800.0}
        << QVector<double>{(512.0 * MiB + 1) * 8 / MiB} << 10.0 << "Sent: 600 MB"
        << "Received: 512 MB";
    // Received rises by MiB + 1 bytes, giving 8 + 8/MiB. The labels show whole MiB rounded down,
    // so 4097 MiB + 1 byte shows as 4097 MB.
    QTest::newRow("counters above 4 GiB do not wrap")
        << Samples{{0, 5120 * MiB, 4096 * MiB}, {1000, 5121 * MiB, 4097 * MiB + 1}} << QVector<double>{40960.0, 8.0}
        << QVector<double>{32768.0, 8.0 + 8.0 / MiB} << 40960.0 << "Sent: 5121 MB"
        << "Received: 4097 MB";
}

void TestMainWindowConnection::samplesBecomePoints()
{
    QFETCH(Samples, samples);
    QFETCH(QVector<double>, sentY);
    QFETCH(QVector<double>, receivedY);
    QFETCH(double, rateMax);
    QFETCH(QString, sentLabel);
    QFETCH(QString, receivedLabel);

    MainDialogWindow window;
    const Chart chart = chartOf(window);
    // Each pointer is checked first, since the rest of the test uses them without a check.
    QVERIFY(chart.sent && chart.received && chart.time && chart.rate);
    feed(window, samples);
    // The window was never shown: the chart gets its points when it comes on screen.
    MainDialogWindowInspector::flushChart(window);

    QCOMPARE(chart.sent->count(), sentY.size());
    QCOMPARE(chart.received->count(), receivedY.size());
    for (int i = 0; i < sentY.size(); ++i) {
        // Rows place one point per second from the session start, so point i lies i seconds after
        // it.
        const double x = double(sessionStartMs + i * 1000);
        QCOMPARE(chart.sent->at(i), QPointF(x, sentY.at(i)));
        QCOMPARE(chart.received->at(i), QPointF(x, receivedY.at(i)));
    }
    QCOMPARE(chart.rate->min(), 0.0);
    QCOMPARE(chart.rate->max(), rateMax);
    QCOMPARE(child<QLabel>(window, "labelSent")->text(), sentLabel);
    QCOMPARE(child<QLabel>(window, "labelReceived")->text(), receivedLabel);
}

void TestMainWindowConnection::timeAxisSpan_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<qint64>("spanMs");

    // The time axis spans at least ten minutes from the first sample. Only past that does its end
    // follow the last point, so 721 samples end at 720000 ms.
    QTest::newRow("one sample: ten minutes") << 1 << qint64(600000);
    QTest::newRow("five minutes: ten minutes") << 301 << qint64(600000);
    QTest::newRow("ten minutes: ten minutes") << 601 << qint64(600000);
    QTest::newRow("twelve minutes: first to last point") << 721 << qint64(720000);
}

void TestMainWindowConnection::timeAxisSpan()
{
    QFETCH(int, seconds);
    QFETCH(qint64, spanMs);

    MainDialogWindow window;
    const Chart chart = chartOf(window);
    feed(window, everySecond(seconds));
    MainDialogWindowInspector::flushChart(window);

    // The whole session is drawn, from its first second to its last.
    QCOMPARE(chart.sent->at(0).x(), double(sessionStartMs));
    QCOMPARE(chart.sent->at(chart.sent->count() - 1).x(), double(sessionStartMs + (seconds - 1) * 1000));
    QCOMPARE(chart.time->min().toMSecsSinceEpoch(), sessionStartMs);
    QCOMPARE(chart.time->max().toMSecsSinceEpoch(), sessionStartMs + spanMs);
    // The axis labels show hours and minutes only.
    QCOMPARE(chart.time->format(), QStringLiteral("hh:mm"));
}

void TestMainWindowConnection::sessionLabel_data()
{
    QTest::addColumn<qint64>("elapsedSeconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("just connected") << qint64(0) << "Session time: 00:00:00";
    QTest::newRow("3:04:05") << qint64(3 * 3600 + 4 * 60 + 5) << "Session time: 03:04:05";
    // Hours are neither wrapped at 24 nor cut to two digits.
    QTest::newRow("100 hours show three digits") << qint64(100 * 3600) << "Session time: 100:00:00";
}

void TestMainWindowConnection::sessionLabel()
{
    QFETCH(qint64, elapsedSeconds);
    QFETCH(QString, text);

    MainDialogWindow window;
    window.connected();
    // Moving the session start back by elapsedSeconds makes the label show that much elapsed time.
    // The label is read at once, so it must be written by this call and not by a later tick.
    MainDialogWindowInspector::startSessionAt(window, QDateTime::currentDateTime().addSecs(-elapsedSeconds));
    QCOMPARE(child<QLabel>(window, "labelSessionTime")->text(), text);
    // Ends the session the test opened with connected.
    window.disconnected();
}

QTEST_MAIN(TestMainWindowConnection)
#include "tst_mainwindowconnection.moc"
