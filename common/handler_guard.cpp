/*
 * Runs a handler inside a try block and passes the text of any caught std::exception to the
 * optional report callback.
 */
#include "common/handler_guard.h"

#include <exception>

namespace vek {

void GuardHandler(const std::function<void()>& handler,
                  const std::function<void(const QString& text)>& report) {
    QString failure;
    try {
        handler();
        return;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure.isEmpty()) failure = QStringLiteral("Unknown error");
    if (report) report(failure);
}

}  // namespace vek
