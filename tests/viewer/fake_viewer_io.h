#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

#include "viewer/viewer_engine.h"
#include "viewer/viewer_io.h"

// A ViewerIo that records what the engine asks for. The connection is a flag
// the test sets; Close runs the engine's closed event once, as the adapter does.
class FakeViewerIo : public vek::ViewerIo {
public:
    struct Start {
        QString program;
        QStringList arguments;
        QString folder;
    };

    vek::ViewerEngine* engine = nullptr;
    bool connected = false;
    bool attempt = false;
    bool refuseConnect = false;
    std::vector<QString> hosts;
    std::vector<uint16_t> ports;
    QByteArray sent;
    int closeCalls = 0;
    bool timer = false;
    int timerSwitches = 0;
    QStringList statuses;
    int position = -1;
    int maximum = -1;
    QStringList errors;
    std::vector<Start> starts;
    int finished = 0;

    bool IsConnected() const override { return connected; }
    void Connect(const QString& host, uint16_t port) override {
        if (refuseConnect) throw std::runtime_error("cannot connect");
        hosts.push_back(host);
        ports.push_back(port);
        attempt = true;
    }
    void Send(const QByteArray& bytes) override { sent += bytes; }
    void Close() override {
        ++closeCalls;
        connected = false;
        EndAttempt();
    }
    void SetWriterTimer(bool enabled) override {
        timer = enabled;
        ++timerSwitches;
    }
    void StatusChanged(const QString& text) override { statuses << text; }
    void ProgressChanged(int pos, int max) override {
        position = pos;
        maximum = max;
    }
    void ShowError(const QString& text) override { errors << text; }
    void StartProgram(const QString& program, const QStringList& arguments,
                      const QString& folder) override {
        starts.push_back({program, arguments, folder});
    }
    void ConnectionFinished() override { ++finished; }

    // The relay accepted the connection.
    void Accept() { connected = true; }
    // The relay closed the connection.
    void PeerClosed() {
        connected = false;
        EndAttempt();
    }

private:
    void EndAttempt() {
        if (!attempt) return;
        attempt = false;
        engine->DemoClientSessionClosed();
    }
};
