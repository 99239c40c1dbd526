/*
 * Builds the relay's HTTP answers: it maps request paths to stored frames, JSON descriptions of
 * the stream and its status, Prometheus metrics and the HTML status page, then turns an answer
 * into HTTP/1.1 bytes. AnswerRelayRequest chooses a stream by a "/streams/NAME/" prefix, or falls
 * back to the single or "main" stream, and passes a rewritten request to AnswerHttpRequest.
 * AnswerHttpRequest classifies the path, refuses methods other than GET and HEAD, and calls the
 * builder for that route. Status JSON and metrics both read a Snapshot taken at one tick, so their
 * figures agree. HttpResponseBytes comes last and adds the Date, Server, Content-Length and
 * Connection headers.
 */
#include "relay/relay_http_routes.h"

#include <zlib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>

#include "common/tick_count.h"
#include "relay/relay_engine.h"
#include "relay/relay_io.h"
#include "stream_core/game_letter.h"

namespace {

// A stored frame never changes under its URL: caches may keep it for a year.
const QByteArray kImmutable = "public, max-age=31536000, immutable";
// Short cache for answers that change quickly: stream.json, status.json for remote askers, and
// 404s for frames that may be stored soon.
const QByteArray kOneSecond = "max-age=1";
// Used for errors, metrics and own-machine status answers, none of which a cache may keep.
const QByteArray kNoStore = "no-store";
const QByteArray kJson = "application/json";
// The status page lists at most this many viewers by address.
constexpr int kMaxListedViewers = 1000;

// Only the statuses this relay emits have a phrase. Any other code gets "Error" in both the status
// line and a Plain body, so 500 gives "500 Error".
QByteArray ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 410:
            return "Gone";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Error";
    }
}

// Headers stay an ordered list, written in the order they were appended. A repeated name is not
// merged.
void Header(HttpAnswer& answer, const QByteArray& name, const QByteArray& value) {
    answer.headers.append(QPair<QByteArray, QByteArray>(name, value));
}

// The body repeats the status as text, so Plain(404, ...) yields the body "404 Not Found\n".
HttpAnswer Plain(int status, const QByteArray& route, const QByteArray& cacheControl) {
    HttpAnswer answer;
    answer.status = status;
    answer.route = route;
    Header(answer, "Content-Type", "text/plain; charset=utf-8");
    Header(answer, "Cache-Control", cacheControl);
    answer.body = QByteArray::number(status) + ' ' + ReasonPhrase(status) + '\n';
    return answer;
}

// The status is not set here, so it keeps HttpAnswer's default. The body is moved in rather than
// copied.
HttpAnswer Body(const QByteArray& route, const QByteArray& type, const QByteArray& cacheControl,
                QByteArray body) {
    HttpAnswer answer;
    answer.route = route;
    Header(answer, "Content-Type", type);
    Header(answer, "Cache-Control", cacheControl);
    answer.body = std::move(body);
    return answer;
}

// An unknown game letter yields an empty string rather than the letter's own text.
QString GameText(vek::GameLetter letter) {
    return letter.IsKnownGame() ? letter.Text() : QString();
}

QString SenderStateName(vek::RelaySenderState state) {
    return QString::fromLatin1(vek::SenderStateText(state));
}

// The relay's figures at one moment, shared by status.json and /metrics.
struct Snapshot {
    QString senderState;
    int senderStateNumber = 0;
    QString status;
    QString game;
    int frames = 0;
    uint64_t bytesStored = 0;
    bool frameStored = false;
    double secondsSinceLastFrame = 0;
    uint64_t demoId = 0;
    QDateTime demoStartedAt;
    double demoSeconds = 0;
    int viewers = 0;
    int liveViewers = 0;
    int ready = 0;
    int waiting = 0;
    int furthestBehind = 0;
    double uptimeSeconds = 0;
};

