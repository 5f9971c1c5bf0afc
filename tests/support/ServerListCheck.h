#pragma once
// The main window's list of all servers as the local service serves them: twelve rows, each with
// its flag and a ping time that was measured ("999ms" stands for none). A failure fails the current
// test; the caller returns when QTest::currentTestFailed() says so.

#include "WidgetFinder.h"

#include <QPixmap>
#include <QTableWidget>
#include <QtTest>

namespace harbolink::test {

inline void verifyAllServersMeasured(const QWidget *mainWindow)
{
    auto *table = child<QTableWidget>(mainWindow, "tableWidgetAllServers");
    QCOMPARE(table->rowCount(), 12);
    for (int row = 0; row < table->rowCount(); ++row) {
        const QPixmap flag = table->item(row, 0)->data(Qt::DecorationRole).value<QPixmap>();
        QVERIFY2(!flag.isNull(), qPrintable(table->item(row, 1)->text()));
        const QString ping = table->item(row, 2)->text();
        QVERIFY2(ping.endsWith(QLatin1String("ms")) && ping != QLatin1String("999ms"), qPrintable(ping));
    }
}

} // namespace harbolink::test
