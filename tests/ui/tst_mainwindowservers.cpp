/*
 * Checks how MainDialogWindow fills its server table and its current-server panel from a delivered
 * list of hosts, names and ping texts. It covers the colour class each ping gets, the whole number
 * read from a ping text, which server becomes current with or without a remembered host, and what
 * a double click on a table row chooses. Each test builds its own window, gives it a list through
 * deliverServers, then reads labels, table items and the signals recorded. Several rows expect the
 * remembered hostname to change only when the window closes, not when a server is chosen.
 */
#include "MainWindowTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

using namespace harbolink::test;

// The server views: ping colours, the automatic choice of the current server and the choice by
// double click.
class TestMainWindowServers : public QObject
{
    Q_OBJECT

private slots:
    void pingColourClass_data();
    void pingColourClass();
    void pingValueOfOddTexts_data();
    void pingValueOfOddTexts();
    void automaticChoice_data();
    void automaticChoice();
    void doubleClickChoosesTheRow();
    void newLoginForgetsThePreviousServer();
};

void TestMainWindowServers::pingColourClass_data()
{
    QTest::addColumn<QString>("ping");
    QTest::addColumn<QColor>("tableColour");
    // The table colours the ping with a QColor brush, and the panel uses a stylesheet colour. Each
    // hex string is the same RGB as its QColor: for green, 0x0b, 0xa1 and 0x23 are 11, 161 and 35.
    QTest::addColumn<QString>("panelColour");

    const QColor green(11, 161, 35);
    const QColor orange(227, 124, 41);
    const QColor red(176, 31, 31);
    // The boundaries are pinned at both edges: below 100 is green, 100 to 249 is orange, and 250
    // and above is red.
    QTest::newRow("0 is green") << "0ms" << green << "#0ba123";
    QTest::newRow("99 is green") << "99ms" << green << "#0ba123";
    QTest::newRow("100 is orange") << "100ms" << orange << "#e37c29";
    QTest::newRow("249 is orange") << "249ms" << orange << "#e37c29";
    QTest::newRow("250 is red") << "250ms" << red << "#b01f1f";
    QTest::newRow("999 (no answer) is red") << "999ms" << red << "#b01f1f";
    // Empty text reads as 0, as pingValueOfOddTexts also shows, so it falls in the green class.
    QTest::newRow("empty text counts as 0: green") << "" << green << "#0ba123";
}

void TestMainWindowServers::pingColourClass()
{
    QFETCH(QString, ping);
    QFETCH(QColor, tableColour);
    QFETCH(QString, panelColour);

    MainDialogWindow window;
    // Remembered, so that it is current whatever its round trip.
    deliverServers(window, {QStringLiteral("a.example.test")}, {ping}, QStringLiteral("a.example.test"));

    // Column 2 of each row holds the ping text.
    const QTableWidgetItem *pingItem = child<QTableWidget>(window, "tableWidgetAllServers")->item(0, 2);
    QVERIFY(pingItem);
    QCOMPARE(pingItem->text(), ping);
    QCOMPARE(pingItem->foreground().color(), tableColour);
    // The brush must also be solid, not only the right colour.
    QCOMPARE(pingItem->foreground().style(), Qt::SolidPattern);

    const QString padding(50, QLatin1Char(' '));
    const QString panelStyle = QStringLiteral("QLabel {color: ") + panelColour + QLatin1Char(';') + padding
                               + QStringLiteral("background: none;") + padding + QStringLiteral("border-image: none;}");
    // The expected stylesheet keeps two runs of 50 spaces. Its length adds up as 15 + 7 + 1 + 50 +
    // 17 + 50 + 20 = 160, so a change to the padding or to the colour's length fails here.
    QCOMPARE(panelStyle.size(), 160);
    const QLabel *panelPing = child<QLabel>(window, "labelCurrentServerPing");
    QCOMPARE(panelPing->text(), ping);
    QCOMPARE(panelPing->styleSheet(), panelStyle);
}