// The tick is read once, so every age below is measured from the same moment.
Snapshot TakeSnapshot(const vek::RelayEngine& engine, const RelayIo& io, const HttpFigures& figures,
                      const QDateTime& now) {
    Snapshot s;
    const uint32_t tick = io.TickCount();
    s.senderStateNumber = static_cast<int>(engine.SenderState());
    s.senderState = SenderStateName(engine.SenderState());
    s.status = engine.ServerStatusPanel();
    s.game = GameText(engine.GameLetter());
    s.frames = engine.Packets().Count();
    // Sums the Data size of each stored packet, so the total counts whatever each packet holds.
    for (int32_t i = 0; i < s.frames; ++i) s.bytesStored += engine.Packets().Items(i).Data.size();
    s.frameStored = engine.FrameStoredInDemo();
    // Computed even when no frame is stored. Consumers check frameStored before showing it.
    s.secondsSinceLastFrame = vek::TicksSince(tick, engine.LastFrameTick()) / 1000.0;
    // The demo the viewers are served (with a delay: the delayed one).
    s.demoId = engine.ServedDemoId();
    const uint32_t demoMs = vek::TicksSince(tick, engine.ServedDemoStartTick());
    s.demoSeconds = demoMs / 1000.0;
    // The start time is the wall-clock now minus the demo's age: with now at 10.000 s past a
    // minute and demoMs 2500, it is 7.500 s past that minute.
    s.demoStartedAt = now.addMSecs(-static_cast<qint64>(demoMs));
    s.viewers = io.ViewerConnectionCount();
    s.liveViewers = engine.LiveViewers().Count();
    // The distance is measured against the served (possibly delayed) frames, not the stored
    // packets.
    const int served = engine.ServedFrames().Count();
    for (int32_t i = 0; i < engine.Viewers().Count(); ++i) {
        const TUserInfo& viewer = engine.Viewers().Items(i);
        if (viewer.Ready) {
            ++s.ready;
        } else {
            ++s.waiting;
        }
        // Starts at 0, so a viewer at or past the end never makes it negative, and it stays 0 with
        // no viewers. For served 120 and positions 118 and 95, the result is 25.
        s.furthestBehind = std::max(s.furthestBehind, served - viewer.Position);
    }
    // Uptime uses wall-clock time from figures.startedAt, not the tick counter.
    s.uptimeSeconds = figures.startedAt.msecsTo(now) / 1000.0;
    return s;
}

// base prefixes the entry link, so under a stream prefix it points into that stream. For base
// "/streams/cup", demo 7 and frame 40, the link is "/streams/cup/stream/7/entry/40".
QByteArray StreamJson(const vek::RelayEngine& engine, const QString& base) {
    QJsonObject stream;
    stream.insert(QStringLiteral("demo"), static_cast<qint64>(engine.ServedDemoId()));
    stream.insert(QStringLiteral("game"), GameText(engine.GameLetter()));
    stream.insert(QStringLiteral("frames"), engine.ServedFrames().Count());
    // The newest entry point: a follower that starts now takes its head,
    // then the frames after its frame.
    if (!engine.HttpEntries().empty()) {
        // back() is taken as the newest kept entry.
        const int frame = engine.HttpEntries().back().Frame;
        QJsonObject entry;
        entry.insert(QStringLiteral("frame"), frame);
        entry.insert(
            QStringLiteral("head"),
            base + QStringLiteral("/stream/%1/entry/%2").arg(engine.ServedDemoId()).arg(frame));
        stream.insert(QStringLiteral("entry"), entry);
    }
    return QJsonDocument(stream).toJson(QJsonDocument::Compact);
}

// The match the current demo shows, null when nothing readable is streamed.
QJsonValue MatchJson(const vek::demo::MatchState* match) {
    using vek::demo::MatchTeam;
    if (match == nullptr) return QJsonValue(QJsonValue::Null);
    // Maps an optional-like value to its contents, or to JSON null when it is empty.
    auto orNull = [](const auto& value) { return value ? QJsonValue(*value) : QJsonValue(); };
    QJsonObject limits;
    // A limit of zero or less is left out, so "limits" may be an empty object.
    if (match->TimeLimitSeconds > 0)
        limits.insert(QStringLiteral("time_s"), match->TimeLimitSeconds);
    if (match->FragLimit > 0) limits.insert(QStringLiteral("frags"), match->FragLimit);
    if (match->CaptureLimit > 0) limits.insert(QStringLiteral("captures"), match->CaptureLimit);
    QJsonArray scores;
    for (const vek::demo::MatchScore& score : match->Scores) {
        QJsonObject entry;
        // A free-for-all score is identified by its place, a team score by the team's name.
        if (score.Team == MatchTeam::Free) {
            entry.insert(QStringLiteral("place"), score.Place);
        } else {
            entry.insert(QStringLiteral("team"), vek::demo::MatchTeamName(score.Team));
        }
        entry.insert(QStringLiteral("score"), score.Score);
        scores.append(entry);
    }
    QJsonArray players;
    for (const vek::demo::MatchPlayer& player : match->Players) {
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), player.Name);
        entry.insert(QStringLiteral("plain"), player.Plain);
        entry.insert(QStringLiteral("team"), vek::demo::MatchTeamName(player.Team));
        entry.insert(QStringLiteral("bot"), player.Bot);
        entry.insert(QStringLiteral("score"), orNull(player.Score));
        entry.insert(QStringLiteral("recording"), player.Recording);
        players.append(entry);
    }
    QJsonObject json;
    json.insert(QStringLiteral("map"), match->Map);
    json.insert(QStringLiteral("title"), match->Title);
    json.insert(QStringLiteral("game_type"),
                match->GameType.isEmpty() ? QJsonValue() : QJsonValue(match->GameType));
    json.insert(QStringLiteral("teams"), match->TeamGame);
    json.insert(QStringLiteral("time_s"), orNull(match->TimeSeconds));
    json.insert(QStringLiteral("limits"), limits);
    json.insert(QStringLiteral("warmup"), match->Warmup);
    json.insert(QStringLiteral("intermission"), match->Intermission);
    json.insert(QStringLiteral("scores"), scores);
    json.insert(QStringLiteral("players"), players);
    return json;
}

