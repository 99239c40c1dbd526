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

#include "review/route_frame.h"

class QLabel;
class QPainter;
class QPushButton;
class QScrollArea;

namespace vek {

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

// The origin file of mapName in the map folder, as the route frame reads it
// (see OriginFileReader): false when the map has none.
bool ReadMapOriginFile(const QString& mapName, QString& path, QByteArray& text);

// A filter in the "Description|patterns|Description|patterns" form turned into
// Qt's name filters ("Description (patterns)"); "*.*" means every file.
QStringList QtNameFilters(const QString& pipeFilter);

// image saved as JPEG (the encoder's default settings) under fileName,
// whatever its extension; a failed write leaves no file behind. Throws
// std::runtime_error naming the file when the picture cannot be made (size
// is only for the text) or the file cannot be created.
void SaveJpeg(const QImage& image, const QSize& size, const QString& fileName);

}  // namespace vek

// The route map: its frame and rules (vek::RouteFrame) with the map files
// and the drawing, and no widget.
class TRouteMap : public vek::RouteFrame {
public:
    TRouteMap();

    // The frame step with the origin file of the map folder.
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

    // Draws the map picture, the route and the markers on any paint device.
    void DrawRouteMap(QPainter& canvas, RouteSource& source);

    // A white picture of size with the drawing on it.
    QImage RenderImage(RouteSource& source, const QSize& size);
    // The drawing of size saved as JPEG under fileName, whatever its
    // extension; throws std::runtime_error naming the file on failure.
    void SaveRouteJpeg(RouteSource& source, const QSize& size, const QString& fileName);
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
