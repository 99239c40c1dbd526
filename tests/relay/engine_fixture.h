#pragma once

#include <gtest/gtest.h>

#include "fake_relay_io.h"
#include "relay/relay_engine.h"
#include "stream_core/frame.h"

// The settings of a first start: what an empty settings store gives.
inline RelaySettings DefaultRelaySettings() {
    RelaySettings settings;
    settings.Password = StoredPassword::FromClearText(RelaySettings::kDefaultPassword);
    return settings;
}

// A started relay engine on a fake world.
class RelayEngineTest : public ::testing::Test {
protected:
    // Start-up as the program does it, both ports listening.
    void Start(const RelaySettings& settings = DefaultRelaySettings()) {
        engine_.StartUp(settings);
        engine_.GoOnline();
        io_.TakeLog();
    }

    ConnectionId ConnectSender(const QString& address = "10.0.0.5") {
        const ConnectionId id = io_.NewConnection(address);
        engine_.OnSenderConnected(id);
        return id;
    }
    // A sender connected and accepted with the default password.
    ConnectionId AcceptedSender(const QString& address = "10.0.0.5") {
        const ConnectionId id = ConnectSender(address);
        engine_.OnSenderBytes(id, "halvik");
        EXPECT_EQ(io_.TakeSent(id), "OK3");
        return id;
    }
    void DisconnectSender(ConnectionId id) {
        io_.connections.at(id).open = false;
        engine_.OnSenderDisconnected(id);
    }
    ConnectionId ConnectViewer(const QString& address = "192.168.1.20") {
        const ConnectionId id = io_.NewConnection(address);
        ++io_.viewerConnections;
        engine_.OnViewerConnected(id);
        return id;
    }
    void DisconnectViewer(ConnectionId id) {
        io_.connections.at(id).open = false;
        --io_.viewerConnections;
        engine_.OnViewerDisconnected(id);
    }

    static QByteArray Body(int size, char fill = 'x') { return QByteArray(size, fill); }
    static QByteArray Frame(int number, const QByteArray& body, char letter = '3') {
        return vek::BuildFrame(letter, number, body);
    }
    // Uploads frames 0..count-1 (each acknowledged) and returns them.
    QList<QByteArray> Upload(ConnectionId sender, int count, int first = 0) {
        QList<QByteArray> frames;
        for (int n = first; n < first + count; ++n) {
            frames.append(Frame(n, Body(100 + n, static_cast<char>('a' + n % 26))));
            engine_.OnSenderBytes(sender, frames.last());
            EXPECT_EQ(io_.TakeSent(sender), "ACK");
        }
        return frames;
    }
    void Pass() { engine_.Pump(); }

    FakeRelayIo io_;
    vek::RelayEngine engine_{io_};
};
