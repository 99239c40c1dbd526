#pragma once

// The route map's rules, with no drawing and no files: the frame of the map
// (from the map's origin values or from the bounds of the player's path), the
// transform from game units to pixels, and which stored path point an event
// happened at.

#include <QByteArray>
#include <QPoint>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct RoutePoint {
    int32_t RouteTime;
    int32_t x;
    int32_t y;
};

struct RouteEventRecord {
    int32_t EventTime;
    QString Player1Name;
    QString Player2Name;
};

// What the route map reads from the selected game.
class RouteSource {
public:
    virtual ~RouteSource() = default;
    virtual QString MapName() const = 0;     // MapName of the current game record
    virtual QString PlayerName() const = 0;  // PlayerName of the current game record
    // PathTable / EventTable records within the selected game's key range,
    // first to end, in index order.
    virtual void ForEachPath(const std::function<void(const RoutePoint&)>& visit) = 0;
    virtual void ForEachEvent(const std::function<void(const RouteEventRecord&)>& visit) = 0;
};

namespace vek {

// Unset markers of the frame: MinX/MinY start at the largest 32-bit value,
// MaxX/MaxY at one above the smallest.
inline constexpr int32_t kRouteUnsetMin = 2147483647;
inline constexpr int32_t kRouteUnsetMax = -2147483647;

// Reads the origin file of the map mapName: false when the map has none;
// else its contents in text and its path (for messages) in path. Throws
// std::runtime_error naming the file when it is there but cannot be read.
using OriginFileReader =
    std::function<bool(const QString& mapName, QString& path, QByteArray& text)>;

class RouteFrame {
public:
    // The frame (game units) and the route points of the latest drawing.
    int32_t MinX = kRouteUnsetMin;
    int32_t MinY = kRouteUnsetMin;
    int32_t MaxX = kRouteUnsetMax;
    int32_t MaxY = kRouteUnsetMax;
    std::vector<RoutePoint> RoutePoints;  // grows as needed and keeps its room between drawings
    int RoutePointCount = 0;

    // Steps 1 to 3 of the frame step: the frame from the map's origin file
    // when there is one, else from the bounds of the game's path. Returns the
    // paint box size when all four values are set, nothing when the paint box
    // keeps its size. A bad origin file throws std::runtime_error naming the
    // file; the values read before the bad line stay in the frame.
    std::optional<QSize> FrameStep(RouteSource& source, const OriginFileReader& readOrigin);

    // Sets the frame from the first four lines of an origin file's text (path
    // names it in errors); throws std::runtime_error when it has fewer than
    // four lines or a line that is not a 32-bit integer.
    void SetFrameFromOriginText(const QString& path, const QByteArray& text);
    // The frame as an origin file holds it: four decimal lines ended by CR LF.
    QByteArray OriginText() const;

    bool FrameIsSet() const;
    // (MaxY - MinY) div 2 + 1 wide and (MaxX - MinX) div 2 + 1 high, kept
    // within what a widget can be (0 to 16777215).
    QSize PaintBoxSize() const;

    // The pixel of a game position: X = (y - MinY) div 2, Y = (x - MinX) div 2,
    // division truncated toward zero.
    QPoint Transform(int32_t x, int32_t y) const;

    // A new walk of the route: no points stored (their room is kept).
    void ClearRoutePoints();
    // Stores the next point of the walk.
    void AddRoutePoint(const RoutePoint& point);

    // The stored point with the latest RouteTime not after time (the first
    // stored among points with that time); false when there is none.
    bool FindRoutePointBefore(int32_t time, int32_t& x, int32_t& y) const;

private:
    bool pointsInTimeOrder_ = true;
};

}  // namespace vek
