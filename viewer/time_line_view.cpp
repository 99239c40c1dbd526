/*
 * Draws the match as a horizontal bar and maps between match time and x. Bar() fixes a 6-pixel
 * track inset by kMargin. TimeAt and XOf convert through it and both clamp to the bar. FragAt,
 * painting and tool tips all place marks with XOf, so strokes, hovering and clicks agree. Show
 * replaces all state and schedules a repaint; a click only emits moveRequested.
 */
#include "viewer/time_line_view.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cstdlib>

namespace vek {
namespace {

const QColor kTrack(0xc8, 0xcc, 0xd4);
const QColor kPlayed(0x4a, 0x6f, 0xa5);
const QColor kFrag(0xc0, 0x30, 0x30);
const QColor kLive(0xd0, 0x20, 0x20);
const QColor kShown(0, 0, 128);
constexpr int kMargin = 6;     // room for the point's marker at either end
constexpr int kHitPixels = 3;  // how near a mark the pointer names it

}  // namespace

TimeLineView::TimeLineView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TimeLineView::sizeHint() const {
    return {200, 22};
}

QSize TimeLineView::minimumSizeHint() const {
    return {60, 22};
}

void TimeLineView::Show(int64_t lengthMs, std::vector<FragMark> frags,
                        std::optional<int64_t> shownMs) {
    // A negative length counts as 0, which XOf turns into "every time at the right end".
    lengthMs_ = std::max<int64_t>(0, lengthMs);
    frags_ = std::move(frags);
    shownMs_ = shownMs;
    update();
}

QRect TimeLineView::Bar() const {
    // The width is at least 1, so a widget narrower than both margins still gives a usable
    // rectangle.
    return QRect(kMargin, height() / 2 - 3, std::max(1, width() - 2 * kMargin), 6);
}

int64_t TimeLineView::TimeAt(int x) const {
    const QRect bar = Bar();
    // x spans width-1 pixels so the bar's last pixel is lengthMs; with bar left 6 and width 188,
    // x=100 gives 94/187 of 60000 ms, about 30160.
    const double part =
        std::clamp((x - bar.left()) / double(std::max(1, bar.width() - 1)), 0.0, 1.0);
    return static_cast<int64_t>(part * static_cast<double>(lengthMs_) + 0.5);
}

int TimeLineView::XOf(int64_t ms) const {
    const QRect bar = Bar();
    // With no length, every time sits on the live edge drawn at the right end.
    if (lengthMs_ <= 0) return bar.right();
    const double part = std::clamp(double(ms) / double(lengthMs_), 0.0, 1.0);
    // Inverse of TimeAt: 30160 of 60000 ms times 187 rounds to 94, so x is 100 again.
    return bar.left() + static_cast<int>(part * (bar.width() - 1) + 0.5);
}

const FragMark* TimeLineView::FragAt(int x) const {
    const FragMark* nearest = nullptr;
    // Only marks within kHitPixels qualify; strict < keeps the earliest listed frag when two are
    // equally near.
    int distance = kHitPixels + 1;
    for (const FragMark& frag : frags_) {
        const int d = std::abs(XOf(frag.TimeMs) - x);
        if (d < distance) {
            distance = d;
            nearest = &frag;
        }
    }
    return nearest;
}

void TimeLineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect bar = Bar();
    painter.fillRect(bar, kTrack);
    if (shownMs_)
        painter.fillRect(
            QRect(bar.left(), bar.top(), XOf(*shownMs_) - bar.left() + 1, bar.height()), kPlayed);
    // The frags: short strokes across the bar.
    painter.setPen(QPen(kFrag, 2));
    for (const FragMark& frag : frags_) {
        const int x = XOf(frag.TimeMs);
        painter.drawLine(x, bar.top() - 4, x, bar.bottom() + 4);
    }
    // The live edge at the bar's right end.
    painter.setPen(QPen(kLive, 2));
    painter.drawLine(bar.right(), 1, bar.right(), height() - 2);
    // The point shown: a ring on the bar.
    if (shownMs_) {
        painter.setPen(QPen(kShown, 2));
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPoint(XOf(*shownMs_), bar.center().y()), 5, 5);
    }
}

void TimeLineView::mousePressEvent(QMouseEvent* event) {
    // An empty match gives no click, since TimeAt would give 0 for every x.
    if (event->button() != Qt::LeftButton || lengthMs_ <= 0) return;
    emit moveRequested(TimeAt(event->position().toPoint().x()));
}

bool TimeLineView::event(QEvent* event) {
    // Tool tips are answered here so the tip names the nearest frag mark; away from marks any
    // shown tip is hidden.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const FragMark* frag = FragAt(help->pos().x())) {
            QToolTip::showText(help->globalPos(), frag->Text(), this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

}  // namespace vek
