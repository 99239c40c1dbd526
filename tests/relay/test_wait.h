#pragma once

#include "tests/support/qt_application.h"
#include "tests/support/wait.h"

// The relay tests' limit for a process to start or end.
constexpr int kWaitMs = 30000;

using vek_test::WaitFor;

// One QCoreApplication for the whole test program, for sockets and processes.
inline void EnsureApplication() {
    vek_test::EnsureApplication("relay_program_tests");
}
