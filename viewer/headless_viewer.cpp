#include "viewer/headless_viewer.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

#include "common/error_box.h"
#include "common/settings_keys.h"
#include "common/settings_store.h"
#include "viewer/viewer_client.h"

namespace vek {
namespace {

void PrintLine(FILE* stream, const QString& text) {
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fflush(stream);
}

}  // namespace

int RunHeadlessViewer(const QString& host, uint16_t port, const GameRun& run, int tickMs,
                      int startBufferMs) {
    SetErrorBoxHandler([](const QString&, const QString& text) { PrintLine(stdout, text); });
    SettingsStore settings(settings_keys::kConfigSection);
    ViewerClient client(settings, nullptr, tickMs);
    client.SetGameRun(run);
    ViewerEngine& engine = client.Engine();
    engine.SetViewerPort(port);
    // The relay closing the connection ends the run, but only after the
    // packets already received have been written.
    engine.SetDrainOnClose(true);
    QObject::connect(&client, &ViewerClient::statusChanged,
                     [](const QString& text) { PrintLine(stdout, text); });
    QObject::connect(&client, &ViewerClient::connectionFinished, [&client, &host, port] {
        int code = 0;
        if (!client.WasConnected()) {
            PrintLine(stderr, QStringLiteral("Could not connect to %1 port %2: %3")
                                  .arg(host)
                                  .arg(port)
                                  .arg(client.LastSocketError()));
            code = 1;
        } else if (!client.Engine().DropReason().isEmpty()) {
            PrintLine(stderr,
                      QStringLiteral("Connection dropped: %1").arg(client.Engine().DropReason()));
            code = 3;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
            Qt::QueuedConnection);
    });

    int code = 1;
    try {
        engine.StartUp(client.StoredSettings(), {});
        if (startBufferMs >= 0) engine.SetStartBufferMs(startBufferMs);
        engine.Connect(host);
        code = QCoreApplication::exec();
    } catch (const std::exception& error) {
        PrintLine(stderr, WithFullStop(QString::fromLocal8Bit(error.what())));
    }
    SetErrorBoxHandler({});
    return code;
}

}  // namespace vek
