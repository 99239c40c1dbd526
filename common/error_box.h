#pragma once

#include <QString>
#include <functional>

class QWidget;

// The standard error box: caption = the program's title, an error icon, one
// OK button, and the error text with a full stop added when it does not
// already end in one.
namespace vek {

// text with a full stop appended unless it already ends in one.
QString WithFullStop(const QString& text);

// Shows the standard error box (modal), or hands it to the handler installed
// below. caption defaults to the application's title.
void ShowErrorBox(const QString& text, QWidget* parent = nullptr, const QString& caption = {});

// Replaces the box: headless programs print instead, tests record. The
// handler receives the caption and the text with its full stop. Passing an
// empty function restores the box.
using ErrorBoxHandler = std::function<void(const QString& caption, const QString& text)>;
void SetErrorBoxHandler(ErrorBoxHandler handler);

// Runs action through the adapters' guard (common/handler_guard.h): an error
// that escapes it is shown in the standard error box over parent instead of
// leaving the event handler.
void ShowErrorsInBox(QWidget* parent, const std::function<void()>& action);

}  // namespace vek
