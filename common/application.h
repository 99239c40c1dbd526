#pragma once

#include <QCoreApplication>
#include <memory>

// The application object of a program's run.
namespace vek {

// A QApplication when the run shows a window, else a QCoreApplication (which
// needs no display). QApplication takes its own options (-platform, ...) out
// of argv first.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool window);

}  // namespace vek
