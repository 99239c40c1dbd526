/*
 * Runs the camera without a window. Status lines and error texts go to standard output, and the
 * game set-up starts from the stored settings with a host that never shows a dialog. Afterwards
 * the relay client connects with the password from VEKCAM_PASSWORD. The client's signals decide
 * the exit code, which QCoreApplication::exec returns. All objects are locals of
 * RunHeadlessCamera, and exec runs inside it, so the lambdas that capture client and errorSeen by
 * reference stay valid for the whole event loop.
 */
#include <QCoreApplication>
#include <cstdio>

#include "camera/cam_files.h"
#include "camera/cam_options.h"
#include "camera/game_setup.h"
#include "camera/relay_client.h"
#include "common/error_box.h"
#include "common/settings_keys.h"
#include "common/settings_store.h"
#include "common/tick_setting.h"

namespace vek {
namespace {

void PrintLine(const QString& text) {
    // Writes the text as UTF-8, adds a newline and flushes at once, so each line appears when it
    // is printed even when standard output is a pipe.
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// No dialog and no question without a window: a game folder without its
// program is reported and left as it is, and autoexec.cfg is not changed.
class HeadlessSetupHost : public CamSetupHost {
public:
    // The folder reference is left untouched and NoDialog is returned, so the set-up keeps the
    // folder it already had.
    FolderAnswer ChooseGameFolder(const QString& programName, QString& folder) override {
        PrintLine(
            QStringLiteral("Cannot find %1 in the game folder \"%2\"; the folder is left as it is")
                .arg(programName, folder));
        return FolderAnswer::NoDialog;
    }
    // Every question is answered No, so nothing that needs the user's consent is ever done.
    bool Confirm(const QString&) override { return false; }
};

}  // namespace

int RunHeadlessCamera(const CamOptions& options) {
    // Errors that the window shows in its error box are printed instead.
    SetErrorBoxHandler([](const QString&, const QString& text) { PrintLine(text); });

    CamSettings settings;
    GameRun run;
    run.Game = options.Game;
    run.Program = options.GameProgram;
    SettingsStore store(settings_keys::kConfigSection);
    QtCamIo files(store, run);
    HeadlessSetupHost host;
    CamGameSetup setup(settings, files, host);
    try {
        // A failed start is printed through the handler above and the run goes on, connecting with
        // whatever settings Start had filled in.
        setup.Start(files.StoredSettings());
    } catch (const IoError& e) {
        ShowErrorBox(e.Text());
    }
    // The window's spin edit only shows 0..10000 and stores back what it
    // shows; the same limit holds here.
    const int shown = CamGameSetup::ShownBytesPerSecond(settings.BytesPerSecond);
    // Only a value outside the shown range is written back; a stored value already in range is
    // left as it is.
    if (shown != settings.BytesPerSecond) setup.SetBytesPerSecond(shown);

    // ChosenTickMs picks between this run's --tick-ms and the stored setting; 0 on the command
    // line takes the setting.
    CamRelayClient client(settings, files, ChosenTickMs(options.TickMs, store));
    // Each later change made through the set-up reaches the upload engine at once.
    setup.SetSettingsListener(
        [&client](const CamSettings& changed) { client.Engine().OnSettingsChanged(changed); });
    client.Engine().SetRelayPort(options.SenderPort);
    bool errorSeen = false;
    QObject::connect(&client, &CamRelayClient::statusChanged, &client, PrintLine);
    // An error before the connection was ever made ends the run with kExitConnectionFailed. After
    // a connection, errorSeen is only recorded, and the closing event below turns an ordinary
    // close into a failure code.
    QObject::connect(&client, &CamRelayClient::socketError, &client,
                     [&errorSeen](const QString&, bool wasConnected) {
                         errorSeen = true;
                         if (!wasConnected) QCoreApplication::exit(kExitConnectionFailed);
                     });
    QObject::connect(
        &client, &CamRelayClient::connectionEnded, &client, [&errorSeen](CamCloseReason reason) {
            // Each reason that ends the run maps to its own exit code; the two reconnecting
            // reasons leave the loop running.
            switch (reason) {
                case CamCloseReason::Refused:
                    std::fputs("The relay refused the password.\n", stderr);
                    QCoreApplication::exit(kExitRefused);
                    break;
                case CamCloseReason::PacketLimit:
                    QCoreApplication::exit(kExitPacketLimit);
                    break;
                case CamCloseReason::ByRelay:
                case CamCloseReason::ByUser:
                    std::fputs("The relay connection has closed.\n", stderr);
                    QCoreApplication::exit(errorSeen ? kExitConnectionFailed : kExitRelayClosed);
                    break;
                case CamCloseReason::NotFound:
                    QCoreApplication::exit(kExitConnectionFailed);
                    break;
                case CamCloseReason::NewRecording:
                case CamCloseReason::Continuation:
                    break;  // the engine reconnects at once
            }
        });

    const QByteArray password = qgetenv("VEKCAM_PASSWORD");
    // Guard sends any error from Connect to the error handler set above, so it is printed.
    client.Guard([&] { client.Engine().Connect(options.Relay, password); });
    // Returns the code passed to QCoreApplication::exit by one of the handlers above.
    return QCoreApplication::exec();
}

}  // namespace vek
