/*
 * Tests the HTTP routes by calling AnswerHttpRequest and AnswerRelayRequest directly with
 * hand-built requests, against the relay engine and IO of the RelayEngineTest fixture. The
 * server's counters come from figures_ and the time from now_, both set by the test, so every body
 * and header can be predicted exactly. StreamDemo drives the engine the way a sender does:
 * settings, then login, then compressed frames one tick second apart. Get, Json and MetricValues
 * read the answers back. The tests cover each route's status, cache headers and entity tags,
 * allowed methods, the figures in status.json and the metrics, the match read from real and built
 * recordings, the raw response bytes, and the multi-stream wrapper.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "engine_fixture.h"
#include "relay/relay_http_routes.h"
#include "relay/relay_http_server.h"
#include "stream_core/zpacket.h"
#include "tests/demo/demo_files.h"
#include "tests/support/toy_demo.h"

// The HTTP routes against a relay engine on a fake world: what each route
// answers, and that nothing it answers depends on anything but the relay's state.
namespace {

// Adds the HTTP side to the engine fixture: figures_ holds what the HTTP server would count, and
// now_ is a fixed UTC instant, so Date headers, start times and uptime come out exact.
class HttpRoutesTest : public RelayEngineTest {
protected:
    // The HTTP port serves the page from the program's resources.
    void SetUp() override { figures_.statusPage = StatusPageHtml(); }
    // Every call passes the fixture's current engine, IO, figures and time, so a test may change
    // any of them between calls. own sets fromOwnMachine, which controls whether viewer addresses
    // appear; ifNoneMatch is sent as the raw header value.
    HttpAnswer Get(const QString& path, const QByteArray& method = "GET", bool own = false,
                   const QByteArray& ifNoneMatch = {}) {
        HttpRequest request;
        request.method = method;
        request.path = path;
        request.fromOwnMachine = own;
        request.ifNoneMatch = ifNoneMatch;
        return AnswerHttpRequest(request, engine_, io_, figures_, now_);
    }
    // The name must match exactly, case included, and the first match wins. A missing header
    // returns an empty array, so comparing it with an expected value fails rather than throws.
    static QByteArray HeaderOf(const HttpAnswer& answer, const QByteArray& name) {
        for (const auto& [key, value] : answer.headers) {
            if (key == name) return value;
        }
        return {};
    }
    QJsonObject Json(const QString& path, bool own = false) {
        const HttpAnswer answer = Get(path, "GET", own);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(HeaderOf(answer, "Content-Type"), "application/json");
        return QJsonDocument::fromJson(answer.body).object();
    }
    // Starts the relay for a game, accepts a sender and uploads a demo file
    // in pieces, each compressed into a frame as the camera does.
    ConnectionId StreamDemo(const QByteArray& demo, char game = '3',
                            RelayJoin join = RelayJoin::Live, qsizetype piece = 16000) {
        // Game '2' selects the Quake 2 server setting, and any other character selects Quake 3.
        RelaySettings settings = DefaultRelaySettings();
        settings.QuakeServer =
            game == '2' ? RelaySettings::kQuake2Server : RelaySettings::kQuake3Server;
        settings.Join = join;
        engine_.OfferHttpEntries();  // as the listening HTTP port does
        Start(settings);
        const ConnectionId sender = ConnectSender();
        engine_.OnSenderBytes(sender, "halvik");
        // Login is answered with OK followed by the game character.
        EXPECT_EQ(io_.TakeSent(sender), QByteArray("OK") + game);
        // Each piece advances the tick count by 1000 ms before it is sent. For example, a
        // 40000-byte demo in 16000-byte pieces becomes frames 0, 1 and 2 holding 16000, 16000 and
        // 8000 bytes.
        for (qsizetype at = 0, n = 0; at < demo.size(); at += piece, ++n) {
            io_.now += 1000;
            engine_.OnSenderBytes(sender,
                                  Frame(int(n), vek::CompressPiece(demo.mid(at, piece)), game));
            EXPECT_EQ(io_.TakeSent(sender), "ACK");
        }
        return sender;
    }
    // The metrics' samples by name and labels.
    QMap<QString, double> MetricValues() {
        // The key is everything before the first space, labels included. For example, vek_x{a="b"}
        // 3 is stored under vek_x{a="b"} with the value 3. Blank lines and # lines are skipped.
        QMap<QString, double> values;
        for (const QString& line : QString::fromUtf8(Get("/metrics").body).split('\n')) {
            if (line.isEmpty() || line.startsWith('#')) continue;
            values[line.section(' ', 0, 0)] = line.section(' ', 1).toDouble();
        }
        return values;
    }
    QString FramePath(uint64_t demo, int number) {
        // The number is padded to three digits, so demo 7 frame 5 gives /stream/7/005; numbers
        // above 999 keep all their digits.
        return QStringLiteral("/stream/%1/%2").arg(demo).arg(number, 3, 10, QLatin1Char('0'));
    }

    HttpFigures figures_;
    QDateTime now_ = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
};

TEST_F(HttpRoutesTest, StreamJsonNamesTheDemoTheGameAndTheFrames) {
    Start();
    const ConnectionId sender = AcceptedSender();
    Upload(sender, 4);
    const QJsonObject stream = Json("/stream.json");
    EXPECT_EQ(stream.value("demo").toInteger(), static_cast<qint64>(engine_.DemoId()));
    EXPECT_EQ(stream.value("game").toString(), "3");
    EXPECT_EQ(stream.value("frames").toInt(), 4);
    // Exactly three members: this relay was not told to offer entries, so stream.json has no entry
    // member.
    EXPECT_EQ(stream.size(), 3);
    // The stream description changes with every frame, so caches may keep it for only one second.
    EXPECT_EQ(HeaderOf(Get("/stream.json"), "Cache-Control"), "max-age=1");
}

TEST_F(HttpRoutesTest, StreamJsonOffersTheNewestEntryAndItsHeadIsAnImmutableFrame) {
    // The toy tracker lets the engine follow the toy records and pick entry frames; these are then
    // offered over HTTP because OfferHttpEntries was called.
    engine_.SetTrackerFactory(&ToyDemoTracker::Make);
    engine_.OfferHttpEntries();
    Start();
    const ConnectionId sender = AcceptedSender();
    for (int n = 0; n < 5; ++n) {
        io_.now += 1000;
        engine_.OnSenderBytes(sender,
                              Frame(n, vek::CompressPiece(ToyDemoTracker::ToyRecord(n) +
                                                          ToyDemoTracker::ToyRecord(n + 1))));
        io_.TakeSent(sender);
    }
    ASSERT_FALSE(engine_.HttpEntries().empty());
    const vek::RelayEngine::EntryFrame& newest = engine_.HttpEntries().back();
    const QJsonObject entry = Json("/stream.json").value("entry").toObject();
    EXPECT_EQ(entry.value("frame").toInt(), newest.Frame);
    const QString head =
        QStringLiteral("/stream/%1/entry/%2").arg(engine_.DemoId()).arg(newest.Frame);
    EXPECT_EQ(entry.value("head").toString(), head);

    const HttpAnswer answer = Get(head);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, newest.Bytes);
    EXPECT_EQ(HeaderOf(answer, "Cache-Control"), "public, max-age=31536000, immutable");
    // Asking again with the entry's own tag gets 304.
    EXPECT_EQ(Get(head, "GET", false, HeaderOf(answer, "ETag")).status, 304);
    // Its tag is not that of packet 000.
    EXPECT_NE(HeaderOf(answer, "ETag"), HeaderOf(Get(FramePath(engine_.DemoId(), 0)), "ETag"));

    struct Case {
        QString path;
        int status;
    };
    // A frame number past the newest entry, an empty number, a number that is not an entry and a
    // non-numeric number are not found; the previous demo's identifier is gone, 410.
    const Case cases[] = {
        {QStringLiteral("/stream/%1/entry/%2").arg(engine_.DemoId()).arg(newest.Frame + 1), 404},
        {QStringLiteral("/stream/%1/entry/%2").arg(engine_.DemoId() - 1).arg(newest.Frame), 410},
        {QStringLiteral("/stream/%1/entry/").arg(engine_.DemoId()), 404},
        {QStringLiteral("/stream/%1/entry/1234").arg(engine_.DemoId()), 404},
        {QStringLiteral("/stream/%1/entry/x").arg(engine_.DemoId()), 404},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Get(c.path).status, c.status) << c.path.toStdString();
    }
}

TEST_F(HttpRoutesTest, StreamJsonHasNoEntryWhenTheDemoIsNotFollowed) {
    RelaySettings settings = DefaultRelaySettings();
    settings.Join = RelayJoin::Start;
    // With Join set to Start, the tracker is present but no entry is offered.
    engine_.SetTrackerFactory(&ToyDemoTracker::Make);
    Start(settings);
    const ConnectionId sender = AcceptedSender();
    for (int n = 0; n < 3; ++n) {
        engine_.OnSenderBytes(sender, Frame(n, vek::CompressPiece(ToyDemoTracker::ToyRecord(n))));
    }
    EXPECT_FALSE(Json("/stream.json").contains("entry"));
}

TEST_F(HttpRoutesTest, EveryNewDemoGetsAnIdentifierNotUsedBefore) {
    Start();
    // The demo identifier before any sender is the first one seen.
    QList<qint64> seen{Json("/stream.json").value("demo").toInteger()};
    auto expectNew = [&](const char* what) {
        const qint64 id = Json("/stream.json").value("demo").toInteger();
        EXPECT_FALSE(seen.contains(id)) << what;
        seen.append(id);
    };
    // An accepted sender begins a demo.
    ConnectionId sender = AcceptedSender();
    expectNew("accepted sender");
    Upload(sender, 2);
    // A refused one does not.
    const ConnectionId refused = ConnectSender("10.0.0.9");
    engine_.OnSenderBytes(refused, "wrong!");
    EXPECT_EQ(Json("/stream.json").value("demo").toInteger(), seen.last());
    DisconnectSender(sender);
    sender = AcceptedSender("10.0.0.6");
    expectNew("second accepted sender");
    Upload(sender, 1);
    DisconnectSender(sender);
    // The idle expiry empties the store: a new demo.
    const ConnectionId viewer = ConnectViewer();
    DisconnectViewer(viewer);
    io_.now += vek::RelayEngine::kIdleExpiryMs + 1;
    Pass();
    ASSERT_EQ(engine_.Packets().Count(), 0);
    expectNew("idle expiry");
    EXPECT_EQ(Json("/stream.json").value("frames").toInt(), 0);
}

TEST_F(HttpRoutesTest, FramesAreTheExactTcpBytesImmutableWithAStrongTag) {
    Start();
    const ConnectionId sender = AcceptedSender();
    const QList<QByteArray> frames = Upload(sender, 3);
    const uint64_t demo = engine_.DemoId();
    for (int n = 0; n < frames.size(); ++n) {
        const HttpAnswer answer = Get(FramePath(demo, n));
        ASSERT_EQ(answer.status, 200) << n;
        EXPECT_EQ(answer.body, frames[n]) << n;
        EXPECT_EQ(HeaderOf(answer, "Cache-Control"), "public, max-age=31536000, immutable");
        EXPECT_EQ(HeaderOf(answer, "Content-Type"), "application/octet-stream");
        const QByteArray tag = HeaderOf(answer, "ETag");
        // The tag is quoted with no W/ prefix, which makes it strong.
        EXPECT_TRUE(tag.startsWith('"') && tag.endsWith('"')) << tag.toStdString();  // strong
        EXPECT_EQ(tag, FrameEntityTag(demo, n, frames[n]));
    }
    // Changing the frame number, the demo or the bytes alone each changes the tag.
    EXPECT_NE(FrameEntityTag(demo, 0, frames[0]), FrameEntityTag(demo, 1, frames[0]));
    EXPECT_NE(FrameEntityTag(demo, 0, frames[0]), FrameEntityTag(demo + 1, 0, frames[0]));
    EXPECT_NE(FrameEntityTag(demo, 0, frames[0]), FrameEntityTag(demo, 0, frames[1]));

    // A cache asking again with the tag it holds, or with "*" (any stored
    // frame matches it).
    const QByteArray tag = FrameEntityTag(demo, 1, frames[1]);
    struct Case {
        QByteArray ifNoneMatch;
        int status;
    };
    // A list holding the frame's tag anywhere matches, and so does *; an unrelated tag does not.
    // The ETag is sent either way, and a 304 has an empty body.
    const Case cases[] = {
        {"\"x\", " + tag, 304},
        {tag, 304},
        {"*", 304},
        {"\"other\"", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ifNoneMatch.toStdString());
        const HttpAnswer again = Get(FramePath(demo, 1), "GET", false, c.ifNoneMatch);
        EXPECT_EQ(again.status, c.status);
        EXPECT_EQ(again.body.isEmpty(), c.status == 304);
        EXPECT_EQ(HeaderOf(again, "ETag"), tag);
    }
}

TEST_F(HttpRoutesTest, FramesNotStoredYetAndFramesOfEarlierDemos) {
    Start();
    ConnectionId sender = AcceptedSender();
    Upload(sender, 2);
    const uint64_t first = engine_.DemoId();

    struct Case {
        QString path;
        int status;
        QByteArray cacheControl;
    };
    // Frames that may still come are not found but are cached for only one second, so a cache asks
    // again soon.
    const Case notYet[] = {
        {FramePath(first, 2), 404, "max-age=1"},  // the next frame
        {FramePath(first, 999), 404, "max-age=1"},
        {FramePath(first + 1, 0), 404, "max-age=1"},  // a demo still to come
    };
    for (const Case& c : notYet) {
        const HttpAnswer answer = Get(c.path);
        EXPECT_EQ(answer.status, c.status) << c.path.toStdString();
        EXPECT_EQ(HeaderOf(answer, "Cache-Control"), c.cacheControl) << c.path.toStdString();
    }

    DisconnectSender(sender);
    sender = AcceptedSender("10.0.0.7");
    Upload(sender, 1);
    // Frame 000 exists again, but only under the new demo's identifier.
    EXPECT_EQ(Get(FramePath(first, 0)).status, 410);
    EXPECT_EQ(Get(FramePath(first, 5)).status, 410);
    EXPECT_EQ(Get(FramePath(engine_.DemoId(), 0)).status, 200);
}

TEST_F(HttpRoutesTest, OnlyGetAndHeadOnTheFixedRoutes) {
    Start();
    const ConnectionId sender = AcceptedSender();
    Upload(sender, 1);
    const QString frame = FramePath(engine_.DemoId(), 0);
    for (const QString& path :
         {QStringLiteral("/"), QStringLiteral("/stream.json"), QStringLiteral("/status.json"),
          QStringLiteral("/metrics"), frame}) {
        // Each fixed route and the frame route answer both GET and HEAD with 200.
        EXPECT_EQ(Get(path, "GET").status, 200) << path.toStdString();
        EXPECT_EQ(Get(path, "HEAD").status, 200) << path.toStdString();
        for (const QByteArray method : {"POST", "PUT", "DELETE", "OPTIONS", "UNKNOWN"}) {
            const HttpAnswer answer = Get(path, method);
            // Every other method, even one HTTP does not define, gets 405 with the allowed methods
            // named.
            EXPECT_EQ(answer.status, 405) << path.toStdString() << ' ' << method.toStdString();
            EXPECT_EQ(HeaderOf(answer, "Allow"), "GET, HEAD");
        }
    }
    // Among these are paths with a wrong digit count, non-digits, a negative number, a trailing
    // slash, different case and a doubled slash. The last one has a 21-digit identifier, which is
    // above the largest 64-bit unsigned value.
    const QString unknown[] = {"/index.html",
                               "/stream",
                               "/stream/",
                               "/stream.json/",
                               "/stream/1/00",
                               "/stream/1/0000",
                               "/stream/x/000",
                               "/stream/1/00a",
                               "/stream/-1/000",
                               "/stream/1/000/",
                               "/Status.json",
                               "//metrics",
                               "/stream/123456789012345678901/000"};
    for (const QString& path : unknown) {
        EXPECT_EQ(Get(path).status, 404) << path.toStdString();
        // An unknown path is 404 for POST too, so the path is judged before the method.
        EXPECT_EQ(Get(path, "POST").status, 404) << path.toStdString();
    }
    // Asking changes nothing.
    EXPECT_EQ(engine_.Packets().Count(), 1);
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Streaming);
}

TEST_F(HttpRoutesTest, StatusTellsSenderDemoViewersAndHttpFigures) {
    Start();
    // The tick count is set before the sender is accepted, so all the ages below are measured from
    // this value.
    io_.now = 100000;
    const ConnectionId sender = AcceptedSender();
    const QList<QByteArray> frames = Upload(sender, 5);
    const ConnectionId ahead = ConnectViewer("192.168.1.20");
    const ConnectionId behind = ConnectViewer("192.168.1.21");
    // Each Pass sends the ready viewers a frame, and K lets the first viewer take the next one, so
    // after three rounds it is three frames ahead of the other.
    for (int n = 0; n < 3; ++n) {  // the first viewer takes three frames
        Pass();
        engine_.OnViewerBytes(ahead, "K");
    }
    Pass();  // both are sent a frame, neither answers yet
    Q_UNUSED(behind);
    // Both ages below are 2.5 s, which shows the demo began at the tick of its last frame; its
    // started time is now_ minus that age.
    io_.now += 2500;
    figures_.startedAt = now_.addSecs(-90);
    figures_.requestsServed = 17;
    figures_.connectionsOpen = 2;

    const QJsonObject status = Json("/status.json");
    const QJsonObject s = status.value("sender").toObject();
    EXPECT_EQ(s.value("state").toString(), "streaming");
    EXPECT_EQ(s.value("status").toString(), engine_.ServerStatusPanel());
    EXPECT_EQ(s.value("game").toString(), "3");
    EXPECT_EQ(s.value("frames").toInt(), 5);
    qint64 stored = 0;
    for (const QByteArray& frame : frames) stored += frame.size();
    EXPECT_EQ(s.value("bytes").toInteger(), stored);
    EXPECT_DOUBLE_EQ(s.value("secondsSinceLastFrame").toDouble(), 2.5);

    const QJsonObject demo = status.value("demo").toObject();
    EXPECT_EQ(demo.value("id").toInteger(), static_cast<qint64>(engine_.DemoId()));
    EXPECT_DOUBLE_EQ(demo.value("seconds").toDouble(), 2.5);
    EXPECT_EQ(QDateTime::fromString(demo.value("started").toString(), Qt::ISODateWithMs),
              now_.addMSecs(-2500));

    const QJsonObject viewers = status.value("viewers").toObject();
    EXPECT_EQ(viewers.value("connected").toInt(), 2);
    EXPECT_EQ(viewers.value("ready").toInt(), 0);
    EXPECT_EQ(viewers.value("waitingForK").toInt(), 2);
    // The viewer furthest behind is still at packet 0 of 5, so it is 5 behind.
    EXPECT_EQ(viewers.value("furthestBehind").toInt(), 5);  // still at packet 0
    EXPECT_EQ(status.value("http").toObject().value("requests").toInt(), 17);
    EXPECT_EQ(status.value("http").toObject().value("connections").toInt(), 2);
    // Uptime is now_ minus figures_.startedAt, here 90 s.
    EXPECT_DOUBLE_EQ(status.value("uptimeSeconds").toDouble(), 90);

    // A sender that has not sent a frame of this demo yet.
    DisconnectSender(sender);
    AcceptedSender("10.0.0.8");
    const QJsonObject fresh = Json("/status.json").value("sender").toObject();
    // With no frame of this demo yet there is no age to give, so the value is null rather than 0.
    EXPECT_TRUE(fresh.value("secondsSinceLastFrame").isNull());
    EXPECT_EQ(fresh.value("frames").toInt(), 0);
}

TEST_F(HttpRoutesTest, ViewerAddressesOnlyForTheRelaysOwnMachine) {
    Start();
    ConnectViewer("192.168.1.20");
    ConnectViewer("10.1.2.3");

    const HttpAnswer outside = Get("/status.json", "GET", false);
    EXPECT_FALSE(outside.body.contains("192.168.1.20"));
    EXPECT_FALSE(outside.body.contains("10.1.2.3"));
    // For other machines the viewers object has neither the list nor the count of unlisted
    // viewers.
    EXPECT_FALSE(QJsonDocument::fromJson(outside.body)
                     .object()
                     .value("viewers")
                     .toObject()
                     .contains("list"));
    EXPECT_FALSE(QJsonDocument::fromJson(outside.body)
                     .object()
                     .value("viewers")
                     .toObject()
                     .contains("notListed"));
    // Without addresses the status may be cached briefly.
    EXPECT_EQ(HeaderOf(outside, "Cache-Control"), "max-age=1");

    const HttpAnswer own = Get("/status.json", "GET", true);
    const QJsonArray list = QJsonDocument::fromJson(own.body)
                                .object()
                                .value("viewers")
                                .toObject()
                                .value("list")
                                .toArray();
    ASSERT_EQ(list.size(), 2);
    // The list keeps the order in which viewers connected.
    EXPECT_EQ(list[0].toObject().value("address").toString(), "192.168.1.20");
    EXPECT_EQ(list[1].toObject().value("address").toString(), "10.1.2.3");
    // Not for a shared cache to keep.
    EXPECT_EQ(HeaderOf(own, "Cache-Control"), "no-store");
    EXPECT_EQ(Json("/status.json", true).value("viewers").toObject().value("notListed").toInt(-1),
              0);
    // The metrics name no addresses for anyone.
    EXPECT_FALSE(Get("/metrics", "GET", true).body.contains("192.168.1.20"));

    // The list holds the first 1,000 viewers; the others are counted.
    for (int i = 2; i < 1001; ++i)
        ConnectViewer(QStringLiteral("10.9.%1.%2").arg(i / 256).arg(i % 256));
    const QJsonObject many = Json("/status.json", true).value("viewers").toObject();
    EXPECT_EQ(many.value("connected").toInt(), 1001);
    const QJsonArray listed = many.value("list").toArray();
    ASSERT_EQ(listed.size(), 1000);
    EXPECT_EQ(listed[0].toObject().value("address").toString(), "192.168.1.20");
    EXPECT_EQ(listed[999].toObject().value("address").toString(), "10.9.3.231");
    EXPECT_EQ(many.value("notListed").toInt(-1), 1);
}

TEST_F(HttpRoutesTest, MetricsAreWellFormedPrometheusTextWithTheRelaysFigures) {
    Start();
    const ConnectionId sender = AcceptedSender();
    const QList<QByteArray> frames = Upload(sender, 3);
    const ConnectionId viewer = ConnectViewer();
    for (int n = 0; n < 3; ++n) {
        Pass();
        engine_.OnViewerBytes(viewer, "K");
    }
    // Answer counts are keyed by route and status code; the metrics must report them unchanged.
    figures_.answers[{"frame", 200}] = 7;
    figures_.answers[{"stream.json", 200}] = 4;

    const HttpAnswer answer = Get("/metrics");
    EXPECT_EQ(HeaderOf(answer, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const QString text = QString::fromUtf8(answer.body);
    ASSERT_TRUE(text.endsWith('\n'));
    // Each sample line is a vek_ name, optional labels in quotes, one space, and a number that may
    // have a fraction and an exponent.
    static const QRegularExpression sample(
        R"(^(vek_[a-z_]+)(\{[a-z]+="[^"]*"(,[a-z]+="[^"]*")*\})? -?[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?$)");
    static const QRegularExpression comment(R"(^# (HELP|TYPE) (vek_[a-z_]+) (.+)$)");
    QMap<QString, QString> types;
    QMap<QString, double> values;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch c = comment.match(line);
        if (c.hasMatch()) {
            if (c.captured(1) == "TYPE") types[c.captured(2)] = c.captured(3);
            continue;
        }
        const QRegularExpressionMatch m = sample.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        // A sample whose TYPE line has not come before it fails the test.
        ASSERT_TRUE(types.contains(m.captured(1))) << "no TYPE before " << line.toStdString();
        values[line.section(' ', 0, 0)] = line.section(' ', 1).toDouble();
    }
    for (auto it = types.cbegin(); it != types.cend(); ++it) {
        // Names ending in _total must be counters, and counters must end in _total.
        EXPECT_EQ(it.key().endsWith("_total"), it.value() == "counter") << it.key().toStdString();
    }
    qint64 received = 0;
    for (const QByteArray& frame : frames) received += frame.size();
    EXPECT_EQ(values.value("vek_frames_received_total"), 3);
    EXPECT_EQ(values.value("vek_received_bytes_total"), received);
    EXPECT_EQ(values.value("vek_frames_delivered_total"), 3);
    // A single viewer took all three frames, so the bytes delivered equal the bytes received.
    EXPECT_EQ(values.value("vek_delivered_bytes_total"), received);
    EXPECT_EQ(values.value("vek_viewer_connections_total"), 1);
    EXPECT_EQ(values.value("vek_viewers"), 1);
    EXPECT_EQ(values.value("vek_demo_frames"), 3);
    // The sender state is reported once per state label, 1 for the current state and 0 for the
    // others.
    EXPECT_EQ(values.value("vek_sender_state{state=\"streaming\"}"), 1);
    EXPECT_EQ(values.value("vek_sender_state{state=\"idle\"}"), 0);
    EXPECT_EQ(values.value("vek_http_requests_total{route=\"frame\",code=\"200\"}"), 7);
    EXPECT_EQ(values.value("vek_http_requests_total{route=\"stream.json\",code=\"200\"}"), 4);
}

// The match of a real recording as status.json and the metrics tell it,
// whichever way viewers join.
struct MatchCase {
    // The recording under the test's demo fixtures, with the game, join mode and the match values
    // it is expected to show.
    const char* file;
    char game;
    RelayJoin join;
    const char* map;
    const char* gameType;
    int players;
    bool teams;
};

class HttpMatchTest : public HttpRoutesTest, public ::testing::WithParamInterface<MatchCase> {};

// Names, titles, time and players are compared with what the engine's own match state holds, and
// the map, game type, player count and teams with the fixed values of the case.
TEST_P(HttpMatchTest, StatusAndMetricsTellTheMatchOfTheStream) {
    const MatchCase& c = GetParam();
    const QByteArray demo = vek::demo::testing::ReadFixture(c.file);
    ASSERT_FALSE(demo.isEmpty());
    StreamDemo(demo, c.game, c.join);
    const vek::demo::MatchState* state = engine_.Match();
    ASSERT_NE(state, nullptr);

    const QJsonObject match = Json("/status.json").value("match").toObject();
    EXPECT_EQ(match.value("map").toString(), c.map);
    EXPECT_EQ(match.value("title").toString(), state->Title);
    EXPECT_FALSE(state->Title.isEmpty());
    EXPECT_EQ(match.value("game_type").toString(), c.gameType);
    EXPECT_EQ(match.value("teams").toBool(), c.teams);
    ASSERT_TRUE(state->TimeSeconds.has_value());
    EXPECT_EQ(match.value("time_s").toInt(-1), *state->TimeSeconds);
    EXPECT_GT(match.value("time_s").toInt(), 0);
    EXPECT_FALSE(match.value("warmup").toBool(true));
    const QJsonArray players = match.value("players").toArray();
    ASSERT_EQ(players.size(), c.players);
    for (int i = 0; i < players.size(); ++i) {
        const QJsonObject player = players[i].toObject();
        const vek::demo::MatchPlayer& want = state->Players[size_t(i)];
        EXPECT_EQ(player.value("name").toString(), want.Name);
        EXPECT_EQ(player.value("plain").toString(), want.Plain);
        EXPECT_FALSE(player.value("plain").toString().contains('^'));
        EXPECT_EQ(player.value("team").toString(), vek::demo::MatchTeamName(want.Team));
        EXPECT_EQ(player.value("bot").toBool(), want.Bot);
        EXPECT_EQ(player.value("recording").toBool(), want.Recording);
        EXPECT_EQ(player.value("score").isNull(), !want.Score.has_value());
        // A player without a score has null in JSON, and the comparison with 0 then holds through
        // toInt's default.
        EXPECT_EQ(player.value("score").toInt(), want.Score.value_or(0));
    }

    const QMap<QString, double> metrics = MetricValues();
    EXPECT_EQ(metrics.value("vek_match_players", -1), c.players);
    EXPECT_EQ(metrics.value("vek_match_time_seconds", -1), *state->TimeSeconds);
    // Team score samples exist only for team games.
    EXPECT_EQ(metrics.contains("vek_match_team_score{team=\"red\"}"), c.teams);
    EXPECT_EQ(metrics.contains("vek_match_team_score{team=\"blue\"}"), c.teams);
    if (c.teams) {
        const QJsonArray scores = match.value("scores").toArray();
        ASSERT_EQ(scores.size(), 2);
        EXPECT_EQ(scores[0].toObject().value("team").toString(), "red");
        EXPECT_EQ(scores[1].toObject().value("team").toString(), "blue");
        EXPECT_EQ(metrics.value("vek_match_team_score{team=\"red\"}"),
                  scores[0].toObject().value("score").toInt());
        EXPECT_EQ(metrics.value("vek_match_team_score{team=\"blue\"}"),
                  scores[1].toObject().value("score").toInt());
        // The team recording is expected to carry only a time limit of 1200 s.
        EXPECT_EQ(match.value("limits").toObject(), (QJsonObject{{"time_s", 1200}}));
    }
    // Viewers that join at the start are still offered no entry.
    EXPECT_EQ(Json("/stream.json").contains("entry"), c.join == RelayJoin::Live);
}

// The same team recording is used with both join modes, so only the entry offer differs between
// them; the Quake 2 duel covers a game without teams.
INSTANTIATE_TEST_SUITE_P(Recordings, HttpMatchTest,
                         ::testing::Values(MatchCase{"team_chat.dm_68", '3', RelayJoin::Live,
                                                     "Q3DM7", "Team Deathmatch", 4, true},
                                           MatchCase{"team_chat.dm_68", '3', RelayJoin::Start,
                                                     "Q3DM7", "Team Deathmatch", 4, true},
                                           MatchCase{"testduel.dm2", '2', RelayJoin::Live, "q2rdm2",
                                                     "Deathmatch", 6, false}));

TEST_F(HttpRoutesTest, MatchNamesWithColourCodesAndLeadingScores) {
    using vek::demo::testing::MessageBuilder;
    // A Quake 3 gamestate is built by hand from changed configuration strings, to test colour
    // codes in names, bot and recording flags, and scores with no teams.
    QList<QByteArray> strings = vek::demo::testing::ServerInfoStrings(
        "\\protocol\\71\\mapname\\oa_shouse\\g_gametype\\0\\fraglimit\\20");
    strings[3] = "The Strange House";
    strings[6] = "17";
    strings[7] = "4";
    strings[544] = "n\\^1Jen^7na\\t\\0\\skill\\2";
    strings[545] = "n\\Test^^Player^\\t\\0";
    QByteArray demo =
        vek::demo::quake3::DemoRecord(5, MessageBuilder().GameState(0, strings, {}, 1).Finish());
    StreamDemo(demo);
    const QJsonObject match = Json("/status.json").value("match").toObject();
    EXPECT_EQ(match.value("map").toString(), "oa_shouse");
    EXPECT_EQ(match.value("game_type").toString(), "Free For All");
    EXPECT_TRUE(match.value("time_s").isNull());  // no snapshot yet
    // A frag limit of 20 appears as the only limit.
    EXPECT_EQ(match.value("limits").toObject(), (QJsonObject{{"frags", 20}}));
    // Without teams, scores are listed by place instead of by team.
    EXPECT_EQ(match.value("scores").toArray(),
              (QJsonArray{QJsonObject{{"place", 1}, {"score", 17}},
                          QJsonObject{{"place", 2}, {"score", 4}}}));
    const QJsonArray players = match.value("players").toArray();
    ASSERT_EQ(players.size(), 2);
    EXPECT_EQ(players[0].toObject(), (QJsonObject{{"name", "^1Jen^7na"},
                                                  {"plain", "Jenna"},
                                                  {"team", "free"},
                                                  {"bot", true},
                                                  {"score", 0},
                                                  {"recording", false}}));
    // The plain name drops each colour code but keeps a caret that ends the name.
    EXPECT_EQ(players[1].toObject().value("plain").toString(), "TestPlayer^");
    EXPECT_TRUE(players[1].toObject().value("recording").toBool());
    EXPECT_FALSE(MetricValues().contains("vek_match_team_score{team=\"red\"}"));
}

TEST_F(HttpRoutesTest, ANewDemoStartsTheMatchAfresh) {
    const ConnectionId first = StreamDemo(vek::demo::testing::ReadFixture("team_chat.dm_68"));
    ASSERT_EQ(Json("/status.json").value("match").toObject().value("map").toString(), "Q3DM7");
    DisconnectSender(first);
    const ConnectionId second = AcceptedSender("10.0.0.6");
    // Right after a new sender is accepted, the earlier demo's match is gone and nothing of the
    // new one has been read.
    EXPECT_TRUE(Json("/status.json").value("match").isNull());  // nothing of it read yet
    QList<QByteArray> strings =
        vek::demo::testing::ServerInfoStrings("\\protocol\\71\\mapname\\oa_shouse\\g_gametype\\1");
    strings[544] = "n\\Other";
    engine_.OnSenderBytes(
        second,
        Frame(0, vek::CompressPiece(vek::demo::quake3::DemoRecord(
                     5, vek::demo::testing::MessageBuilder().GameState(0, strings).Finish()))));
    const QJsonObject match = Json("/status.json").value("match").toObject();
    EXPECT_EQ(match.value("map").toString(), "oa_shouse");
    // The second game state's game type is expected to read as Tournament.
    EXPECT_EQ(match.value("game_type").toString(), "Tournament");
    ASSERT_EQ(match.value("players").toArray().size(), 1);
    EXPECT_EQ(match.value("players").toArray()[0].toObject().value("name").toString(), "Other");
    EXPECT_FALSE(MetricValues().contains("vek_match_team_score{team=\"red\"}"));
}

TEST_F(HttpRoutesTest, MatchIsNullWhileNothingReadableIsStreamed) {
    Start();
    EXPECT_TRUE(Json("/status.json").value("match").isNull());
    // The match member is present but null, so clients can tell this apart from an older answer
    // without the member.
    EXPECT_TRUE(Json("/status.json").contains("match"));
    const ConnectionId sender = AcceptedSender();
    // These frames hold bytes no demo reader takes, so the engine has no match even though frames
    // were stored.
    Upload(sender, 3);  // bytes no demo reader takes
    EXPECT_EQ(engine_.Match(), nullptr);
    const QJsonObject status = Json("/status.json");
    EXPECT_TRUE(status.value("match").isNull());
    EXPECT_EQ(status.value("sender").toObject().value("frames").toInt(), 3);
    EXPECT_FALSE(Get("/metrics").body.contains("vek_match_"));
}

TEST_F(HttpRoutesTest, ResponseBytesCarryLengthDateAndCloseAndHeadHasNoBody) {
    Start();
    const HttpAnswer answer = Get("/stream.json");
    // With neither flag set the answer is sent in full with no Connection header; with both set it
    // gets Connection: close and no body.
    const QByteArray full = HttpResponseBytes(answer, false, false, now_);
    const QByteArray head = HttpResponseBytes(answer, true, true, now_);
    const qsizetype end = full.indexOf("\r\n\r\n");
    ASSERT_GT(end, 0);
    EXPECT_EQ(full.mid(end + 4), answer.body);
    EXPECT_TRUE(full.startsWith("HTTP/1.1 200 OK\r\n"));
    // The Date header is now_ formatted in the HTTP date form, in GMT.
    EXPECT_TRUE(full.contains("\r\nDate: Mon, 06 May 2024 07:08:09 GMT\r\n"));
    EXPECT_TRUE(
        full.contains("\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n"));
    EXPECT_FALSE(full.contains("Connection:"));
    // HEAD: the same head, the same length, no body.
    EXPECT_TRUE(head.endsWith("\r\nConnection: close\r\n\r\n"));
    // HEAD still states the length the body would have.
    EXPECT_TRUE(
        head.contains("\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n"));

    HttpAnswer notModified;
    notModified.status = 304;
    const QByteArray bytes = HttpResponseBytes(notModified, false, false, now_);
    EXPECT_TRUE(bytes.startsWith("HTTP/1.1 304 Not Modified\r\n"));
    // A 304 carries no Content-Length, but its head still ends with an empty line.
    EXPECT_FALSE(bytes.contains("Content-Length"));
    EXPECT_TRUE(bytes.endsWith("\r\n\r\n"));
}

TEST_F(HttpRoutesTest, StatusPageIsOneSelfContainedDocument) {
    Start();
    const HttpAnswer page = Get("/");
    EXPECT_EQ(HeaderOf(page, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(page.body.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(page.body.contains("status.json"));
    // No outside assets: nothing is loaded from anywhere but the page itself.
    for (const char* outside : {"src=", "href=", "http://", "https://", "@import", "url("}) {
        EXPECT_FALSE(page.body.contains(outside)) << outside;
    }
}

}  // namespace

// A relay of one stream answers its root exactly as the routes of one stream
// do, and the same stream under /streams/main/, its entry head under that
// path too.
TEST_F(HttpRoutesTest, OneStreamRelayAnswersAtItsRootAsBeforeAndUnderItsPath) {
    StreamDemo(vek::demo::testing::ReadFixture("team_chat.dm_68"));
    // One stream view named main over this fixture's engine and IO, reporting 38960 as its viewer
    // port.
    const std::vector<HttpStreamView> streams = {{"main", &engine_, &io_, 38960}};
    auto relayGet = [&](const QString& path, const QByteArray& method = "GET") {
        HttpRequest request;
        request.method = method;
        request.path = path;
        return AnswerRelayRequest(request, streams, false, figures_, now_);
    };
    ASSERT_FALSE(engine_.HttpEntries().empty());
    const int entry = engine_.HttpEntries().back().Frame;
    const QString frame = QStringLiteral("/stream/%1/001").arg(engine_.DemoId());
    for (const QString& path :
         {QStringLiteral("/"), QStringLiteral("/status.json"), QStringLiteral("/metrics"),
          QStringLiteral("/stream.json"), frame,
          QStringLiteral("/stream/%1/entry/%2").arg(engine_.DemoId()).arg(entry),
          QStringLiteral("/nothing"), QStringLiteral("/streams")}) {
        SCOPED_TRACE(path.toStdString());
        const HttpAnswer root = relayGet(path);
        const HttpAnswer alone = Get(path);
        // At the root a one-stream relay must answer every path exactly as the routes of one
        // stream do, including unknown paths and the 405 for POST.
        EXPECT_EQ(root.status, alone.status);
        EXPECT_EQ(root.body, alone.body);
        EXPECT_EQ(root.headers, alone.headers);
        EXPECT_EQ(relayGet(path, "POST").status, Get(path, "POST").status);
    }

    const HttpAnswer under = relayGet("/streams/main/stream.json");
    ASSERT_EQ(under.status, 200);
    // Under /streams/main/ the entry head carries the same prefix, so a client can follow it
    // without rewriting the path.
    EXPECT_EQ(QJsonDocument::fromJson(under.body).object().value("entry").toObject().value("head"),
              QStringLiteral("/streams/main/stream/%1/entry/%2").arg(engine_.DemoId()).arg(entry));
    EXPECT_EQ(relayGet("/streams/main" + frame).body, Get(frame).body);
    EXPECT_EQ(relayGet("/streams/main/status.json").body, Get("/status.json").body);
    // The metrics are not served per stream, and a stream name that does not exist is not found.
    EXPECT_EQ(relayGet("/streams/main/metrics").status, 404);
    EXPECT_EQ(relayGet("/streams/other/status.json").status, 404);

    const HttpAnswer list = relayGet("/streams.json");
    // The stream list may be kept by a cache only if it checks back first.
    EXPECT_EQ(HeaderOf(list, "Cache-Control"), "no-cache");
    const QJsonArray array = QJsonDocument::fromJson(list.body).array();
    ASSERT_EQ(array.size(), 1);
    // The list's match for the stream is the same object status.json gives.
    EXPECT_EQ(array[0].toObject().value("match").toObject(),
              Json("/status.json").value("match").toObject());
    EXPECT_EQ(array[0].toObject().value("viewer_port").toInt(), 38960);
    // The stream list is also limited to GET and HEAD.
    EXPECT_EQ(relayGet("/streams.json", "DELETE").status, 405);
}