QByteArray StatusJson(const HttpRequest& request, const vek::RelayEngine& engine, const RelayIo& io,
                      const HttpFigures& figures, const QDateTime& now) {
    const Snapshot s = TakeSnapshot(engine, io, figures, now);
    QJsonObject sender;
    sender.insert(QStringLiteral("state"), s.senderState);
    sender.insert(QStringLiteral("status"), s.status);
    sender.insert(QStringLiteral("game"), s.game);
    sender.insert(QStringLiteral("frames"), s.frames);
    sender.insert(QStringLiteral("bytes"), static_cast<qint64>(s.bytesStored));
    // Null when no frame is stored in the demo, instead of an age measured from an unrelated tick.
    sender.insert(QStringLiteral("secondsSinceLastFrame"),
                  s.frameStored ? QJsonValue(s.secondsSinceLastFrame) : QJsonValue());

    QJsonObject demo;
    demo.insert(QStringLiteral("id"), static_cast<qint64>(s.demoId));
    demo.insert(QStringLiteral("started"), s.demoStartedAt.toString(Qt::ISODateWithMs));
    demo.insert(QStringLiteral("seconds"), s.demoSeconds);

    QJsonObject viewers;
    viewers.insert(QStringLiteral("connected"), s.viewers);
    viewers.insert(QStringLiteral("ready"), s.ready);
    viewers.insert(QStringLiteral("waitingForK"), s.waiting);
    viewers.insert(QStringLiteral("furthestBehind"), s.furthestBehind);
    // The "live" key exists only with the live tier on. The page script tests it for undefined.
    if (engine.LiveTierOn()) viewers.insert(QStringLiteral("live"), s.liveViewers);
    // Addresses are listed only for requests from the relay's own machine, capped at
    // kMaxListedViewers. With 1200 viewers, 1000 are listed and notListed is 200.
    if (request.fromOwnMachine) {
        QJsonArray list;
        const int count = std::min<int>(engine.Viewers().Count(), kMaxListedViewers);
        for (int32_t i = 0; i < count; ++i) {
            const TUserInfo& viewer = engine.Viewers().Items(i);
            QJsonObject entry;
            entry.insert(QStringLiteral("address"), io.PeerAddress(viewer.Socket));
            entry.insert(QStringLiteral("position"), viewer.Position);
            entry.insert(QStringLiteral("ready"), viewer.Ready);
            list.append(entry);
        }
        viewers.insert(QStringLiteral("list"), list);
        viewers.insert(QStringLiteral("notListed"), engine.Viewers().Count() - count);
    }

    QJsonObject http;
    http.insert(QStringLiteral("requests"), static_cast<qint64>(figures.requestsServed));
    http.insert(QStringLiteral("connections"), figures.connectionsOpen);

    // The two arrays run in parallel, one entry per sample in figures.history order.
    // intervalSeconds is always written as 1, whatever the samples hold.
    QJsonArray chartViewers;
    QJsonArray chartBytes;
    for (const HttpHistorySample& sample : figures.history) {
        chartViewers.append(sample.viewers);
        chartBytes.append(static_cast<qint64>(sample.bytesPerSecond));
    }
    QJsonObject history;
    history.insert(QStringLiteral("intervalSeconds"), 1);
    history.insert(QStringLiteral("viewers"), chartViewers);
    history.insert(QStringLiteral("bytesPerSecond"), chartBytes);

    QJsonObject status;
    status.insert(QStringLiteral("sender"), sender);
    status.insert(QStringLiteral("demo"), demo);
    status.insert(QStringLiteral("viewers"), viewers);
    status.insert(QStringLiteral("http"), http);
    status.insert(QStringLiteral("uptimeSeconds"), s.uptimeSeconds);
    status.insert(QStringLiteral("history"), history);
    // Null when the engine has no readable match.
    status.insert(QStringLiteral("match"), MatchJson(engine.Match()));
    status.insert(QStringLiteral("delay_s"), engine.DelaySeconds());
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

// Prometheus text exposition format 0.0.4. Each series is written under its
// head whatever the order its samples come in, so that several streams'
// samples of one series stay together; with a stream label set, every sample
// carries it first.
class MetricsText {
public:
    // Gauge and Counter each write a head, then one sample with no labels of its own; the stream
    // label is still added when one is set.
    void Gauge(const char* name, const char* help, double value) {
        Head(name, help, "gauge");
        Sample(name, {}, value);
    }
    void Counter(const char* name, const char* help, uint64_t value) {
        Head(name, help, "counter");
        Sample(name, {}, static_cast<double>(value));
    }
    // Only the first Head for a name counts. Later calls, such as one from each stream, reuse the
    // family with its first help and type.
    void Head(const char* name, const char* help, const char* type) {
        if (Find(name) != nullptr) return;
        Family family;
        family.name = name;
        family.text += QByteArray("# HELP ") + name + ' ' + help + '\n';
        family.text += QByteArray("# TYPE ") + name + ' ' + type + '\n';
        families_.push_back(std::move(family));
    }
    // A sample whose name has no head yet is dropped. The stream label comes first, then the given
    // labels, joined by a comma: stream "cup" with state="Idle" writes
    // vek_sender_state{stream="cup",state="Idle"} 1.
    void Sample(const char* name, const QByteArray& labels, double value) {
        Family* family = Find(name);
        if (family == nullptr) return;
        QByteArray& text = family->text;
        text += name;
        QByteArray all = streamLabel_;
        if (!labels.isEmpty()) all += (all.isEmpty() ? QByteArray() : QByteArray(",")) + labels;
        if (!all.isEmpty()) text += '{' + all + '}';
        // Whole numbers as they are, others to the millisecond or finer.
        const bool whole = value == static_cast<double>(static_cast<int64_t>(value));
        text += ' ' +
                (whole ? QByteArray::number(static_cast<qint64>(value))
                       : QByteArray::number(value, 'g', 12)) +
                '\n';
    }
    // The stream the samples from now on are of; empty: none.
    void SetStream(const QString& name) {
        // Builds the label text once. Every later Sample prepends it, until the label is set
        // again.
        streamLabel_ = name.isEmpty() ? QByteArray() : "stream=\"" + name.toLatin1() + '"';
    }
    // Families come out in the order of their first Head. Within a family, samples appear in
    // arrival order, so all streams' samples of a series sit together.
    QByteArray Text() const {
        QByteArray text;
        for (const Family& family : families_) text += family.text;
        return text;
    }

private:
    struct Family {
        QByteArray name;
        QByteArray text;
    };
    // Linear search by name, returning a pointer into families_. A later push_back may invalidate
    // that pointer, so it is used only at once.
    Family* Find(const char* name) {
        for (Family& family : families_) {
            if (family.name == name) return &family;
        }
        return nullptr;
    }
    std::vector<Family> families_;
    QByteArray streamLabel_;
};

// One stream's series; with a stream label when m has one set.
void StreamMetrics(MetricsText& m, const vek::RelayEngine& engine, const RelayIo& io,
                   const HttpFigures& figures, const QDateTime& now) {
    const Snapshot s = TakeSnapshot(engine, io, figures, now);
    const vek::RelayCounters& c = engine.Counters();
    // One sample per listed state, 1 for the current state and 0 for the others. A state outside
    // the three listed ones gives all zeros.
    m.Head("vek_sender_state", "1 for the sender connection's current state.", "gauge");
    for (const vek::RelaySenderState state :
         {vek::RelaySenderState::Idle, vek::RelaySenderState::Authorising,
          vek::RelaySenderState::Streaming}) {
        m.Sample("vek_sender_state", "state=\"" + SenderStateName(state).toLatin1() + '"',
                 s.senderStateNumber == static_cast<int>(state) ? 1 : 0);
    }
    // The demo id is passed as a double. Sample writes it as an integer when it converts exactly.
    m.Gauge("vek_demo_id", "Identifier of the current demo.", static_cast<double>(s.demoId));
    m.Gauge("vek_demo_age_seconds", "Seconds since the current demo began.", s.demoSeconds);
    m.Gauge("vek_demo_frames", "Frames stored for the current demo.", s.frames);
    m.Gauge("vek_demo_bytes", "Bytes stored for the current demo, frame headers included.",
            static_cast<double>(s.bytesStored));
    // Without a stored frame, this series is left out rather than given a stale age.
    if (s.frameStored) {
        m.Gauge("vek_sender_last_frame_age_seconds",
                "Seconds since the sender's last frame of the current demo.",
                s.secondsSinceLastFrame);
    }
    if (const vek::demo::MatchState* match = engine.Match()) {
        m.Gauge("vek_match_players",
                "Players in the current demo's match (spectators not counted).",
                match->PlayingCount());
        if (match->TimeSeconds) {
            m.Gauge("vek_match_time_seconds", "Seconds since the current demo's level started.",
                    *match->TimeSeconds);
        }
        // Team scores are written only for team games, one sample labelled with each team's name.
        if (match->TeamGame) {
            m.Head("vek_match_team_score", "Score of each team in the current demo's match.",
                   "gauge");
            for (const vek::demo::MatchScore& score : match->Scores) {
                m.Sample("vek_match_team_score",
                         "team=\"" + vek::demo::MatchTeamName(score.Team).toLatin1() + '"',
                         score.Score);
            }
        }
    }
    m.Gauge("vek_delay_seconds",
            "Seconds of game time the viewer port and HTTP show the match behind the newest "
            "record.",
            engine.DelaySeconds());
    m.Gauge("vek_viewers", "Viewers connected on the viewer port.", s.viewers);
    // The tier series exists only with the live tier on. Its "viewer" sample repeats vek_viewers.
    if (engine.LiveTierOn()) {
        m.Head("vek_tier_viewers",
               "Viewers connected, by tier: the viewer port (delayed when a delay is set) and "
               "the live viewer port.",
               "gauge");
        m.Sample("vek_tier_viewers", "tier=\"viewer\"", s.viewers);
        m.Sample("vek_tier_viewers", "tier=\"live\"", s.liveViewers);
    }
    m.Gauge("vek_viewers_ready", "Viewers ready for their next frame.", s.ready);
    m.Gauge("vek_viewers_waiting", "Viewers sent a frame and not answered it yet.", s.waiting);
    m.Gauge("vek_viewers_furthest_behind_frames",
            "Stored frames the furthest viewer has still to receive.", s.furthestBehind);
    m.Counter("vek_frames_received_total", "Frames stored as new packets.", c.FramesReceived);
    m.Counter("vek_received_bytes_total", "Bytes of the frames stored as new packets.",
              c.BytesReceived);
    m.Counter("vek_frames_delivered_total", "Frames sent to viewers on the viewer port.",
              c.FramesDelivered);
    m.Counter("vek_delivered_bytes_total", "Bytes of the frames sent to viewers.",
              c.BytesDelivered);
    m.Counter("vek_viewer_connections_total", "Viewer connections accepted.", c.ViewerConnections);
}

// The relay's figures: the uptime, each stream's series (labelled with its
// name when streams are configured), the HTTP port's.
QByteArray Metrics(const std::vector<HttpStreamView>& streams, bool configured,
                   const HttpFigures& figures, const QDateTime& now) {
    MetricsText m;
    // Written before any stream label is set, so uptime is never labelled.
    m.Gauge("vek_uptime_seconds", "Seconds since the relay started.",
            figures.startedAt.msecsTo(now) / 1000.0);
    for (const HttpStreamView& stream : streams) {
        // Unconfigured, the label stays empty, so the single stream's series carry no stream
        // label.
        m.SetStream(configured ? stream.name : QString());
        StreamMetrics(m, *stream.engine, *stream.io, figures, now);
    }
    // The label is cleared so that the relay-wide HTTP series below carry no stream label.
    m.SetStream(QString());
    m.Head("vek_http_requests_total", "HTTP requests answered, by route and status code.",
           "counter");
    // One sample per route and code pair: ("frame", 304) with a count of 12 writes
    // vek_http_requests_total{route="frame",code="304"} 12.
    for (const auto& [key, count] : figures.answers) {
        m.Sample("vek_http_requests_total",
                 "route=\"" + key.first + "\",code=\"" + QByteArray::number(key.second) + '"',
                 static_cast<double>(count));
    }
    m.Counter("vek_http_response_bytes_total", "Bytes of HTTP answers, heads included.",
              figures.responseBytes);
    m.Counter("vek_http_connections_total", "HTTP connections accepted.",
              figures.connectionsAccepted);
    m.Gauge("vek_http_connections", "HTTP connections open.", figures.connectionsOpen);
    return m.Text();
}

// "/stream/ID/NNN": ID decimal digits, NNN exactly three; or
// "/stream/ID/entry/K", K one to three digits (entry set).
bool ParseFramePath(const QString& path, uint64_t& demoId, int& number, bool& entry) {
    // "/stream/7/004" gives id 7, number 4 and entry false. "/stream/7/entry/40" gives number 40
    // and entry true.
    static const QString prefix = QStringLiteral("/stream/");
    static const QString entryPart = QStringLiteral("entry/");
    if (!path.startsWith(prefix)) return false;
    const QStringView rest = QStringView(path).mid(prefix.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    // Rejects an empty id, and an id longer than 20 characters, the digit count of the largest
    // uint64. A 20-digit value above that maximum still fails in toULongLong.
    if (slash <= 0 || slash > 20) return false;
    const QStringView id = rest.left(slash);
    QStringView nnn = rest.mid(slash + 1);
    // entry is written before the rest is validated, so it can change even when the function
    // returns false.
    entry = nnn.startsWith(entryPart);
    if (entry) {
        nnn = nnn.mid(entryPart.size());
        if (nnn.isEmpty() || nnn.size() > 3) return false;
    } else if (nnn.size() != 3) {
        return false;
    }
    // Only ASCII digits pass, so the conversions below see nothing but digits.
    for (const QStringView part : {id, nnn}) {
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        }
    }
    bool ok = false;
    demoId = id.toULongLong(&ok);
    if (!ok) return false;
    // At most three digits, so this conversion cannot fail. Leading zeros are accepted: "007"
    // gives 7.
    number = nnn.toInt();
    return true;
}

// An entry frame's tag counts its number past the packets' numbers.
constexpr int kEntryTagOffset = 1000;

HttpAnswer Frame(const HttpRequest& request, const vek::RelayEngine& engine, uint64_t demoId,
                 int number, bool entry) {
    // With a delay, the delayed view's demo and frames: nothing newer.
    if (demoId < engine.ServedDemoId()) return Plain(410, "frame", kImmutable);
    if (demoId > engine.ServedDemoId()) return Plain(404, "frame", kOneSecond);
    QByteArray frame;
    int tagNumber = number;
    if (entry) {
        // Only the newest few entries are kept; an older one is gone.
        for (const vek::RelayEngine::EntryFrame& kept : engine.HttpEntries()) {
            if (kept.Frame == number) frame = kept.Bytes;
        }
        if (frame.isEmpty()) return Plain(404, "frame", kOneSecond);
        tagNumber = kEntryTagOffset + number;
    } else {
        // Numbers run from 000 to 999. A frame not served yet gets a briefly cached 404, since it
        // may appear soon.
        if (number >= engine.ServedFrames().Count()) return Plain(404, "frame", kOneSecond);
        frame = engine.ServedFrames().Items(number).Data;
    }
    const QByteArray tag = FrameEntityTag(demoId, tagNumber, frame);
    HttpAnswer answer;
    answer.route = "frame";
    Header(answer, "Cache-Control", kImmutable);
    Header(answer, "ETag", tag);
    // If-None-Match is read as a comma list, each candidate trimmed. A candidate equal to the tag,
    // or "*", gives a 304 that keeps Cache-Control and ETag but has no body and no content type. A
    // weak tag such as W/"..." does not equal the tag, so it does not match.
    if (!request.ifNoneMatch.isEmpty()) {
        for (const QByteArray& candidate : request.ifNoneMatch.split(',')) {
            const QByteArray trimmed = candidate.trimmed();
            if (trimmed == tag || trimmed == "*") {
                answer.status = 304;
                return answer;
            }
        }
    }
    // Prepended so that Content-Type is first, ahead of Cache-Control and ETag. Only a full answer
    // gets it.
    answer.headers.prepend(
        QPair<QByteArray, QByteArray>("Content-Type", "application/octet-stream"));
    answer.body = frame;  // shared with the store, not copied
    return answer;
}

// Authorising and every other state except Streaming are reported as "idle". http_path is built
// from the stream's name.
QByteArray StreamsJson(const std::vector<HttpStreamView>& streams) {
    QJsonArray list;
    for (const HttpStreamView& stream : streams) {
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), stream.name);
        entry.insert(QStringLiteral("game"), GameText(stream.engine->GameLetter()));
        entry.insert(QStringLiteral("state"),
                     stream.engine->SenderState() == vek::RelaySenderState::Streaming
                         ? QStringLiteral("streaming")
                         : QStringLiteral("idle"));
        entry.insert(QStringLiteral("viewers"), stream.io->ViewerConnectionCount());
        entry.insert(QStringLiteral("match"), MatchJson(stream.engine->Match()));
        entry.insert(QStringLiteral("viewer_port"), stream.viewerPort);
        entry.insert(QStringLiteral("http_path"), QStringLiteral("/streams/%1/").arg(stream.name));
        list.append(entry);
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// The status page; with a delay or a live viewer port it says so, and counts
// each port's viewers on a line of its own.
QByteArray StatusPage(const QByteArray& page, const vek::RelayEngine& engine, const RelayIo& io) {
    // With neither a delay nor a live tier, the stored page is returned unchanged. Each replace
    // below needs its exact markup in the page; when the markup is missing, the page stays as it
    // was.
    if (engine.DelaySeconds() == 0 && !engine.LiveTierOn()) return page;
    QByteArray shown = page;
    if (engine.DelaySeconds() > 0) {
        shown.replace("<h1>VekRelay</h1>\n", "<h1>VekRelay</h1>\n<p id=\"delay\"><b>" +
                                                 DelayText(engine.DelaySeconds()).toUtf8() +
                                                 "</b></p>\n");
    }
    if (engine.LiveTierOn()) {
        // The counts are filled in when the page is served. The script added below then refreshes
        // the live count once a second from status.json.
        shown.replace("<tr><td>Connected</td><td id=\"viewers-connected\">-</td></tr>",
                      "<tr><td>Viewer port</td><td id=\"viewers-connected\">" +
                          QByteArray::number(io.ViewerConnectionCount()) +
                          "</td></tr>\n  <tr><td>Live viewer port</td><td id=\"viewers-live\">" +
                          QByteArray::number(engine.LiveViewers().Count()) + "</td></tr>");
        shown.replace("</body>",
                      "<script>\n"
                      "setInterval(function () {\n"
                      "  fetch(\"status.json\", { cache: \"no-store\" })\n"
                      "    .then(function (r) { return r.json(); })\n"
                      "    .then(function (s) {\n"
                      "      const live = document.getElementById(\"viewers-live\");\n"
                      "      if (live && s.viewers.live !== undefined) live.textContent = "
                      "String(s.viewers.live);\n"
                      "    })\n"
                      "    .catch(function () {});\n"
                      "}, 1000);\n"
                      "</script>\n</body>");
    }
    return shown;
}

}  // namespace

