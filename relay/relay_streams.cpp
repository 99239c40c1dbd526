/*
 * Builds one RelayServer per stream spec, all counting viewers in one shared total and passing
 * their log lines out through one signal. Without configured specs it adds a single "main" stream
 * on the options' ports. Start opens the servers in spec order and stops at the first failure.
 * Shutdown, also run by the destructor, closes them in reverse order.
 */
#include "relay/relay_streams.h"

#include <QTime>

RelayStreams::RelayStreams(const RelayOptions& options, std::vector<RelayStreamSpec> streams,
                           QObject* parent)
    : QObject(parent), configured_(!streams.empty()), specs_(std::move(streams)) {
    if (!configured_) {
        RelayStreamSpec main;
        main.name = kMainStreamName;
        main.senderPort = options.senderPort;
        main.viewerPort = options.viewerPort;
        specs_.push_back(main);
    }
    // Stays 0, the first stream, unless a spec is named "main"; if several are, the last of them
    // is chosen.
    int liveStream = 0;
    for (size_t i = 0; i < specs_.size(); ++i) {
        if (specs_[i].name == kMainStreamName) liveStream = static_cast<int>(i);
    }
    for (size_t i = 0; i < specs_.size(); ++i) {
        auto server = std::make_unique<RelayServer>(this);
        // A plain one-stream relay gets no stream name or game set, which keeps its log lines
        // unmarked.
        if (configured_) {
            server->SetStream(specs_[i].name);
            server->SetGame(specs_[i].game);
        }
        server->ShareViewerCount(&viewerTotal_);
        server->SetMaxViewers(options.maxViewers);
        server->SetJoin(options.join);
        server->SetTickMs(options.tickMs);
        server->SetDelay(options.delay);
        if (static_cast<int>(i) == liveStream) {
            server->SetLiveViewerPort(options.liveViewerPort);
            server->SetLiveAllow(options.liveAllow);
        } else {
            // Every other stream is given -1 in place of the live viewer port.
            server->SetLiveViewerPort(-1);
        }
        connect(server.get(), &RelayServer::LogLine, this, &RelayStreams::LogLine);
        servers_.push_back(std::move(server));
    }
}

RelayStreams::~RelayStreams() {
    Shutdown();
}

int RelayStreams::IndexOf(const QString& name) const {
    for (size_t i = 0; i < specs_.size(); ++i) {
        if (specs_[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

bool RelayStreams::Start(const QHostAddress& address, QString& error) {
    for (size_t i = 0; i < servers_.size(); ++i) {
        RelayServer& server = *servers_[i];
        if (!server.Start(address, specs_[i].senderPort, specs_[i].viewerPort, error)) {
            // Streams started before the failing one are left as they are here.
            failedPort_ = server.FailedPort();
            if (configured_) failedPort_ += QStringLiteral(" of stream ") + specs_[i].name;
            return false;
        }
    }
    return true;
}

void RelayStreams::Shutdown() {
    // The last stream first, as each closes its viewer port before its
    // sender port.
    for (auto it = servers_.rbegin(); it != servers_.rend(); ++it) (*it)->Shutdown();
}

void RelayStreams::Log(const QString& text) {
    // Stamped with the local time as hh:mm:ss and a space, e.g. "09:05:41 started".
    emit LogLine(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(' ') +
                 text);
}
