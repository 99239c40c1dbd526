#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "fake_relay_io.h"
#include "relay/relay_engine.h"
#include "stream_core/frame.h"

// A started relay engine on a fake world with its own settings file.
class RelayEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        settingsPath_ = dir_.filePath("VekComm.ini");
        qputenv("VEKCOMM_SETTINGS", settingsPath_.toUtf8());
    }
    void TearDown() override { qunsetenv("VEKCOMM_SETTINGS"); }

    // Writes the settings file as an older or hand-made store would hold it.
    void WriteSettings(const QString& relaySectionLines) {
        QFile file(settingsPath_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Relay]\n" + relaySectionLines.toUtf8());
    }
    QString SettingsText() const {
        QFile file(settingsPath_);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll());
    }

    // Start-up as the program does it, both ports listening.
    void Start() {
        engine_.StartUp();
        engine_.GoOnline();
        io_.TakeLog();
    }

    ConnectionId ConnectSender(const QString& address = "10.0.0.5") {
        const ConnectionId id = io_.NewConnection(address);
        engine_.DemoRecieveClientConnect(id);
        return id;
    }
    // A sender connected and accepted with the default password.
    ConnectionId AcceptedSender(const QString& address = "10.0.0.5") {
        const ConnectionId id = ConnectSender(address);
        engine_.SenderDataAvailable(id, "halvik");
        EXPECT_EQ(io_.TakeSent(id), "OK3");
        return id;
    }
    void DisconnectSender(ConnectionId id) {
        io_.connections.at(id).open = false;
        engine_.DemoRecieveClientDisconnect(id);
    }
    ConnectionId ConnectViewer(const QString& address = "192.168.1.20") {
        const ConnectionId id = io_.NewConnection(address);
        ++io_.viewerConnections;
        engine_.DemoServerClientConnect(id);
        return id;
    }
    void DisconnectViewer(ConnectionId id) {
        io_.connections.at(id).open = false;
        --io_.viewerConnections;
        engine_.DemoServerClientDisconnect(id);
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
            engine_.SenderDataAvailable(sender, frames.last());
            EXPECT_EQ(io_.TakeSent(sender), "ACK");
        }
        return frames;
    }
    void Pass() { engine_.SendDemoDataTimer(); }

    QTemporaryDir dir_;
    QString settingsPath_;
    FakeRelayIo io_;
    RelayEngine engine_{io_};
};