// For example, 30 gives "Delayed by 30 s".
QString DelayText(int32_t seconds) {
    return QStringLiteral("Delayed by %1 s").arg(seconds);
}

// The route is chosen before the method is checked, so a 405 still carries its route. An unknown
// path gets a 404 whatever its method.
HttpAnswer AnswerHttpRequest(const HttpRequest& request, const vek::RelayEngine& engine,
                             const RelayIo& io, const HttpFigures& figures, const QDateTime& now) {
    QByteArray route;
    uint64_t demoId = 0;
    int number = 0;
    bool entry = false;
    const bool framePath = ParseFramePath(request.path, demoId, number, entry);
    if (framePath) {
        route = "frame";
    } else if (request.path == QLatin1String("/stream.json")) {
        route = "stream.json";
    } else if (request.path == QLatin1String("/status.json")) {
        route = "status.json";
    } else if (request.path == QLatin1String("/metrics")) {
        route = "metrics";
    } else if (request.path == QLatin1String("/")) {
        route = "page";
    } else {
        return Plain(404, "other", kNoStore);
    }
    if (request.method != "GET" && request.method != "HEAD") {
        HttpAnswer answer = Plain(405, route, kNoStore);
        Header(answer, "Allow", "GET, HEAD");
        return answer;
    }

    if (framePath) return Frame(request, engine, demoId, number, entry);
    if (route == "stream.json")
        return Body(route, kJson, kOneSecond, StreamJson(engine, request.base));
    if (route == "status.json") {
        // An answer that lists addresses is for the asker alone.
        return Body(route, kJson, request.fromOwnMachine ? kNoStore : kOneSecond,
                    StatusJson(request, engine, io, figures, now));
    }
    // Metrics for this one stream, unlabelled, because configured is false.
    if (route == "metrics") {
        return Body(route, "text/plain; version=0.0.4; charset=utf-8", kNoStore,
                    Metrics({HttpStreamView{QString(), &engine, &io, 0}}, false, figures, now));
    }
    // The HTML page may be cached for 60 seconds.
    return Body(route, "text/html; charset=utf-8", "max-age=60",
                StatusPage(figures.statusPage, engine, io));
}

