#pragma once

#include <QIcon>
#include <QString>

class QPainter;
class QRectF;

// The programs' own icons, drawn as vector shapes so they stay sharp at any
// size and scale: the window and tray icon at run time, and the PNG files
// installed for the desktop menu (rendered from the same drawing at build
// time).
namespace vek {

enum class ProgramIcon { Camera, Stream, Relay, Review };

// Paints the icon into rect (square or not: it is centred in the largest
// square that fits).
void PaintProgramIcon(QPainter& painter, const QRectF& rect, ProgramIcon icon);

// An icon that paints itself at whatever size is asked for.
QIcon MakeProgramIcon(ProgramIcon icon);

// The icon's name in the desktop's icon theme and of the program's desktop
// entry ("vekcam", "vekstream", "vekrelay", "vekreview").
QString ProgramIconName(ProgramIcon icon);

// Sets the application's window icon and the desktop entry it belongs to.
// Needs a QGuiApplication.
void UseProgramIcon(ProgramIcon icon);

}  // namespace vek
