#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "camera/cam_options.h"
#include "camera/main_cam.h"
#include "common/game_table.h"
#include "common/program_help.h"
#include "common/program_icon.h"
#include "common/program_start.h"
#include "review/route.h"

namespace {

bool HasArgument(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return true;
    }
    return false;
}

// Returns -1 to go on, else the exit code.
int CheckOptions(const vek::CamOptions& options) {
    if (options.Help) {
        std::fputs(vek::CamUsage().toUtf8().constData(), stdout);
        return 0;
    }
    if (!options.Error.isEmpty()) {
        std::fprintf(stderr, "VekCam: %s\n\n%s", options.Error.toUtf8().constData(),
                     vek::CamUsage().toUtf8().constData());
        return vek::kExitUsage;
    }
    if (options.ListGames) {
        std::fputs(vek::GameTableText().toUtf8().constData(), stdout);
        return 0;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Help and version need no display, whatever else the command line holds.
    if (HasArgument(argc, argv, "--help") || HasArgument(argc, argv, "-h")) {
        std::fputs(vek::CamUsage().toUtf8().constData(), stdout);
        return 0;
    }
    if (vek::AsksForVersion(argc, argv)) {
        vek::PrintVersion(QStringLiteral("VekCam"));
        return 0;
    }
    // Neither the game list nor the headless camera needs a display.
    if (!vek::RunNeedsWindow(argc, argv, {"--headless", "--list-games"})) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("VekCam"));
        const vek::CamOptions options = vek::ParseCamOptions(QCoreApplication::arguments());
        if (const int code = CheckOptions(options); code >= 0) return code;
        return vek::RunHeadlessCamera(options);
    }

    // The window. QApplication takes its own options (-platform, ...) first.
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VekCam"));
    vek::UseProgramIcon(vek::ProgramIcon::Camera);
    const vek::CamOptions options = vek::ParseCamOptions(QCoreApplication::arguments());
    if (const int code = CheckOptions(options); code >= 0) return code;
    vek::GameRun run;
    run.Game = options.Game;
    run.Program = options.GameProgram;
    TCamForm form(nullptr, nullptr, run, options.TickMs);
    if (!options.Relay.isEmpty()) form.SetRelayAddress(options.Relay);
    form.SetRelayPort(options.SenderPort);

    // The Game Review window lives hidden beside the camera window; the
    // camera has no command that shows it and no game database host.
    TRouteForm review(nullptr);
    review.hide();

    form.ShowAtStart();
    return QApplication::exec();
}
