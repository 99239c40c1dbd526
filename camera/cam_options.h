#pragma once

#include <QString>
#include <QStringList>

#include "camera/uploader.h"

namespace vek {

// VekCam's command line:
//   VekCam [--relay ADDRESS] [--sender-port N]          the window
//   VekCam --headless --relay ADDRESS [--sender-port N]  no window (scripts, servers)
//   either with [--game NAME [--game-program PATH]]     the game for this run
//   and [--tick-ms N]                                    the upload tick of this run
//   VekCam --list-games                                  the games it knows
//   VekCam --help
// The relay password comes from the environment variable VEKCAM_PASSWORD.
struct CamOptions {
    bool Help = false;
    bool ListGames = false;
    bool Headless = false;
    // --game and --game-program: override the stored game of the letter the
    // game belongs to, and its program, for this run.
    QString Game;
    QString GameProgram;
    QString Relay;
    quint16 SenderPort = kDefaultSenderPort;
    // --tick-ms, 20 to 1000; 0: not given (the setting TickMs counts).
    int TickMs = 0;
    QString Error;  // set when the command line is not usable
};

CamOptions ParseCamOptions(const QStringList& arguments);
QString CamUsage();

// Exit codes of the headless program.
constexpr int kExitRelayClosed = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitConnectionFailed = 3;
constexpr int kExitPacketLimit = 4;

// Runs the camera without a window until the relay connection ends; needs a
// QCoreApplication. Returns the exit code.
int RunHeadlessCamera(const CamOptions& options);

}  // namespace vek
