#ifndef CYIELDCHART_H
#define CYIELDCHART_H

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QtCharts/QChartView>

#include <cstdint>
#include <map>

QT_CHARTS_BEGIN_NAMESPACE
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
QT_CHARTS_END_NAMESPACE

// The NG rate of each camera per minute over the last hour, a line each.
// count() is cheap (a counter per camera and minute); the lines are redrawn
// at refresh().
//
// Host's thread only.
class CYieldChart : public QtCharts::QChartView
{
    Q_OBJECT
public:
    explicit CYieldChart(const QStringList& cameraKeys, QWidget* parent = nullptr);

    void count(const QString& cameraKey, const QDateTime& when, bool ng);
    void refresh();
    // The NG rate in per cent of the camera's results of the minute that
    // holds when; -1 without results then.
    double ngPercent(const QString& cameraKey, const QDateTime& when) const;

private:
    struct Minute
    {
        int64_t results = 0;
        int64_t ng = 0;
    };
    static constexpr int64_t HourMinutes = 60;

    struct Line
    {
        std::map<int64_t, Minute> minutes; // by minutes since 1970
        QtCharts::QLineSeries* series = nullptr;
    };

    QHash<QString, Line> m_lines;
    QtCharts::QDateTimeAxis* m_time = nullptr;
    QtCharts::QValueAxis* m_rate = nullptr;
};

#endif // CYIELDCHART_H
