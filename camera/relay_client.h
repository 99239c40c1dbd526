#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "camera/uploader.h"

class QTcpSocket;

namespace vek {

// The camera's Qt side of the upload engine: the relay socket (RelayClient)
// and the upload timer (DemoStreamTimer, every tick). It forwards their
// events to the engine and shows an error that escapes a handler, or that the
// socket reports, in the standard error box.
class CamRelayClient : public QObject, public CamUploadIo {
    Q_OBJECT
public:
    // tickMs: the upload tick of this run (--tick-ms or the setting TickMs).
    CamRelayClient(const CamSettings& settings, CamIo& files, int tickMs = kDefaultTickMs,
                   QObject* parent = nullptr);
    ~CamRelayClient() override;

    CamUploader& Engine() { return engine_; }
    const CamUploader& Engine() const { return engine_; }
    // The window the error box belongs to.
    void SetErrorParent(QWidget* parent) { errorParent_ = parent; }

    // Runs one handler; an error escaping it goes to the error box.
    void Guard(const std::function<void()>& handler);

    // CamUploadIo.
    void Connect(const QString& address, quint16 port) override;
    bool IsConnected() const override;
    void Send(const QByteArray& bytes) override;
    void Close() override;
    void StartUploadTimer(int intervalMs) override;
    void StopUploadTimer() override;
    void StatusChanged(const QString& text) override;
    void ConnectionEnded(CamCloseReason reason) override;

signals:
    void statusChanged(const QString& text);
    void connectionEnded(vek::CamCloseReason reason);
    // The socket reported an error (shown in the error box already).
    // wasConnected: the connection had been made before.
    void socketError(const QString& text, bool wasConnected);

private:
    void OnConnected();
    void OnReadyRead();
    void OnDisconnected();
    void OnError();
    void Detach();

    CamUploader engine_;
    QTcpSocket* socket_ = nullptr;
    bool socketWasConnected_ = false;
    QTimer DemoStreamTimer;
    QPointer<QWidget> errorParent_;
};

}  // namespace vek
