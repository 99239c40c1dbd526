/*
 * Shows error text in a modal critical box, or passes the caption and text to one process-wide
 * handler that replaces the box. ShowErrorBox fills in the default caption and the full stop
 * before either path, and ShowErrorsInBox sends guarded errors through it.
 */
#include "common/error_box.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "common/handler_guard.h"
#include "common/widget_helpers.h"

namespace vek {
namespace {

ErrorBoxHandler& Handler() {
    static ErrorBoxHandler handler;
    return handler;
}

}  // namespace

QString WithFullStop(const QString& text) {
    if (text.endsWith(QLatin1Char('.'))) return text;
    return text + QLatin1Char('.');
}

void ShowErrorBox(const QString& text, QWidget* parent, const QString& caption) {
    const QString title = caption.isEmpty() ? QCoreApplication::applicationName() : caption;
    const QString message = WithFullStop(text);
    // An empty std::function tests false, so setting an empty handler brings the box back.
    if (Handler()) {
        Handler()(title, message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok, DialogOwner(parent));
    box.exec();
}

void ShowErrorsInBox(QWidget* parent, const std::function<void()>& action) {
    GuardHandler(action, [parent](const QString& text) { ShowErrorBox(text, parent); });
}

void SetErrorBoxHandler(ErrorBoxHandler handler) {
    Handler() = std::move(handler);
}

}  // namespace vek
