#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace vek {
class RelayEngine;
}
class RelayIo;

// The fixed routes of the relay's HTTP port, without any I/O: a request and a
// read-only view of the relay in, the answer out. Nothing here changes the
// relay.
//
//   GET /stream.json      {"demo": ID, "game": "3", "frames": N, "entry": {"frame": K,
//                         "head": "/stream/ID/entry/K"}} ("entry" only while the
//                         relay offers one), max-age=1
//   GET /stream/ID/NNN    frame NNN of demo ID, the exact bytes a TCP viewer
//                         receives; immutable; 404 (max-age=1) while not
//                         stored yet, 410 once demo ID is no longer current
//   GET /stream/ID/entry/K  an entry frame: number 000, the demo entered near
//                         packet K; a follower goes on with packet K + 1;
//                         immutable; 404 when not (or no longer) offered
//   GET /status.json      the relay's state for people and scripts, with the
//                         match the current demo shows ("match": null when
//                         nothing readable is streamed)
//   GET /metrics          the same figures in the Prometheus text format
//   GET /                 the status page
//
// HEAD is answered like GET without the body; other methods on these paths
// get 405, other paths 404.
//
// A relay that carries several streams (AnswerRelayRequest) answers each
// stream's routes under /streams/NAME/ (/streams/NAME/ its status page,
// status.json, stream.json, stream/ID/NNN, stream/ID/entry/K), stream
// "main" also at the root, and
//
//   GET /streams.json     one object per stream, in the relay's order: name,
//                         game, state ("idle" or "streaming"), viewers, match
//                         (as in status.json), viewer_port, http_path; no-cache
//   GET /metrics          every stream's series labelled stream="NAME" (a
//                         relay started without streams: unlabelled, as above)

struct HttpRequest {
    QByteArray method;       // "GET", "HEAD", ...
    QString path;            // the decoded path, without the query
    QByteArray ifNoneMatch;  // the If-None-Match header, if any
    // Sent from this machine and not forwarded by a proxy: may see the
    // viewers' addresses.
    bool fromOwnMachine = false;
    // The path the routes answer under: "" at the root, "/streams/NAME" for
    // a stream's routes (the entry head stream.json names starts with it).
    QString base = QString();
};

struct HttpAnswer {
    int status = 200;
    // Headers besides Date, Content-Length and Connection, which the
    // response bytes add.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Which route answered ("frame", "stream.json", "status.json",
    // "metrics", "page", "other"): the label of the request counters.
    QByteArray route;
};

// One sample of the status page's chart, taken once a second.
struct HttpHistorySample {
    int viewers = 0;
    uint64_t bytesPerSecond = 0;
};

// What the HTTP port itself knows besides the engine's state.
struct HttpFigures {
    static constexpr int kHistorySamples = 600;  // ten minutes, one a second

    QDateTime startedAt;  // when the relay started (UTC)
    uint64_t requestsServed = 0;
    uint64_t responseBytes = 0;  // bytes of every HTTP answer, heads included
    uint64_t connectionsAccepted = 0;
    int connectionsOpen = 0;
    // Answers by route and status code.
    std::map<std::pair<QByteArray, int>, uint64_t> answers;
    std::deque<HttpHistorySample> history;  // oldest first, at most kHistorySamples
    // The status page, one self-contained HTML document, served at "/".
    QByteArray statusPage;
};

// Answers one request. now is the current time (UTC); io gives the clock,
// the viewer count and the viewers' addresses.
HttpAnswer AnswerHttpRequest(const HttpRequest& request, const vek::RelayEngine& engine,
                             const RelayIo& io, const HttpFigures& figures, const QDateTime& now);

// One stream of the relay as the routes see it.
struct HttpStreamView {
    QString name;
    const vek::RelayEngine* engine = nullptr;
    const RelayIo* io = nullptr;
    quint16 viewerPort = 0;  // the port it listens on
};

// Answers one request to a relay of one or more streams (streams in the
// relay's order; at least one). configured: the streams were configured;
// otherwise streams holds "main" alone, and every route of the root answers
// exactly as AnswerHttpRequest does.
HttpAnswer AnswerRelayRequest(const HttpRequest& request,
                              const std::vector<HttpStreamView>& streams, bool configured,
                              const HttpFigures& figures, const QDateTime& now);

// The whole response: status line, headers (Date, Content-Length, and
// "Connection: close" when the connection ends after it), the body unless
// headOnly.
QByteArray HttpResponseBytes(const HttpAnswer& answer, bool headOnly, bool closeAfter,
                             const QDateTime& now);

// A plain answer for a request that is refused before any route sees it
// (status 400, 413, 431, ...).
HttpAnswer HttpErrorAnswer(int status);

// "Delayed by S s": how the status page and the window say that the match is
// shown S seconds behind.
QString DelayText(int32_t seconds);

// The strong entity tag of a stored frame: demo, number and a checksum of
// its bytes, quoted.
QByteArray FrameEntityTag(uint64_t demoId, int number, const QByteArray& frame);
