#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

// Generous limits: the suite may run on a slow, busy machine under sanitizers.
constexpr int kWaitMs = 30000;

// One QCoreApplication for the whole test program, for sockets and processes.
inline void EnsureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "relay_program_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// Polls condition, letting events run, until it holds or the limit passes.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = kWaitMs) {
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}
