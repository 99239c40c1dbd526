#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

// The one Qt application of a test program. App is QCoreApplication for
// sockets, timers and processes, QApplication for windows (the caller
// includes <QApplication>).
namespace vek_test {

// Creates the application unless one exists; name is the program name it
// sees (and, unless set otherwise, the caption of its error boxes). It stays
// until the test program ends.
template <typename App = QCoreApplication>
void EnsureApplication(const char* name) {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    new App(argc, argv);
}

// For programs whose application must be gone before static destruction:
// registered at namespace scope, it creates the application before the
// first test and deletes it after the last.
template <typename App = QCoreApplication>
class ApplicationEnvironment : public ::testing::Environment {
public:
    explicit ApplicationEnvironment(const char* name) : name_(name) {}
    void SetUp() override { EnsureApplication<App>(name_); }
    void TearDown() override { delete QCoreApplication::instance(); }

private:
    const char* name_;
};

}  // namespace vek_test
