#include "review/frag_chart_model.h"

#include <utility>

namespace vek {

void FragChartModel::Clear() {
    SeriesList.clear();
    LatestEventTime = 0;
}

void FragChartModel::AddSeries(const QString& title) { SeriesList.push_back(Series{title, {}}); }

void FragChartModel::AddPoints(qint64 second, const std::function<qint64(int)>& total) {
    const double x = double(second);
    for (size_t i = 0; i < SeriesList.size(); ++i) {
        QList<QPointF>& points = SeriesList[i].Points;
        if (!points.isEmpty()) points.append(QPointF(x, points.constLast().y()));
        points.append(QPointF(x, double(total(int(i)))));
    }
}

void FragChartModel::EventPoints(qint32 eventTime, const std::function<qint64(int)>& total) {
    if (eventTime > LatestEventTime) LatestEventTime = eventTime;
    AddPoints(LatestEventTime / 1000, total);
}

void FragChartModel::ClosingPoints(const std::function<qint64(int)>& total) {
    AddPoints(qint64(LatestEventTime / 1000) + 1, total);
}

void FragChartModel::Exchange(int i, int j) {
    if (i == j) return;
    std::swap(SeriesList[size_t(i)], SeriesList[size_t(j)]);
}

}  // namespace vek