HttpAnswer AnswerRelayRequest(const HttpRequest& request,
                              const std::vector<HttpStreamView>& streams, bool configured,
                              const HttpFigures& figures, const QDateTime& now) {
    static const QString streamsPrefix = QStringLiteral("/streams/");
    const bool readMethod = request.method == "GET" || request.method == "HEAD";
    if (request.path == QLatin1String("/streams.json")) {
        if (!readMethod) {
            HttpAnswer answer = Plain(405, "streams.json", kNoStore);
            Header(answer, "Allow", "GET, HEAD");
            return answer;
        }
        return Body("streams.json", kJson, "no-cache", StreamsJson(streams));
    }
    if (request.path.startsWith(streamsPrefix)) {
        const QString rest = request.path.mid(streamsPrefix.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        // The name runs up to the next slash: "/streams/cup/status.json" gives the name "cup". If
        // several streams share a name, the last one wins.
        const QString name = slash < 0 ? rest : rest.left(slash);
        const HttpStreamView* stream = nullptr;
        for (const HttpStreamView& candidate : streams) {
            if (candidate.name == name) stream = &candidate;
        }
        if (stream == nullptr) return Plain(404, "other", kNoStore);
        // "/streams/cup" is redirected to "/streams/cup/".
        if (slash < 0) {
            // The page fetches its data relative to its own address, which
            // must end with the slash.
            HttpAnswer answer = Plain(301, "other", kNoStore);
            Header(answer, "Location", (request.path + QLatin1Char('/')).toUtf8());
            return answer;
        }
        // The inner path keeps its leading slash: "/streams/cup/" becomes "/", the stream's page,
        // and base becomes "/streams/cup".
        HttpRequest inner = request;
        inner.path = rest.mid(slash);
        inner.base = streamsPrefix + name;
        // The relay-wide figures are the root's alone.
        if (inner.path == QLatin1String("/metrics")) return Plain(404, "other", kNoStore);
        return AnswerHttpRequest(inner, *stream->engine, *stream->io, figures, now);
    }
    // Without configured streams, every other path goes to the first stream as if it were the only
    // one.
    if (!configured) {
        return AnswerHttpRequest(request, *streams.front().engine, *streams.front().io, figures,
                                 now);
    }
    if (request.path == QLatin1String("/metrics")) {
        if (!readMethod) {
            HttpAnswer answer = Plain(405, "metrics", kNoStore);
            Header(answer, "Allow", "GET, HEAD");
            return answer;
        }
        return Body("metrics", "text/plain; version=0.0.4; charset=utf-8", kNoStore,
                    Metrics(streams, true, figures, now));
    }
    // A stream named "main" also answers every root path not handled above.
    for (const HttpStreamView& stream : streams) {
        if (stream.name == QLatin1String("main")) {
            return AnswerHttpRequest(request, *stream.engine, *stream.io, figures, now);
        }
    }
    // No stream "main": the root holds the page alone.
    if (request.path == QLatin1String("/")) {
        if (!readMethod) {
            HttpAnswer answer = Plain(405, "page", kNoStore);
            Header(answer, "Allow", "GET, HEAD");
            return answer;
        }
        return Body("page", "text/html; charset=utf-8", "max-age=60", figures.statusPage);
    }
    return Plain(404, "other", kNoStore);
}

// Used for errors outside routing: 431 yields the body "431 Request Header Fields Too Large\n",
// with no-store.
HttpAnswer HttpErrorAnswer(int status) {
    return Plain(status, "other", kNoStore);
}

QByteArray HttpResponseBytes(const HttpAnswer& answer, bool headOnly, bool closeAfter,
                             const QDateTime& now) {
    QByteArray bytes;
    // 256 bytes are reserved for the head. Body space is added only when the body will be written.
    bytes.reserve(256 + (headOnly ? 0 : answer.body.size()));
    bytes += "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + ReasonPhrase(answer.status) +
             "\r\n";
    bytes += "Date: " +
             QLocale::c()
                 .toString(now.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                 .toLatin1() +
             "\r\n";
    bytes += "Server: VekRelay\r\n";
    for (const auto& [name, value] : answer.headers) bytes += name + ": " + value + "\r\n";
    // A 304 carries no body and no length of its own.
    if (answer.status != 304) {
        // A HEAD answer still states the length of the body it leaves out, since headOnly only
        // suppresses the body itself.
        bytes += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    }
    if (closeAfter) bytes += "Connection: close\r\n";
    bytes += "\r\n";
    // The body is appended only for a non-HEAD request and a status other than 304.
    if (!headOnly && answer.status != 304) bytes += answer.body;
    return bytes;
}

// The tag is "ID-NNN-CRC" in quotes: the number is padded to at least three digits, and the zlib
// CRC-32 of the bytes is written as eight lowercase hex digits. Demo 7, number 5 and CRC 0x1a2b
// give "7-005-00001a2b", while entry 40 gives "7-1040-...".
QByteArray FrameEntityTag(uint64_t demoId, int number, const QByteArray& frame) {
    const uLong sum = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(frame.constData()),
                            static_cast<uInt>(frame.size()));
    return '"' + QByteArray::number(static_cast<qulonglong>(demoId)) + '-' +
           QByteArray::number(number).rightJustified(3, '0') + '-' +
           QByteArray::number(static_cast<qulonglong>(sum), 16).rightJustified(8, '0') + '"';
}
