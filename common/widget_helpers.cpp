/*
 * Helpers that make the programs' windows behave alike. PathEdit keeps the whole path in text()
 * and, when it does not fit, paints a left-elided copy itself. It measures the text's width from
 * the same style rectangle and margins its own painting uses, so the elided text fills the space
 * the plain text would. It answers tooltip events with the whole path, above any tooltip the field
 * has.
 */
#include "common/widget_helpers.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolTip>

namespace vek {

namespace {

// QLineEdit's own space between its contents rectangle and its text.
constexpr int kLineEditTextMargin = 2;

}  // namespace

void MaskPassword(QLineEdit* edit) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
}

QWidget* DialogOwner(QWidget* owner) {
    if (owner == nullptr) return nullptr;
    QWidget* window = owner->window();
    // A hidden or minimized window gives no owner; otherwise the owner itself is returned, not its
    // window.
    return window->isVisible() && !window->isMinimized() ? owner : nullptr;
}

bool AskYesNo(QWidget* owner, const QString& question) {
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), question,
                    QMessageBox::Yes | QMessageBox::No, DialogOwner(owner));
    // Any result other than Yes counts as No.
    return box.exec() == QMessageBox::Yes;
}

void LimitPopupRows(QComboBox* combo, int rows) {
    combo->setMaxVisibleItems(rows);
    // Some styles (Fusion among them) open the list as a menu that ignores
    // the row limit; the plain list popup keeps it.
    combo->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
}

PathEdit::PathEdit(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
}

// The room QLineEdit leaves for text: a contents rectangle 200 wide with no text margins gives 200
// − 2 × 2 = 196 pixels.
int PathEdit::TextWidth() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * kLineEditTextMargin;
}

QString PathEdit::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideLeft, TextWidth());
}

QString PathEdit::HoverText() const {
    QStringList lines;
    // The path first, then the field's own tooltip, one per line; both empty gives an empty text.
    if (!text().isEmpty()) lines << text();
    if (!toolTip().isEmpty()) lines << toolTip();
    return lines.join(QLatin1Char('\n'));
}

void PathEdit::paintEvent(QPaintEvent* event) {
    const QString shown = ShownText();
    // A path that fits, or one the user is selecting from, is drawn as usual.
    if (shown == text() || hasSelectedText()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    // The same area TextWidth measured, so the elided text drawn here fits the width it was elided
    // to.
    QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    area = area.marginsRemoved(textMargins());
    area.adjust(kLineEditTextMargin, 0, -kLineEditTextMargin, 0);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

bool PathEdit::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const QString hover = HoverText();
        auto* help = static_cast<QHelpEvent*>(event);
        // With nothing to show, any visible tooltip is hidden. Returning true in both branches
        // keeps QLineEdit's own tooltip handling from running.
        if (hover.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), hover, this);
        }
        return true;
    }
    return QLineEdit::event(event);
}

}  // namespace vek
