/*
 * Builds the frag chart's staircase points and its time axis. Series indexes follow the player
 * list, so Exchange must mirror every swap the player sort makes; EventPoints and ClosingPoints
 * turn LatestEventTime into whole seconds for AddPoints.
 */
#include "review/frag_chart_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vek {

void FragChartModel::Clear() {
    SeriesList.clear();
    LatestEventTime = 0;
}

void FragChartModel::AddSeries(const QString& title) {
    SeriesList.push_back(Series{title, {}});
}

void FragChartModel::AddPoints(qint64 second, const std::function<qint64(int)>& total) {
    const double x = double(second);
    for (size_t i = 0; i < SeriesList.size(); ++i) {
        QList<QPointF>& points = SeriesList[i].Points;
        // Repeating the previous total at the new second draws the flat step: last point (5, 2),
        // second 8, total 3 appends (8, 2) and then (8, 3).
        if (!points.isEmpty()) points.append(QPointF(x, points.constLast().y()));
        points.append(QPointF(x, double(total(int(i)))));
    }
}

void FragChartModel::EventPoints(qint32 eventTime, const std::function<qint64(int)>& total) {
    if (eventTime > LatestEventTime) LatestEventTime = eventTime;
    // An event earlier than one already seen is charted at the latest second, so x never runs
    // backward; 12345 ms gives second 12.
    AddPoints(LatestEventTime / 1000, total);
}

void FragChartModel::ClosingPoints(const std::function<qint64(int)>& total) {
    AddPoints(qint64(LatestEventTime / 1000) + 1, total);
}

void FragChartModel::Exchange(int i, int j) {
    if (i == j) return;
    std::swap(SeriesList[size_t(i)], SeriesList[size_t(j)]);
}

TimeAxisScale TimeAxis(double first, double last) {
    if (last < first) std::swap(first, last);
    // For first 0 and last 100: raw 12.5, magnitude 10, tick 20, axis 0 to 100.
    const double span = std::max(1.0, last - first);
    const double raw = span / 8.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double tick = 10 * magnitude;
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * magnitude >= raw) {
            tick = factor * magnitude;
            break;
        }
    }
    tick = std::max(1.0, tick);
    TimeAxisScale scale;
    scale.Tick = tick;
    scale.Min = std::floor(first / tick) * tick;
    scale.Max = std::ceil(last / tick) * tick;
    // Equal ends, such as 3 and 3, give tick 1 and Min 3, and this widens Max to 4.
    if (scale.Max <= scale.Min) scale.Max = scale.Min + tick;
    return scale;
}

}  // namespace vek
