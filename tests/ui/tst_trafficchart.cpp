#include "ui/TrafficChart.h"

#include <QPointer>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QSplineSeries>
#include <QtTest>

using namespace QtCharts;

// The chart object as a whole: what it does to the view it is shown in.
class TestTrafficChart : public QObject
{
    Q_OBJECT

private slots:
    void replacesAndDeletesTheViewsOwnChart();
};

void TestTrafficChart::replacesAndDeletesTheViewsOwnChart()
{
    // As the window's form builds it: a view that made a chart of its own.
    QChartView view;
    QPointer<QChart> viewsOwnChart = view.chart();
    QVERIFY(viewsOwnChart);

    auto *chart = new QChart;
    QPointer<QSplineSeries> sent = new QSplineSeries(&view);
    auto *received = new QSplineSeries(&view);
    {
        TrafficChart traffic(&view, chart, sent, received);
        QVERIFY(viewsOwnChart.isNull());
        QCOMPARE(view.chart(), chart);
        QCOMPARE(chart->series(), (QList<QAbstractSeries *>{sent, received}));
    }
    // The chart stays with the view, which deletes it and its series in the end.
    QCOMPARE(view.chart(), chart);
    QVERIFY(sent);
}

QTEST_MAIN(TestTrafficChart)
#include "tst_trafficchart.moc"