void TestMainWindowServers::pingValueOfOddTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    // The rows pin down the parse: a whole number at the start, minus sign allowed, followed
    // either by the end of the text or by lowercase ms, after which anything is ignored. Any other
    // text gives 0.
    QTest::newRow("number with unit") << "23ms" << 23;
    // 999ms stays 999, the value the colour rows treat as no answer.
    QTest::newRow("no answer") << "999ms" << 999;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("number without unit") << "42" << 42;
    QTest::newRow("unit only") << "ms" << 0;
    QTest::newRow("unit before the number") << "ms12" << 0;
    QTest::newRow("only the first part counts") << "12ms34ms" << 12;
    QTest::newRow("fraction is not a whole number") << "12.5ms" << 0;
    QTest::newRow("words") << "timeout" << 0;
    QTest::newRow("unit in capitals is not the unit") << "80MS" << 0;
    QTest::newRow("negative") << "-5ms" << -5;
}

void TestMainWindowServers::pingValueOfOddTexts()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(pingValue(text), value);
}

void TestMainWindowServers::automaticChoice_data()
{
    QTest::addColumn<QStringList>("hosts");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("pings");
    QTest::addColumn<QString>("remembered");
    // How many currentServerChoosed signals the delivery emits: one for a normal choice, two when
    // the remembered host is listed twice, none for an empty list.
    QTest::addColumn<int>("choices");
    // The name label holds the server name and the hostname on two lines.
    QTest::addColumn<QString>("nameLabel");
    QTest::addColumn<QString>("lastServer");
    QTest::addColumn<bool>("connectEnabled");
    QTest::addColumn<QString>("pingLabel");

    const QStringList four = {"a.example.test", "b.example.test", "c.example.test", "d.example.test"};
    const QStringList fourNames = {"Alpha", "Bravo", "Charlie", "Delta"};
    const QStringList noAnswers = {"999ms", "999ms", "999ms", "999ms"};
    // b and c tie at 45ms, and the first in list order, b, wins.
    QTest::newRow("nothing remembered: first of the fastest")
        << four << fourNames << QStringList{"120ms", "45ms", "45ms", "999ms"} << QString() << 1
        << "Bravo\nb.example.test"
        << "b.example.test" << true << "45ms";
    QTest::newRow("nothing remembered, nothing answered: the first server")
        << four << fourNames << noAnswers << QString() << 1 << "Alpha\na.example.test"
        << "a.example.test" << true << "999ms";
    // With no answers at all, the remembered host is chosen instead of the first server.
    QTest::newRow("remembered host listed, nothing answered: the remembered one")
        << four << fourNames << noAnswers << "c.example.test" << 1 << "Charlie\nc.example.test"
        << "c.example.test" << true << "999ms";
    // Each listed copy of the remembered host is chosen in turn, giving two signals. The later
    // copy, Alpha two at 50ms, ends current even though Bravo answers in 10ms.
    QTest::newRow("remembered host listed twice: both shown, the later stays")
        << QStringList{"a.example.test", "b.example.test", "a.example.test"}
        << QStringList{"Alpha one", "Bravo", "Alpha two"} << QStringList{"30ms", "10ms", "50ms"} << "a.example.test"
        << 2 << "Alpha two\na.example.test"
        << "a.example.test" << true << "50ms";
    // The remembered host follows the current server when the window closes.
    QTest::newRow("remembered host gone: the fastest")
        << four << fourNames << QStringList{"120ms", "45ms", "45ms", "999ms"} << "gone.example.test" << 1
        << "Bravo\nb.example.test"
        << "gone.example.test" << true << "45ms";
    QTest::newRow("remembered host gone, nothing answered: the first server")
        << four << fourNames << noAnswers << "gone.example.test" << 1 << "Alpha\na.example.test"
        << "gone.example.test" << true << "999ms";
    // An empty list leaves the placeholder name text and keeps the Connect button disabled.
    QTest::newRow("empty list: nothing current, Connect stays off")
        << QStringList() << QStringList() << QStringList() << QString() << 0 << "Please chose\nserver first"
        << QString() << false << QString();
}

