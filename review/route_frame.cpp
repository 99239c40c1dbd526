#include "review/route_frame.h"

#include <QStringList>
#include <algorithm>
#include <limits>
#include <stdexcept>

namespace vek {
namespace {

// The largest size a widget can have along one axis.
constexpr int64_t kLargestWidgetSize = 16777215;

[[noreturn]] void Fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

// A size along one axis: (high - low) div 2 + 1, computed without overflow
// and kept within what a widget can be.
int AxisSize(int32_t low, int32_t high) {
    const int64_t size = (int64_t{high} - int64_t{low}) / 2 + 1;
    return static_cast<int>(std::clamp<int64_t>(size, 0, kLargestWidgetSize));
}

// The lines of a text as a string list reads them: a line ends at CR LF, LF
// or CR, and a break at the very end starts no further line.
QStringList SplitLines(const QString& text) {
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(line);
            line.clear();
            if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            line.append(c);
        }
    }
    if (!line.isEmpty()) lines.append(line);
    return lines;
}

}  // namespace

bool RouteFrame::FrameIsSet() const {
    return MinX != kRouteUnsetMin && MinY != kRouteUnsetMin && MaxX != kRouteUnsetMax &&
           MaxY != kRouteUnsetMax;
}

QSize RouteFrame::PaintBoxSize() const {
    return QSize(AxisSize(MinY, MaxY), AxisSize(MinX, MaxX));
}

QPoint RouteFrame::Transform(int32_t x, int32_t y) const {
    // Differences of two 32-bit values need 33 bits; halved they fit an int.
    const int64_t column = (int64_t{y} - int64_t{MinY}) / 2;
    const int64_t row = (int64_t{x} - int64_t{MinX}) / 2;
    return QPoint(static_cast<int>(column), static_cast<int>(row));
}

std::optional<QSize> RouteFrame::FrameStep(RouteSource& source,
                                           const OriginFileReader& readOrigin) {
    QString originPath;
    QByteArray originText;
    if (readOrigin && readOrigin(source.MapName(), originPath, originText)) {
        SetFrameFromOriginText(originPath, originText);
    } else {
        MinX = kRouteUnsetMin;
        MinY = kRouteUnsetMin;
        MaxX = kRouteUnsetMax;
        MaxY = kRouteUnsetMax;
        source.ForEachPath([this](const RoutePoint& point) {
            if (point.y < MinY) MinY = point.y;
            if (point.x < MinX) MinX = point.x;
            if (point.y > MaxY) MaxY = point.y;
            if (point.x > MaxX) MaxX = point.x;
        });
    }
    if (!FrameIsSet()) return std::nullopt;
    return PaintBoxSize();
}

void RouteFrame::SetFrameFromOriginText(const QString& path, const QByteArray& text) {
    const QStringList lines = SplitLines(QString::fromLatin1(text));
    int32_t* const fields[4] = {&MinX, &MinY, &MaxX, &MaxY};
    for (int i = 0; i < 4; ++i) {
        if (i >= lines.size()) {
            Fail(
                QStringLiteral(
                    "The origin file \"%1\" has %2 line(s); it needs four (MinX, MinY, MaxX, MaxY)")
                    .arg(path)
                    .arg(lines.size()));
        }
        bool ok = false;
        const int value = lines.at(i).trimmed().toInt(&ok, 10);
        if (!ok) {
            Fail(QStringLiteral("Line %1 of the origin file \"%2\" is not an integer: \"%3\"")
                     .arg(i + 1)
                     .arg(path, lines.at(i)));
        }
        *fields[i] = value;
    }
}

QByteArray RouteFrame::OriginText() const {
    QByteArray text;
    for (const int32_t value : {MinX, MinY, MaxX, MaxY}) {
        text += QByteArray::number(value);
        text += "\r\n";
    }
    return text;
}

void RouteFrame::ClearRoutePoints() {
    RoutePointCount = 0;
    pointsInTimeOrder_ = true;
}

void RouteFrame::AddRoutePoint(const RoutePoint& point) {
    const auto index = static_cast<size_t>(RoutePointCount);
    if (index > 0 && point.RouteTime < RoutePoints[index - 1].RouteTime) pointsInTimeOrder_ = false;
    if (index < RoutePoints.size()) {
        RoutePoints[index] = point;
    } else {
        RoutePoints.push_back(point);
    }
    ++RoutePointCount;
}

bool RouteFrame::FindRoutePointBefore(int32_t time, int32_t& x, int32_t& y) const {
    const auto begin = RoutePoints.begin();
    const auto end = begin + RoutePointCount;
    if (pointsInTimeOrder_) {
        // Points in time order (the path table's index order): the last point
        // not after time, then back to the first point with that same time.
        const auto after = std::upper_bound(
            begin, end, time, [](int32_t t, const RoutePoint& p) { return t < p.RouteTime; });
        if (after == begin) return false;
        const int32_t found = (after - 1)->RouteTime;
        const auto first = std::lower_bound(
            begin, after, found, [](const RoutePoint& p, int32_t t) { return p.RouteTime < t; });
        x = first->x;
        y = first->y;
        return true;
    }
    int64_t best = std::numeric_limits<int64_t>::max();
    bool found = false;
    for (auto it = begin; it != end; ++it) {
        const int64_t d = int64_t{time} - int64_t{it->RouteTime};
        if (d >= 0 && d < best) {
            best = d;
            x = it->x;
            y = it->y;
            found = true;
        }
    }
    return found;
}

}  // namespace vek
