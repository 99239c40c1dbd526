/*
 * Draws the route map, reads and writes its map files, and saves it as JPEG. TRouteMapPage owns a
 * TRouteMap and holds a RouteSource it does not own; FrameStep sets the frame, from the map's
 * origin file or else from the bounds of the path, and resizes the paint box to match. Each
 * repaint of TRouteDrawBox goes through RouteDrawPaint, which fills white and calls DrawRouteMap.
 * That call walks the path and stores its points before it walks the events, because each marker
 * is placed at a stored point. Errors are thrown as std::runtime_error, and the two button
 * handlers show them in the error box.
 */
#include "review/routemap.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "common/error_box.h"
#include "common/paths.h"

namespace vek {
namespace {

// A function-local static keeps the folder set by SetRouteMapFolder; while it is empty,
// RouteMapFolder falls back to the folder beside the program.
QString& MapFolderOverride() {
    static QString folder;
    return folder;
}

[[noreturn]] void Fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

}  // namespace

QString RouteMapFolder() {
    if (!MapFolderOverride().isEmpty()) return WithTrailingSeparator(MapFolderOverride());
    return WithTrailingSeparator(QCoreApplication::applicationDirPath()) +
           QStringLiteral("timersq3") + NativeSeparator();
}

void SetRouteMapFolder(const QString& folder) {
    MapFolderOverride() = folder;
}

// Any "..", even inside a name such as "a..b", rejects it. Every map file path is built through
// this check, so an unsafe name yields an empty path and never reaches the file system.
bool IsSafeMapName(const QString& mapName) {
    return !mapName.contains(QLatin1Char('/')) && !mapName.contains(QLatin1Char('\\')) &&
           !mapName.contains(QStringLiteral(".."));
}

QString MapPicturePath(const QString& mapName) {
    if (!IsSafeMapName(mapName)) return {};
    return RouteMapFolder() + mapName + QStringLiteral(".jpg");
}

QString MapOriginPath(const QString& mapName) {
    if (!IsSafeMapName(mapName)) return {};
    return RouteMapFolder() + mapName + QStringLiteral(".ogn");
}

// path is set before any return, so callers get it even when the result is false. A file that
// exists but cannot be opened throws rather than returning false, so the frame step stops instead
// of quietly using the path bounds.
bool ReadMapOriginFile(const QString& mapName, QString& path, QByteArray& text) {
    path = MapOriginPath(mapName);
    if (path.isEmpty() || !QFileInfo::exists(path)) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(
            QStringLiteral("Cannot open the origin file \"%1\": %2").arg(path, file.errorString()));
    }
    text = file.readAll();
    return true;
}

// Example with kSaveFilter: the parts are "Jpeg (*.jpg)", "*.jpg", "All Files" and "*.*", which
// give "Jpeg (*.jpg)" and "All Files (*)".
QStringList QtNameFilters(const QString& pipeFilter) {
    QStringList filters;
    const QStringList parts = pipeFilter.split(QLatin1Char('|'));
    // Parts are read in pairs; a trailing description with no pattern part is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts.at(i).trimmed();
        QStringList patterns = parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            // In Qt "*.*" matches only names that contain a dot, so it becomes "*" to match every
            // file.
            if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");
        }
        const QString patternText = patterns.join(QLatin1Char(' '));
        // A description that already shows its patterns in brackets keeps
        // them; Qt reads the patterns from the last brackets of a filter.
        const QString shown = QStringLiteral("(") + parts.at(i + 1).trimmed() + QStringLiteral(")");
        // "Jpeg (*.jpg)" ends with "(*.jpg)", so it is cut to "Jpeg" before the brackets are added
        // back, which avoids "Jpeg (*.jpg) (*.jpg)".
        if (description.endsWith(shown)) description.chop(shown.size());
        filters.append(description.trimmed() + QStringLiteral(" (") + patternText +
                       QStringLiteral(")"));
    }
    return filters;
}

void SaveJpeg(const QImage& image, const QSize& size, const QString& fileName) {
    // A null image comes from a size that QImage could not allocate, such as an empty or huge
    // paint box.
    if (image.isNull()) {
        Fail(QStringLiteral("Cannot create file \"%1\": no picture of %2 x %3 pixels can be made")
                 .arg(fileName)
                 .arg(size.width())
                 .arg(size.height()));
    }
    // Written beside the target and then put in its place, so a failed write
    // leaves no half picture behind.
    QSaveFile file(fileName);
    // If QSaveFile cannot create its temporary file in the target folder, this lets it write
    // straight into the target instead.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        Fail(QStringLiteral("Cannot create file \"%1\": %2").arg(fileName, file.errorString()));
    }
    QImageWriter writer(&file, "jpeg");
    if (!writer.write(image)) {
        // Cancelling means the commit never happens, so the target is not replaced by a partial
        // encoding.
        file.cancelWriting();
        Fail(QStringLiteral("Cannot create file \"%1\": %2").arg(fileName, writer.errorString()));
    }
    if (!file.commit()) {
        Fail(QStringLiteral("Cannot create file \"%1\": %2").arg(fileName, file.errorString()));
    }
}

}  // namespace vek