void TestMainWindowServers::automaticChoice()
{
    QFETCH(QStringList, hosts);
    QFETCH(QStringList, names);
    QFETCH(QStringList, pings);
    QFETCH(QString, remembered);
    QFETCH(int, choices);
    QFETCH(QString, nameLabel);
    QFETCH(QString, lastServer);
    QFETCH(bool, connectEnabled);
    QFETCH(QString, pingLabel);

    MainDialogWindow window;
    // Attached before delivery, because the choice is made during it.
    Recorder log(&window);
    deliverServers(window, hosts, pings, remembered, names);

    QCOMPARE(log.entries().count(QStringLiteral("currentServerChoosed")), choices);
    QCOMPARE(child<QLabel>(window, "labelCurrentServerName")->text(), nameLabel);
    QCOMPARE(child<QLabel>(window, "labelCurrentServerPing")->text(), pingLabel);
    QCOMPARE(window.lastServerHostname(), lastServer);
    QCOMPARE(child<QPushButton>(window, "pushButtonConnect")->isEnabled(), connectEnabled);
    // Even an empty list leads to the main frame, not to the blocker page.
    QCOMPARE(currentPage(window, "stackedWidgetMainWindow"), QStringLiteral("pageMainFrame"));
    QCOMPARE(child<QTableWidget>(window, "tableWidgetAllServers")->rowCount(), hosts.size());
    if (choices == 0) {
        // A slash alone is the title when no server is current; newLoginForgetsThePreviousServer
        // expects the same.
        QCOMPARE(window.currentServerTitle(), QStringLiteral("/"));
        QVERIFY(child<QLabel>(window, "labelCurrentServerPing")->text().isEmpty());
    }
}

void TestMainWindowServers::doubleClickChoosesTheRow()
{
    const QStringList hosts = {"a.example.test", "b.example.test", "c.example.test", "d.example.test",
                               "e.example.test"};
    MainDialogWindow window;
    deliverServers(window, hosts, {"20ms", "30ms", "40ms", "150ms", "300ms"});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *tabs = child<QTabWidget>(window, "tabWidgetServers");
    tabs->setCurrentWidget(child<QWidget>(window, "tabAllServers"));
    auto *table = child<QTableWidget>(window, "tableWidgetAllServers");
    // Waits until the table is shown and tall enough for five rows of 48 pixels, so the rectangle
    // of row 3 lies inside the viewport.
    QTRY_VERIFY(table->isVisible() && table->viewport()->height() > 5 * 48);
    Recorder log(&window);
    // Row 3 is d.example.test at 150ms, not a.example.test, which was chosen automatically at
    // 20ms, so the change of server can be seen.
    const QRect cell = table->visualItemRect(table->item(3, 1));
    // As the system delivers a double click: a first click, then the second press as a double click.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());

    // The choice is followed by tryToDisconect, in this order.
    QCOMPARE(log.entries(), QStringList({"currentServerChoosed", "tryToDisconect"}));
    QCOMPARE(window.currentServerTitle(), QStringLiteral("Server d.example.test/d.example.test"));
    // The ovpn address ends with the chosen hostname.
    QCOMPARE(window.currentServerOvpn(), QStringLiteral("https://127.0.0.1/ovpn/d.example.test"));
    // The double click also switches the tabs to the current-server tab.
    QCOMPARE(currentPage<QTabWidget>(window, "tabWidgetServers"), QStringLiteral("tabCurrentServer"));
    QCOMPARE(child<QLabel>(window, "labelCurrentServerPing")->text(), QStringLiteral("150ms"));
    // The remembered server follows the choice only when the window closes.
    QCOMPARE(window.lastServerHostname(), QStringLiteral("a.example.test"));
}

void TestMainWindowServers::newLoginForgetsThePreviousServer()
{
    MainDialogWindow window;
    deliverServers(window, {"a.example.test", "b.example.test"}, {"80ms", "20ms"});
    QCOMPARE(window.currentServerTitle(), QStringLiteral("Server b.example.test/b.example.test"));

    // Log out, then a login into an account that may not connect: no server is chosen this time.
    window.initialize(sampleStartupInfo(), {{QStringLiteral("message"), QStringLiteral("Expired")}}, {}, false, false,
                      false, QStringLiteral("b.example.test"));

    // The blocked login clears the current server, so the title is the bare slash and the ovpn
    // address is empty.
    QCOMPARE(window.currentServerTitle(), QStringLiteral("/"));
    QVERIFY(window.currentServerOvpn().isEmpty());
    window.close();
    // Closing with no current server keeps the hostname that was passed to initialize.
    QCOMPARE(window.lastServerHostname(), QStringLiteral("b.example.test"));
}

QTEST_MAIN(TestMainWindowServers)
#include "tst_mainwindowservers.moc"
