/*
 * Builds the tray icon and its one-item menu as children of the window, so both are destroyed with
 * it; the returned struct holds only pointers to them. Both connections use the window as context,
 * so the callbacks stop being called once the window is gone.
 */
#include "common/tray_icon.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace vek {

TrayIcon MakeTrayIcon(QWidget* window, ProgramIcon programIcon, const QString& program,
                      const QString& toolTip, const std::function<void()>& onShutdown,
                      const std::function<void()>& onDoubleClick) {
    TrayIcon tray;
    tray.menu = new QMenu(window);
    tray.menu->setObjectName(QStringLiteral("PopupMenu1"));
    QAction* shutdown = tray.menu->addAction(QStringLiteral("Shutdown %1").arg(program));
    shutdown->setObjectName(QStringLiteral("ShutdownVekComm1"));
    QObject::connect(shutdown, &QAction::triggered, window, onShutdown);

    tray.icon = new QSystemTrayIcon(MakeProgramIcon(programIcon), window);
    tray.icon->setObjectName(QStringLiteral("CoolTrayIcon"));
    if (!toolTip.isEmpty()) tray.icon->setToolTip(toolTip);
    tray.icon->setContextMenu(tray.menu);
    // Taken from the tray icon, so the window and the notification area show the same drawing.
    window->setWindowIcon(tray.icon->icon());
    QObject::connect(tray.icon, &QSystemTrayIcon::activated, window,
                     [onDoubleClick](QSystemTrayIcon::ActivationReason reason) {
                         // Single clicks and the other activation reasons do nothing here.
                         if (reason == QSystemTrayIcon::DoubleClick) onDoubleClick();
                     });
    return tray;
}

bool TrayAvailableOnDesktop() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace vek
