#pragma once

// The route map of the Game Review window: the path that the logging player
// walked in the selected game, drawn over an optional picture of the map, with
// a small square at each of that player's deaths (red) and kills (lime).
//
// TRouteMap holds the frame and the rules (frame step, transform, marker
// lookup, origin file, drawing on any paint device, JPEG output) and touches
// no widget; TRouteMapPage is the "Route" page that shows it.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPainter;
class QPushButton;
class QScrollArea;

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

// What the route page reads from the selected game.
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

// Marker colours: the logging player's deaths (and every other event that
// names the player first) and the player's kills.
inline const QColor kRouteDeathColor = QColor(255, 0, 0);
inline const QColor kRouteKillColor = QColor(0, 255, 0);

// The folder of the map files: "timersq3" beside the program, ending in a
// separator. SetRouteMapFolder replaces it (tests use a temp folder); an empty
// text restores the folder beside the program.
QString RouteMapFolder();
void SetRouteMapFolder(const QString& folder);

// True when mapName may name map files: it holds no path separator and no
// "..", so its files stay inside the map folder. Other names have no map files.
bool IsSafeMapName(const QString& mapName);

// Map folder + mapName + ".jpg" / ".ogn"; empty when the name has no map files.
QString MapPicturePath(const QString& mapName);
QString MapOriginPath(const QString& mapName);

// A filter in the "Description|patterns|Description|patterns" form turned into
// Qt's name filters ("Description (patterns)"); "*.*" means every file.
QStringList QtNameFilters(const QString& pipeFilter);

// image saved as JPEG (the encoder's default settings) under fileName,
// whatever its extension; a failed write leaves no file behind. Throws
// std::runtime_error naming the file when the picture cannot be made (size
// is only for the text) or the file cannot be created.
void SaveJpeg(const QImage& image, const QSize& size, const QString& fileName);

}  // namespace vek

// The route map's state and rules, with no widget.
class TRouteMap {
public:
    TRouteMap();

    // The frame (game units) and the route points of the latest drawing.
    int32_t MinX = vek::kRouteUnsetMin;
    int32_t MinY = vek::kRouteUnsetMin;
    int32_t MaxX = vek::kRouteUnsetMax;
    int32_t MaxY = vek::kRouteUnsetMax;
    std::vector<RoutePoint> RoutePoints;  // grows as needed and keeps its room between drawings
    int RoutePointCount = 0;

    // Steps 1 to 3 of the frame step: the frame from the map's origin file
    // when there is one, else from the bounds of the game's path. Returns the
    // paint box size when all four values are set, nothing when the paint box
    // keeps its size. A bad origin file throws std::runtime_error naming the
    // file; the values read before the bad line stay in the frame.
    std::optional<QSize> FrameStep(RouteSource& source);

    // Sets the frame from the first four lines of an origin file; throws
    // std::runtime_error naming the file when it cannot be read, has fewer
    // than four lines or a line that is not a 32-bit integer.
    void ReadOriginFile(const QString& path);
    // Writes the frame as four decimal lines ended by CR LF, replacing the
    // file; throws std::runtime_error naming the file when it cannot be created.
    void WriteOriginFile(const QString& path) const;
    // "Save New Origin": the frame to the origin file of mapName.
    void SaveNewOrigin(const QString& mapName) const;

    bool FrameIsSet() const;
    // (MaxY - MinY) div 2 + 1 wide and (MaxX - MinX) div 2 + 1 high, kept
    // within what a widget can be (0 to 16777215).
    QSize PaintBoxSize() const;

    // The pixel of a game position: X = (y - MinY) div 2, Y = (x - MinX) div 2,
    // division truncated toward zero.
    QPoint Transform(int32_t x, int32_t y) const;

    // Draws the map picture, the route and the markers on any paint device.
    void DrawRouteMap(QPainter& canvas, RouteSource& source);

    // The stored point with the latest RouteTime not after time (the first
    // stored among points with that time); false when there is none.
    bool FindRoutePointBefore(int32_t time, int32_t& x, int32_t& y) const;

    // A white picture of size with the drawing on it.
    QImage RenderImage(RouteSource& source, const QSize& size);
    // The drawing of size saved as JPEG under fileName, whatever its
    // extension; throws std::runtime_error naming the file on failure.
    void SaveRouteJpeg(RouteSource& source, const QSize& size, const QString& fileName);

private:
    bool pointsInTimeOrder_ = true;
};

// The paint box of the route page; paints through its page.
class TRouteMapPage;
class TRouteDrawBox : public QWidget {
    Q_OBJECT
public:
    explicit TRouteDrawBox(TRouteMapPage* page, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TRouteMapPage* page_;
};

// Contents of the "Route" page (TabSheet1): Panel2 with the buttons
// "Save New Origin" and "Save To Bitmap" and the two captions, and below it
// ScrollBox with the paint box RouteDraw.
class TRouteMapPage : public QWidget {
    Q_OBJECT
public:
    // Asks for a file name to save the picture under: parent, default
    // extension, Qt name filters. An empty result means cancelled.
    using SaveDialogFunction = std::function<QString(
        QWidget* parent, const QString& defaultExtension, const QStringList& nameFilters)>;

    explicit TRouteMapPage(QWidget* parent = nullptr);

    void SetSource(RouteSource* source);  // not owned; may be nullptr
    RouteSource* Source() const { return source_; }

    // The selection routine's last step: the frame, the paint box size, a
    // repaint. Throws std::runtime_error (the error text) when the origin file
    // is bad; the paint box is then neither resized nor repainted.
    void FrameStep();

    // Handlers of the page; errors are shown in the standard error box.
    void OriginButtonClick();
    void SaveAsBitmapClick();
    // White fill of the paint box, then the drawing.
    void RouteDrawPaint(QPainter& canvas);

    // Replaces the save dialog (tests, headless use); an empty function
    // restores the file dialog.
    void SetSaveDialog(SaveDialogFunction dialog);

    TRouteMap& Route() { return route_; }
    const TRouteMap& Route() const { return route_; }
    QWidget* RouteDraw() const { return routeDraw_; }

private:
    QString RunSaveDialog();

    TRouteMap route_;
    RouteSource* source_ = nullptr;
    SaveDialogFunction saveDialog_;
    QPushButton* originButton_ = nullptr;
    QPushButton* saveAsBitmap_ = nullptr;
    QScrollArea* scrollBox_ = nullptr;
    TRouteDrawBox* routeDraw_ = nullptr;
};
