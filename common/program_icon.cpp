/*
 * Draws each program's icon as vector shapes on a 100 by 100 design square that is scaled to
 * whatever rectangle is asked for. PaintProgramIcon fits the largest centred square into the
 * rectangle, draws a gradient tile in the colours from ColoursOf, then hands over to one glyph
 * painter. ProgramIconEngine wraps that drawing so a QIcon can render any size and device pixel
 * ratio on demand by painting into a transparent image. UseProgramIcon installs the icon
 * application-wide, paired with the name from ProgramIconName. A new ProgramIcon value needs a
 * case in ColoursOf, in the glyph switch and in ProgramIconName, or it gets a gray tile, no glyph
 * and an empty name.
 */
#include "common/program_icon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>

namespace vek {

namespace {

// The tile's gradient ends; bottom also gives the tile's darker outline and fills the camera's
// lens ring.
struct IconColours {
    QColor top;
    QColor bottom;
};

IconColours ColoursOf(ProgramIcon icon) {
    switch (icon) {
        case ProgramIcon::Camera:
            return {QColor(0xe2, 0x55, 0x3a), QColor(0xa9, 0x2a, 0x17)};
        case ProgramIcon::Stream:
            return {QColor(0x3d, 0x8e, 0xe6), QColor(0x1d, 0x4f, 0x99)};
        case ProgramIcon::Relay:
            return {QColor(0x43, 0xaa, 0x55), QColor(0x23, 0x6b, 0x30)};
        case ProgramIcon::Review:
            return {QColor(0x8c, 0x5f, 0xd6), QColor(0x52, 0x30, 0x8f)};
    }
    // Reached only by a value outside the four enumerators, which gets a plain gray tile.
    return {Qt::gray, Qt::darkGray};
}

// The glyphs are drawn on a 100 by 100 square; thick white strokes with round
// ends, so they still read at 16 pixels.
QPen GlyphPen(qreal width) {
    // The width is in design units, so a width of 7 becomes about 7 × 16 / 100 = 1.1 pixels on a
    // 16-pixel icon.
    return QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Each shape covers the one before it: the white body, then the lens ring in the tile's bottom
// colour so it reads as a hole in the body, then the smaller glass inside it (radius 10 within
// 17), then the light.
void PaintCamera(QPainter& p, const IconColours& colours) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(30, 24, 22, 14), 3, 3);  // viewfinder
    p.drawRoundedRect(QRectF(16, 32, 68, 46), 9, 9);  // body
    p.setBrush(colours.bottom);
    p.drawEllipse(QPointF(50, 55), 17, 17);  // lens ring
    p.setBrush(QColor(0xd6, 0xe6, 0xf5));
    p.drawEllipse(QPointF(50, 55), 10, 10);  // glass
    p.setBrush(QColor(0xe8, 0x20, 0x20));
    p.drawEllipse(QPointF(74, 41), 4.5, 4.5);  // recording light
}

// The screen and its stand are stroked outlines; the play triangle is filled with no pen, so it
// keeps exactly its three given corners instead of growing by the round stroke.
void PaintStream(QPainter& p) {
    p.setPen(GlyphPen(7));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(16, 20, 68, 48), 6, 6);  // screen
    p.drawLine(QPointF(50, 70), QPointF(50, 80));     // stand
    p.drawLine(QPointF(34, 82), QPointF(66, 82));     // foot
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const QPointF play[] = {QPointF(42, 32), QPointF(42, 56), QPointF(63, 44)};
    p.drawPolygon(play, 3);
}

// The lines are drawn before the discs, so each disc covers the end of its line at its centre.
void PaintRelay(QPainter& p) {
    const QPointF source(24, 50);
    const QPointF viewers[] = {QPointF(76, 24), QPointF(76, 50), QPointF(76, 76)};
    p.setPen(GlyphPen(7));
    for (const QPointF& viewer : viewers) p.drawLine(source, viewer);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(source, 12, 12);
    for (const QPointF& viewer : viewers) p.drawEllipse(viewer, 9, 9);
}

// The axes are an open polyline. All three bars end at y 74 (58 + 16, 44 + 30, 28 + 46), just
// above the stroked x axis at 80, so they rise from one baseline.
void PaintReview(QPainter& p) {
    p.setPen(GlyphPen(7));
    p.setBrush(Qt::NoBrush);
    const QPointF axes[] = {QPointF(20, 18), QPointF(20, 80), QPointF(84, 80)};
    p.drawPolyline(axes, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(30, 58, 12, 16));
    p.drawRect(QRectF(47, 44, 12, 30));
    p.drawRect(QRectF(64, 28, 12, 46));
}