// ---------------------------------------------------------------------------
// TRouteMap

TRouteMap::TRouteMap() = default;

// This hides the base FrameStep, so the page always reads origin files from the map folder.
std::optional<QSize> TRouteMap::FrameStep(RouteSource& source) {
    return RouteFrame::FrameStep(source, vek::ReadMapOriginFile);
}

// Values parsed before a bad line stay in the frame when SetFrameFromOriginText throws.
void TRouteMap::ReadOriginFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        vek::Fail(
            QStringLiteral("Cannot open the origin file \"%1\": %2").arg(path, file.errorString()));
    }
    SetFrameFromOriginText(path, file.readAll());
}

void TRouteMap::WriteOriginFile(const QString& path) const {
    const QByteArray text = OriginText();
    // Written beside the old file and then put in its place, so a failed
    // write leaves the old origin as it was.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    // A short write counts as a failure just as a failed open or commit does.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        vek::Fail(QStringLiteral("Cannot create file \"%1\": %2").arg(path, file.errorString()));
    }
}

void TRouteMap::SaveNewOrigin(const QString& mapName) const {
    const QString path = vek::MapOriginPath(mapName);
    // An empty path only comes from an unsafe map name; the message names the folder the file
    // would have gone to.
    if (path.isEmpty()) {
        vek::Fail(QStringLiteral(
                      "Cannot create the origin file of the map \"%1\": a map name with a path "
                      "separator or \"..\" has no map files in \"%2\"")
                      .arg(mapName, vek::RouteMapFolder()));
    }
    WriteOriginFile(path);
}

void TRouteMap::DrawRouteMap(QPainter& canvas, RouteSource& source) {
    // The map picture, unscaled at the top-left corner; a missing or
    // unreadable picture leaves the background as it is.
    const QString picturePath = vek::MapPicturePath(source.MapName());
    if (!picturePath.isEmpty() && QFileInfo::exists(picturePath)) {
        QImage picture;
        if (picture.load(picturePath)) canvas.drawImage(QPoint(0, 0), picture);
    }

    // The route in a black one-pixel pen; every point is kept for the markers.
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.setPen(QPen(QColor(0, 0, 0), 1));
    // The stored points are reset first, so markers look up only points from this walk and never
    // stale ones from a previous game.
    ClearRoutePoints();
    bool first = true;
    QPoint penAt;
    source.ForEachPath([&](const RoutePoint& point) {
        const QPoint at = Transform(point.x, point.y);
        // The first point only moves the pen, so no line is drawn from pixel (0, 0) to the start
        // of the route.
        if (first) {
            penAt = at;
            first = false;
        }
        // A segment of no length draws nothing, as a line to the pen's own
        // position does.
        if (at != penAt) canvas.drawLine(penAt, at);
        penAt = at;
        AddRoutePoint(point);
    });
    canvas.restore();

    // The markers, on top of the route: 6 x 6 squares centred on the last
    // position at or before each event naming the logging player.
    const QString playerName = source.PlayerName();
    source.ForEachEvent([&](const RouteEventRecord& event) {
        int32_t x = 0;
        int32_t y = 0;
        // An event earlier than every stored point has no position and gets no marker.
        if (!FindRoutePointBefore(event.EventTime, x, y)) return;
        QColor colour;
        // Player1Name is checked first, so an event that names the player in both fields is drawn
        // as a death. Events that name neither are skipped.
        if (event.Player1Name == playerName) {
            colour = vek::kRouteDeathColor;
        } else if (event.Player2Name == playerName) {
            colour = vek::kRouteKillColor;
        } else {
            return;
        }
        const QPoint at = Transform(x, y);
        // A point at (10, 10) fills x and y 7 through 12, six pixels each way around it.
        canvas.fillRect(QRect(at.x() - 3, at.y() - 3, 6, 6), colour);
    });
}

QImage TRouteMap::RenderImage(RouteSource& source, const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    // A null image is returned unpainted; SaveJpeg then throws for it.
    if (image.isNull()) return image;
    image.fill(QColor(255, 255, 255));
    QPainter canvas(&image);
    DrawRouteMap(canvas, source);
    return image;
}

void TRouteMap::SaveRouteJpeg(RouteSource& source, const QSize& size, const QString& fileName) {
    vek::SaveJpeg(RenderImage(source, size), size, fileName);
}

// ---------------------------------------------------------------------------
// TRouteDrawBox

TRouteDrawBox::TRouteDrawBox(TRouteMapPage* page, QWidget* parent) : QWidget(parent), page_(page) {}

// Painting is delegated to the page, so page_ must outlive this box.
void TRouteDrawBox::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    page_->RouteDrawPaint(canvas);
}

