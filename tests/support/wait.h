#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>
#include <functional>

// Waiting in tests: events run (sockets, timers, processes, windows) until a
// condition holds.
namespace vek_test {

// Generous: the suite may run on a slow, busy machine under sanitizers.
inline constexpr int kWaitLimitMs = 60000;

// Polls condition, letting events run (objects deleted later included),
// until it holds or limitMs pass; false when the time ran out first.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = kWaitLimitMs) {
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace vek_test
