/*
 * Tests the Recorder and the child finder, and runs its own binary a second time as a probe. main
 * picks FinderProbe when HARBOLINK_FINDER_PROBE is set, and the normal tests otherwise. A failing
 * lookup must fail its test and let the next one run. A test that checks this cannot sit in the
 * same run, so finderFailsTheTestWithTheNameAndGoesOn starts the probe process and reads its
 * merged output.
 */
#include "Recorder.h"
#include "WidgetFinder.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QtTest>

using harbolink::test::child;
using harbolink::test::Recorder;

namespace {

// Only signals, one without arguments and one with three, so both forms of the recorder's text are
// checked.
class Emitter : public QObject
{
    Q_OBJECT

signals:
    void plain();
    void withArguments(const QString &text, int number, bool flag);
};

// Run in a process of its own by the finder's test: one lookup that fails, one test after it.
class FinderProbe : public QObject
{
    Q_OBJECT

private slots:
    void missingWidget()
    {
        QWidget window;
        window.setObjectName(QStringLiteral("probeWindow"));
        // The lookup fails this test but returns a fresh, nameless button owned by window, so the
        // click below runs and window frees it.
        QPushButton *button = child<QPushButton>(window, "absentButton");
        // The stand-in takes the clicks instead of a null pointer.
        QVERIFY(button);
        button->click();
        QVERIFY(button->objectName().isEmpty());
    }
    void nextTestRuns()
    {
        QWidget window;
        auto *present = new QPushButton(&window);
        present->setObjectName(QStringLiteral("presentButton"));
        QCOMPARE(child<QPushButton>(window, "presentButton"), present);
    }
};

} // namespace

// The recorder and the widget finder that every test uses.
class TestTestSupport : public QObject
{
    Q_OBJECT

private slots:
    void recorderKeepsSignalsAndEventsInOrder();
    void recorderTakesSignalsOfOtherThreads();
    void finderFailsTheTestWithTheNameAndGoesOn();
};

void TestTestSupport::recorderKeepsSignalsAndEventsInOrder()
{
    Emitter emitter;
    Recorder recorder(&emitter);
    emit emitter.plain();
    // A hand-added entry lands between the signals, so added entries and signals share one
    // sequence; arguments are joined with commas and bools are written as true/false.
    recorder.add(QStringLiteral("box"), {QStringLiteral("Title"), QStringLiteral("Text")});
    emit emitter.withArguments(QStringLiteral("a"), 7, true);
    emit emitter.withArguments(QStringLiteral("b"), 8, false);

    QCOMPARE(recorder.entries(),
             QStringList({"plain", "box(Title,Text)", "withArguments(a,7,true)", "withArguments(b,8,false)"}));
    QCOMPARE(recorder.count(QStringLiteral("withArguments")), 2);
    QCOMPARE(recorder.count(QStringLiteral("withArguments"), {QStringLiteral("b")}), 1);
    QCOMPARE(recorder.records(QStringLiteral("withArguments")).last().arguments.value(1).toInt(), 8);

    // One signal by name, also of a base class.
    QPushButton button;
    // Built without an object, this recorder hears only what watch() names; clicked is declared in
    // a base class of QPushButton, and plain goes unrecorded.
    Recorder onlyOne;
    onlyOne.watch(&emitter, "withArguments");
    onlyOne.watch(&button, "clicked");
    emit emitter.plain();
    emit emitter.withArguments(QStringLiteral("c"), 9, true);
    button.click();
    QCOMPARE(onlyOne.entries(), QStringList({"withArguments(c,9,true)", "clicked(false)"}));

    recorder.clear();
    QVERIFY(recorder.entries().isEmpty());
}

void TestTestSupport::recorderTakesSignalsOfOtherThreads()
{
    Emitter emitter;
    Recorder recorder(&emitter);
    // The worker emits and adds while the main thread emits plain, and the exact counts show that
    // no entry from either thread was lost.
    QThread *worker = QThread::create([&emitter, &recorder] {
        for (int i = 0; i < 1000; ++i) {
            emit emitter.withArguments(QStringLiteral("worker"), i, false);
            recorder.add(QStringLiteral("step"), {i});
        }
    });
    worker->start();
    for (int i = 0; i < 1000; ++i) {
        emit emitter.plain();
    }
    // The thread must have finished before it is deleted, since Qt aborts when a running QThread
    // is destroyed.
    QVERIFY(worker->wait(30000));
    delete worker;
    QCOMPARE(recorder.count(QStringLiteral("plain")), 1000);
    QCOMPARE(recorder.count(QStringLiteral("withArguments")), 1000);
    QCOMPARE(recorder.count(QStringLiteral("step"), {999}), 1);
}

void TestTestSupport::finderFailsTheTestWithTheNameAndGoesOn()
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HARBOLINK_FINDER_PROBE"), QStringLiteral("1"));
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    // The same executable with no arguments, so the probe runs every FinderProbe slot.
    probe.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(probe.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(probe.readAll());

    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    // qExec returns the number of failed tests, and only missingWidget fails.
    QCOMPARE(probe.exitCode(), 1); // the number of failed tests
    QVERIFY2(output.contains(QStringLiteral("FAIL!  : FinderProbe::missingWidget() no QPushButton named "
                                            "\"absentButton\" in QWidget \"probeWindow\"")),
             qPrintable(output));
    // The location comes from __builtin_FILE at the call site, so it names this file and not the
    // header.
    QVERIFY2(output.contains(QStringLiteral("tst_testsupport.cpp(")), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("PASS   : FinderProbe::nextTestRuns()")), qPrintable(output));
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("HARBOLINK_FINDER_PROBE")) {
        FinderProbe probe;
        return QTest::qExec(&probe, argc, argv);
    }
    TestTestSupport test;
    // The source path is set only for the normal run.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_testsupport.moc"
