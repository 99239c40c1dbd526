#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <functional>
#include <vector>

// The points of the frag chart: one staircase line per registered player,
// total (frags minus suicides) against game time in whole seconds. Kept apart
// from any chart so the point rules can be checked on their own.
namespace vek {

class FragChartModel {
public:
    struct Series {
        QString Title;
        QList<QPointF> Points;
    };

    // Series i belongs to player entry i at all times.
    std::vector<Series> SeriesList;
    // The largest EventTime met in this pass, in milliseconds; never decreases.
    qint32 LatestEventTime = 0;

    // Start of a selection: no series, LatestEventTime 0.
    void Clear();
    // A player was registered: a new series titled with the name.
    void AddSeries(const QString& title);
    // After the score rule of one event: moves LatestEventTime forward and
    // gives every series the old value carried to this second (when it has a
    // point already) and then the new total. total(i) is player i's total.
    void EventPoints(qint32 eventTime, const std::function<qint64(int)>& total);
    // After the last event: the same, one second after the latest event's second.
    void ClosingPoints(const std::function<qint64(int)>& total);
    // The sort exchanged players i and j.
    void Exchange(int i, int j);

private:
    void AddPoints(qint64 second, const std::function<qint64(int)>& total);
};

// The time axis of a chart whose points run from first to last second: it
// starts at first rounded down and ends at last rounded up to a whole tick,
// with at most eight ticks of 1, 2 or 5 times a power of ten seconds (at
// least 1).
struct TimeAxisScale {
    double Min = 0;
    double Max = 1;
    double Tick = 1;
};
TimeAxisScale TimeAxis(double first, double last);

}  // namespace vek
