#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "viewer/http_follower.h"

class QNetworkReply;

namespace vek {

// True when a relay address is an HTTP(S) address rather than a host.
bool IsHttpRelayAddress(const QString& address);

// The viewer's stream over HTTP: an HttpStreamFollower on
// QNetworkAccessManager and a timer. What it brings arrives as bytesArrived,
// the bytes a TCP connection to the relay would bring.
class HttpFrameSource : public QObject, private HttpFollowerIo {
    Q_OBJECT
public:
    // Every answer must come within this long.
    static constexpr int kTransferTimeoutMs = 10000;
    // No answer the relay gives is larger: one frame (header, body up to
    // 999,999 bytes) or a short description.
    static constexpr qint64 kMaxAnswerBytes = 1100000;

    // address: "http://host[:port][/path]" (or https). Throws vek::IoError
    // for an address that is not a usable URL, or https without TLS support.
    explicit HttpFrameSource(const QString& address, QObject* parent = nullptr);
    ~HttpFrameSource() override;

    void Start() { follower_.Start(); }
    // Stops fetching; nothing more is reported.
    void Stop();
    const HttpStreamFollower& Follower() const { return follower_; }

signals:
    void bytesArrived(const QByteArray& bytes);
    void reached();
    // What went wrong and when the next try comes; empty once it works again.
    void trouble(const QString& text);

private:
    // HttpFollowerIo
    void Fetch(const QString& path) override;
    void StartTimer(int ms) override;
    void Deliver(const QByteArray& bytes) override { emit bytesArrived(bytes); }
    void Reached() override { emit reached(); }
    void Trouble(const QString& text) override { emit trouble(text); }

    void OnFinished(QNetworkReply* reply);

    QUrl base_;
    QNetworkAccessManager network_;
    QTimer timer_;
    QPointer<QNetworkReply> reply_;
    HttpStreamFollower follower_{*this};
    bool stopped_ = false;
};

}  // namespace vek