// ---------------------------------------------------------------------------
// TRouteMapPage

namespace {

// This uses the "Description|patterns" form; RunSaveDialog turns it into Qt name filters.
const char* const kSaveFilter = "Jpeg (*.jpg)|*.jpg|All Files|*.*";

QLabel* BoldCaption(const QString& text, const QColor& colour, const QString& name,
                    QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace

TRouteMapPage::TRouteMapPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("RouteMapPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel2"));
    panel->setFixedHeight(33);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(4, 2, 4, 2);
    originButton_ = new QPushButton(QStringLiteral("Save New Origin"), panel);
    originButton_->setObjectName(QStringLiteral("OriginButton"));
    saveAsBitmap_ = new QPushButton(QStringLiteral("Save To Bitmap"), panel);
    saveAsBitmap_->setObjectName(QStringLiteral("SaveAsBitmap"));
    panelLayout->addWidget(originButton_);
    panelLayout->addWidget(saveAsBitmap_);
    panelLayout->addSpacing(12);
    panelLayout->addWidget(BoldCaption(QStringLiteral("Your Deaths"), vek::kRouteDeathColor,
                                       QStringLiteral("YourDeathsLabel"), panel));
    panelLayout->addSpacing(8);
    panelLayout->addWidget(BoldCaption(QStringLiteral("Your Kills"), vek::kRouteKillColor,
                                       QStringLiteral("YourKillsLabel"), panel));
    panelLayout->addStretch(1);
    layout->addWidget(panel);

    scrollBox_ = new QScrollArea(this);
    scrollBox_->setObjectName(QStringLiteral("ScrollBox"));
    // The paint box keeps the size that FrameStep gives it, and the scroll area shows scroll bars
    // instead of stretching it.
    scrollBox_->setWidgetResizable(false);
    routeDraw_ = new TRouteDrawBox(this);
    routeDraw_->setObjectName(QStringLiteral("RouteDraw"));
    // This is the paint box size until the first frame step returns a size.
    routeDraw_->resize(408, 361);
    scrollBox_->setWidget(routeDraw_);
    layout->addWidget(scrollBox_, 1);

    connect(originButton_, &QPushButton::clicked, this, [this] { OriginButtonClick(); });
    connect(saveAsBitmap_, &QPushButton::clicked, this, [this] { SaveAsBitmapClick(); });
}

void TRouteMapPage::SetSource(RouteSource* source) {
    source_ = source;
    routeDraw_->update();
}

void TRouteMapPage::FrameStep() {
    if (source_ != nullptr) {
        // When no size is returned, the box keeps its current size. If an exception is thrown, it
        // propagates before update, so nothing repaints.
        if (const std::optional<QSize> size = route_.FrameStep(*source_)) routeDraw_->resize(*size);
    }
    routeDraw_->update();
}

void TRouteMapPage::RouteDrawPaint(QPainter& canvas) {
    // The fill covers the whole box, so areas outside the map picture and the route stay white.
    canvas.fillRect(QRect(0, 0, routeDraw_->width(), routeDraw_->height()), QColor(255, 255, 255));
    if (source_ != nullptr) route_.DrawRouteMap(canvas, *source_);
}

void TRouteMapPage::OriginButtonClick() {
    // With no source there is no map name to save under, so the click does nothing and shows no
    // error.
    if (source_ == nullptr) return;  // no game selected, so no map to save for
    vek::ShowErrorsInBox(window(), [this] { route_.SaveNewOrigin(source_->MapName()); });
}

void TRouteMapPage::SaveAsBitmapClick() {
    vek::ShowErrorsInBox(window(), [this] {
        const QString fileName = RunSaveDialog();
        if (fileName.isEmpty()) return;
        // The dialog runs before the source check, so the user can save a blank white picture of
        // the current box size even with nothing selected.
        if (source_ == nullptr) {
            // Nothing selected: the picture is the white paint box.
            QImage image(routeDraw_->size(), QImage::Format_RGB32);
            if (!image.isNull()) image.fill(QColor(255, 255, 255));
            vek::SaveJpeg(image, routeDraw_->size(), fileName);
            return;
        }
        route_.SaveRouteJpeg(*source_, routeDraw_->size(), fileName);
    });
}

void TRouteMapPage::SetSaveDialog(SaveDialogFunction dialog) {
    saveDialog_ = std::move(dialog);
}

QString TRouteMapPage::RunSaveDialog() {
    const QString defaultExtension = QStringLiteral("jpg");
    const QStringList filters = vek::QtNameFilters(QString::fromLatin1(kSaveFilter));
    // A replacement dialog set through SetSaveDialog takes over entirely, and the QFileDialog is
    // never built.
    if (saveDialog_) return saveDialog_(this, defaultExtension, filters);
    QFileDialog dialog(window());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // If the user types a name without an extension, the dialog appends "jpg".
    dialog.setDefaultSuffix(defaultExtension);
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}
