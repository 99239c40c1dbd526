#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "relay/relay_options.h"
#include "relay/relay_server.h"
#include "relay/relay_stream_spec.h"

// The streams one relay carries, on one event loop: each is a RelayServer
// of its own (ports, engine, store, password, game, join, delay, match), and
// they share the viewer limit. A relay started without streams carries one,
// "main", on the ports of --sender-port and --viewer-port, exactly as a relay
// of one stream always did (its log lines unmarked, its settings section
// "Relay").
class RelayStreams : public QObject {
    Q_OBJECT
public:
    // streams: the run's configured streams (RunStreams); none: the one
    // stream "main" on the options' ports. The options that apply to every
    // stream (--max-viewers, --join, --tick-ms, --delay) are applied to
    // each; the live viewer port to stream "main" alone, or to the first
    // stream when none is called so.
    RelayStreams(const RelayOptions& options, std::vector<RelayStreamSpec> streams,
                 QObject* parent = nullptr);
    ~RelayStreams() override;

    // Streams were configured (the relay is not a plain one-stream relay).
    bool Configured() const { return configured_; }
    int Count() const { return static_cast<int>(servers_.size()); }
    RelayServer& Server(int index) { return *servers_[static_cast<size_t>(index)]; }
    const RelayServer& Server(int index) const { return *servers_[static_cast<size_t>(index)]; }
    const QString& Name(int index) const { return specs_[static_cast<size_t>(index)].name; }
    // The stream's index by name; -1 when there is none.
    int IndexOf(const QString& name) const;

    // Starts every stream in order. A port that cannot be opened stops the
    // start there: error holds the socket layer's text, FailedPort which port
    // ("sender port 38961", with streams "sender port 38961 of stream cup1").
    bool Start(const QHostAddress& address, QString& error);
    QString FailedPort() const { return failedPort_; }
    void Shutdown();

    // Viewers connected to every stream's viewer port.
    int ViewerConnectionCount() const { return viewerTotal_; }
    // The viewer limit (every stream has the same one).
    int MaxViewers() const { return servers_.front()->MaxViewers(); }

    // A line of the relay as a whole (not of one stream): stamped like the
    // streams' lines and given out with them.
    void Log(const QString& text);

signals:
    // Every stream's log lines, and the relay's own.
    void LogLine(const QString& line);

private:
    bool configured_ = false;
    std::vector<RelayStreamSpec> specs_;
    // Before the servers, which count in it until they are gone.
    int viewerTotal_ = 0;
    std::vector<std::unique_ptr<RelayServer>> servers_;
    QString failedPort_;
};
