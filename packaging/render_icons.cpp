// Renders the programs' icons into an icon theme folder for installation:
//   vek_render_icons OUTDIR  ->  OUTDIR/<N>x<N>/apps/<name>.png
// from the same drawing the programs use for their windows and tray icons.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>

#include "common/program_icon.h"

// Writes each of the four program icons as a PNG at eight square sizes, 16 to 256 pixels, into
// OUTDIR/NxN/apps, creating those folders as needed. A wrong argument count returns 2. The first
// folder or file that cannot be made returns 1 at once, and files already written stay. Each image
// starts fully transparent, so only what PaintProgramIcon draws is opaque. The painter lives in
// its own block, so it is finished before the image is saved.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: vek_render_icons OUTDIR\n", stderr);
        return 2;
    }
    const QString root = arguments.at(1);
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(side);
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "vek_render_icons: cannot create %s\n", qPrintable(folder));
            return 1;
        }
        for (const vek::ProgramIcon icon : {vek::ProgramIcon::Camera, vek::ProgramIcon::Stream,
                                            vek::ProgramIcon::Relay, vek::ProgramIcon::Review}) {
            QImage image(side, side, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                vek::PaintProgramIcon(painter, QRectF(0, 0, side, side), icon);
            }
            const QString file = folder + QLatin1Char('/') + vek::ProgramIconName(icon) + ".png";
            if (!image.save(file, "PNG")) {
                std::fprintf(stderr, "vek_render_icons: cannot write %s\n", qPrintable(file));
                return 1;
            }
        }
    }
    return 0;
}
