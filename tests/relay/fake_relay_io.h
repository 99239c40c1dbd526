#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "relay/relay_io.h"

// A world for the relay engine without sockets: connections are records,
// the clock moves by hand, every effect is recorded.
class FakeRelayIo : public RelayIo {
public:
    struct Connection {
        QString address;
        bool open = true;
        bool closeRequested = false;
        QByteArray sent;  // everything sent since the last TakeSent
        int sends = 0;    // number of Send calls since the last TakeSent
        bool sentAfterClose = false;
    };

    // --- RelayIo
    void Send(ConnectionId connection, const QByteArray& bytes) override {
        if (failingSends.count(connection)) throw std::runtime_error("send failed");
        auto it = connections.find(connection);
        if (it == connections.end() || !it->second.open) return;
        if (it->second.closeRequested) it->second.sentAfterClose = true;
        it->second.sent.append(bytes);
        it->second.sends += 1;
        sendsWhilePumpRunning += sendDemoDataRunning ? 1 : 0;
    }
    void Close(ConnectionId connection) override {
        auto it = connections.find(connection);
        if (it != connections.end()) it->second.closeRequested = true;
    }
    bool IsOpen(ConnectionId connection) const override {
        auto it = connections.find(connection);
        return it != connections.end() && it->second.open;
    }
    QString PeerAddress(ConnectionId connection) const override {
        auto it = connections.find(connection);
        return it == connections.end() ? QString() : it->second.address;
    }
    int ViewerConnectionCount() const override { return viewerConnections; }
    uint32_t TickCount() const override { return now; }
    void StartTimer(RelayTimer timer, uint32_t intervalMs) override {
        Running(timer) = true;
        if (timer == RelayTimer::PasswordTimeOut) {
            ++passwordTimeOutStarts;
            passwordTimeOutInterval = intervalMs;
        } else {
            pumpInterval = intervalMs;
            pumpStartedAt = now;
        }
    }
    void StopTimer(RelayTimer timer) override { Running(timer) = false; }
    void SaveSettings(const RelaySettings& settings) override { saved.push_back(settings); }
    void Log(const QString& text) override { log.append(text); }
    void ServerStatusChanged(const QString& text) override { statuses.append(text); }
    void PacketsAvailableChanged(const QString& text) override { labels.append(text); }
    void UserListRefreshed() override { ++refreshes; }

    // --- test side
    ConnectionId NewConnection(const QString& address) {
        const ConnectionId id = nextId++;
        connections[id].address = address;
        return id;
    }
    // The bytes sent on a connection since the last call.
    QByteArray TakeSent(ConnectionId connection) {
        Connection& c = connections.at(connection);
        const QByteArray sent = c.sent;
        c.sent.clear();
        c.sends = 0;
        return sent;
    }
    bool& Running(RelayTimer timer) {
        return timer == RelayTimer::SendDemoData ? sendDemoDataRunning : passwordTimeOutRunning;
    }
    // Log lines since the last call.
    QStringList TakeLog() {
        const QStringList lines = log;
        log.clear();
        return lines;
    }

    std::map<ConnectionId, Connection> connections;
    std::set<ConnectionId> failingSends;
    ConnectionId nextId = 1;
    uint32_t now = 5000;
    int viewerConnections = 0;
    bool sendDemoDataRunning = false;
    bool passwordTimeOutRunning = false;
    int sendsWhilePumpRunning = 0;
    int passwordTimeOutStarts = 0;         // every start, restarts included
    uint32_t passwordTimeOutInterval = 0;  // of the last start
    uint32_t pumpInterval = 0;             // of the last start
    uint32_t pumpStartedAt = 0;            // the tick count of the last start
    int refreshes = 0;
    std::vector<RelaySettings> saved;  // every SaveSettings, in order
    QStringList log;
    QStringList statuses;
    QStringList labels;
};