// A QIcon built from this engine owns it; clone gives each copy its own engine for the same
// program.
class ProgramIconEngine : public QIconEngine {
public:
    explicit ProgramIconEngine(ProgramIcon icon) : icon_(icon) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        painter->save();
        // Only the Disabled mode looks different; Active, Selected and every state are drawn
        // alike. save and restore keep the lowered opacity off the caller's painter.
        if (mode == QIcon::Disabled) painter->setOpacity(0.45);
        PaintProgramIcon(*painter, rect, icon_);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // The size is in device-independent pixels: 32 at scale 1.5 gives a 48 by 48 image whose
        // pixel ratio of 1.5 lays it out at 32 again. A zero or negative result yields a null
        // pixmap.
        const QSize pixels = (QSizeF(size) * scale).toSize();
        if (pixels.isEmpty()) return QPixmap();
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The painter is closed at the end of this block, before the image is turned into a
            // pixmap.
            QPainter painter(&image);
            paint(&painter, QRect(QPoint(0, 0), pixels), mode, state);
        }
        image.setDevicePixelRatio(scale);
        return QPixmap::fromImage(image);
    }

    // The drawing scales to any size, so the size asked for is always the size delivered.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    // A fixed list of square sizes offered to callers that enumerate sizes; any other size is
    // still painted when asked for.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) sizes.append(QSize(side, side));
        return sizes;
    }

    QString iconName() override { return ProgramIconName(icon_); }
    QString key() const override { return QStringLiteral("VekProgramIcon"); }
    QIconEngine* clone() const override { return new ProgramIconEngine(icon_); }

private:
    ProgramIcon icon_;
};

}  // namespace

// Example: a 64 by 32 rect gives side 32, a shift to (32,16) − (16,16) = (16,0) and a scale of
// 0.32, so the design square covers x 16 to 48.
void PaintProgramIcon(QPainter& painter, const QRectF& rect, ProgramIcon icon) {
    const qreal side = std::min(rect.width(), rect.height());
    // An empty or inverted rect draws nothing.
    if (side <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center() - QPointF(side / 2, side / 2));
    painter.scale(side / 100.0, side / 100.0);

    // A rounded tile in the program's colour, lighter at the top.
    const IconColours colours = ColoursOf(icon);
    // In design units, so the gradient runs exactly from the tile's top edge at 4 to its bottom
    // edge at 96.
    QLinearGradient gradient(QPointF(0, 4), QPointF(0, 96));
    gradient.setColorAt(0, colours.top);
    gradient.setColorAt(1, colours.bottom);
    painter.setPen(QPen(colours.bottom.darker(130), 2));
    painter.setBrush(gradient);
    // The 4-unit inset keeps the 2-unit outline, which reaches 1 unit outside the tile's edge,
    // inside the design square.
    painter.drawRoundedRect(QRectF(4, 4, 92, 92), 20, 20);

    switch (icon) {
        case ProgramIcon::Camera:
            PaintCamera(painter, colours);
            break;
        case ProgramIcon::Stream:
            PaintStream(painter);
            break;
        case ProgramIcon::Relay:
            PaintRelay(painter);
            break;
        case ProgramIcon::Review:
            PaintReview(painter);
            break;
    }
    // Undoes the transform, antialiasing, pen, brush and opacity changes made here and in the
    // glyph painters.
    painter.restore();
}

QIcon MakeProgramIcon(ProgramIcon icon) {
    return QIcon(new ProgramIconEngine(icon));
}

// The same name is reported as the engine's iconName and set as the desktop file name by
// UseProgramIcon.
QString ProgramIconName(ProgramIcon icon) {
    switch (icon) {
        case ProgramIcon::Camera:
            return QStringLiteral("vekcam");
        case ProgramIcon::Stream:
            return QStringLiteral("vekstream");
        case ProgramIcon::Relay:
            return QStringLiteral("vekrelay");
        case ProgramIcon::Review:
            return QStringLiteral("vekreview");
    }
    return QString();
}

void UseProgramIcon(ProgramIcon icon) {
    QGuiApplication::setWindowIcon(MakeProgramIcon(icon));
    // Lets the desktop match the windows to the program's menu entry.
    QGuiApplication::setDesktopFileName(ProgramIconName(icon));
}

}  // namespace vek
