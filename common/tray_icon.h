#pragma once

#include <QString>
#include <functional>

#include "common/program_icon.h"

class QMenu;
class QSystemTrayIcon;
class QWidget;

// The notification-area icon of the relay and camera windows.
namespace vek {

struct TrayIcon {
    QSystemTrayIcon* icon = nullptr;  // object name CoolTrayIcon
    QMenu* menu = nullptr;            // object name PopupMenu1
};

// Creates the icon (not shown yet) owned by window, with the program's icon,
// which also becomes the window's icon, the tooltip (none when empty) and a
// menu with one item, "Shutdown <program>" (object name ShutdownVekComm1),
// that calls onShutdown. A double click on the icon calls onDoubleClick.
TrayIcon MakeTrayIcon(QWidget* window, ProgramIcon programIcon, const QString& program,
                      const QString& toolTip, const std::function<void()>& onShutdown,
                      const std::function<void()>& onDoubleClick);

// True when the desktop has a notification area to show the icon in.
bool TrayAvailableOnDesktop();

}  // namespace vek
