/*
 * Creates the run's application object: a QApplication when a window is shown, else a
 * QCoreApplication.
 */
#include "common/application.h"

#include <QApplication>

namespace vek {

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool window) {
    if (window) return std::make_unique<QApplication>(argc, argv);
    return std::make_unique<QCoreApplication>(argc, argv);
}

}  // namespace vek
