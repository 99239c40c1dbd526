/*
 * Connects HttpStreamFollower to Qt networking. Each Fetch the follower asks for becomes one GET
 * on a QNetworkAccessManager, resolved against the relay address, and each finished reply is
 * sorted into either an answer with an HTTP status or a failure. Only the reply held in reply_ is
 * reported. Stop sets stopped_, stops the timer and aborts that reply, and after that new fetches
 * and timers are ignored.
 */
#include "viewer/http_frame_source.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>

#include "common/engine_error.h"

namespace vek {

bool IsHttpRelayAddress(const QString& address) {
    const QString trimmed = address.trimmed();
    return trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           trimmed.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

HttpFrameSource::HttpFrameSource(const QString& address, QObject* parent) : QObject(parent) {
    base_ = QUrl(address.trimmed(), QUrl::StrictMode);
    const QString scheme = base_.scheme().toLower();
    // A query or fragment is refused because the stream paths are resolved against this URL.
    if (!base_.isValid() || base_.host().isEmpty() || (scheme != "http" && scheme != "https") ||
        base_.hasQuery() || base_.hasFragment()) {
        throw IoError(QStringLiteral("Not a relay address: ") + address.trimmed());
    }
    if (scheme == "https" && !QSslSocket::supportsSsl()) {
        throw IoError("HTTPS is not available on this system");
    }
    // The stream's paths are relative to the address as to a folder.
    if (!base_.path().endsWith(QLatin1Char('/'))) base_.setPath(base_.path() + QLatin1Char('/'));
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { follower_.OnTimer(); });
}

HttpFrameSource::~HttpFrameSource() {
    Stop();
}

void HttpFrameSource::Stop() {
    stopped_ = true;
    timer_.stop();
    if (reply_) {
        // Disconnected first so the finished signal caused by the abort never reaches OnFinished.
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void HttpFrameSource::Fetch(const QString& path) {
    if (stopped_) return;
    QNetworkRequest request(base_.resolved(QUrl(path)));
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("VekStream"));
    QNetworkReply* reply = network_.get(request);
    reply_ = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        // Aborts as soon as more than kMaxAnswerBytes have arrived; the property tells OnFinished
        // that the abort was for size and not a time-out.
        if (received > kMaxAnswerBytes) {
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { OnFinished(reply); });
}

void HttpFrameSource::StartTimer(int ms) {
    if (!stopped_) timer_.start(ms);
}

void HttpFrameSource::OnFinished(QNetworkReply* reply) {
    // Every reply is freed here, including stale ones that are no longer reply_.
    reply->deleteLater();
    // A reply other than reply_ is not the fetch under way, so it is dropped.
    if (stopped_ || reply != reply_) return;
    reply_.clear();
    if (reply->property("tooLarge").toBool() || reply->bytesAvailable() > kMaxAnswerBytes) {
        follower_.OnFailure(QStringLiteral("answer larger than any frame"));
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status attribute means no HTTP answer came; a cancel or a time-out counts as a failure
    // even if a status was seen.
    if (!status.isValid() || reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError) {
        follower_.OnFailure(reply->error() == QNetworkReply::NoError ? QStringLiteral("no answer")
                                                                     : reply->errorString());
        return;
    }
    // An HTTP status, also one Qt counts as an error (404, 410, 503...), is
    // an answer.
    follower_.OnAnswer(status.toInt(), reply->readAll());
}

}  // namespace vek
