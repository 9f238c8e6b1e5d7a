/*
 * Tallies each camera's results and NG results by minute and draws them as one line per camera.
 * The constructor creates the lines, and count() and ngPercent() only look them up. New counts
 * show at the next refresh(), which drops minutes older than the hour and rebuilds the points from
 * what is left.
 */
#include "CYieldChart.h"

#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>

using namespace QtCharts;

namespace {

// Minutes since 1970 in UTC, so time zone and clock changes don't shift the keys: 120500 ms gives
// 2.
int64_t minuteOf(const QDateTime& when)
{
    return when.toMSecsSinceEpoch() / 60000;
}

} // namespace

CYieldChart::CYieldChart(const QStringList& cameraKeys, QWidget* parent)
    : QChartView(parent)
{
    auto* chart = new QChart;
    chart->setTitle(tr("NG rate per minute, last hour"));
    chart->setMargins(QMargins(4, 4, 4, 4));
    m_time = new QDateTimeAxis(chart);
    m_time->setFormat(QStringLiteral("HH:mm"));
    m_time->setTickCount(7);
    m_rate = new QValueAxis(chart);
    m_rate->setRange(0, 100);
    m_rate->setLabelFormat(QStringLiteral("%d %%"));
    chart->addAxis(m_time, Qt::AlignBottom);
    chart->addAxis(m_rate, Qt::AlignLeft);
    for (const QString& key : cameraKeys) {
        Line& line = m_lines[key];
        line.series = new QLineSeries(chart);
        line.series->setName(key);
        line.series->setPointsVisible(true);
        // The series must be in the chart before its axes can be attached.
        chart->addSeries(line.series);
        line.series->attachAxis(m_time);
        line.series->attachAxis(m_rate);
    }
    setChart(chart);
    setRenderHint(QPainter::Antialiasing);
    refresh();
}

void CYieldChart::count(const QString& cameraKey, const QDateTime& when, bool ng)
{
    // Results of a camera without a line are ignored.
    auto line = m_lines.find(cameraKey);
    if (line == m_lines.end())
        return;
    Minute& minute = line->minutes[minuteOf(when)];
    ++minute.results;
    if (ng)
        ++minute.ng;
}

double CYieldChart::ngPercent(const QString& cameraKey, const QDateTime& when) const
{
    const auto line = m_lines.find(cameraKey);
    if (line == m_lines.end())
        return -1;
    const auto minute = line->minutes.find(minuteOf(when));
    if (minute == line->minutes.end() || minute->second.results == 0)
        return -1;
    // 3 NG of 12 results give 25.
    return 100.0 * double(minute->second.ng) / double(minute->second.results);
}

void CYieldChart::refresh()
{
    const QDateTime now = QDateTime::currentDateTime();
    const int64_t last = minuteOf(now);
    // The current minute counts as one of the 60: last 1000 gives first 941.
    const int64_t first = last - HourMinutes + 1;
    m_time->setRange(QDateTime::fromMSecsSinceEpoch((first - 1) * 60000), now.addSecs(30));
    for (Line& line : m_lines) {
        // an hour kept, so the counters never grow with the length of a shift
        line.minutes.erase(line.minutes.begin(), line.minutes.lower_bound(first));
        QList<QPointF> points;
        for (const auto& [minute, counts] : line.minutes) {
            // Each point sits at the middle of its minute, in milliseconds as the time axis
            // expects.
            if (counts.results > 0)
                points.append(QPointF(double(minute * 60000 + 30000),
                                      100.0 * double(counts.ng) / double(counts.results)));
        }
        // Swaps all points in one call instead of updating the chart for each.
        line.series->replace(points);
    }
}
