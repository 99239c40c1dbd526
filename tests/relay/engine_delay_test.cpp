#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <vector>

#include "engine_fixture.h"
#include "relay/address_allow_list.h"
#include "relay/relay_http_routes.h"
#include "stream_core/zpacket.h"
#include "tests/demo/demo_files.h"
#include "tests/support/toy_demo.h"

namespace {

// The relay with a delay, following the toy format of tests/support/
// toy_demo.h: record k of the demo shows game time k tenths of a second,
// five records a frame, each frame cut in the middle of a record.
class DelayTest : public RelayEngineTest {
protected:
    static constexpr int kDelaySeconds = 1;
    static constexpr int kDelayTenths = kDelaySeconds * 10;

    void StartDelayed(RelayJoin join = RelayJoin::Live, int delaySeconds = kDelaySeconds) {
        engine_.SetTrackerFactory(&ToyDemoTracker::Make);
        RelaySettings settings = DefaultRelaySettings();
        settings.Join = join;
        settings.Delay = delaySeconds;
        settings.LiveViewerPort = 0;
        Start(settings);
        engine_.OfferHttpEntries();
        sender_ = AcceptedSender();
    }
    // The next frame: the rest of the record the frame before cut, records
    // up to the fifth, and the start of the one after.
    void UploadFrame() {
        QByteArray piece = carry_;
        for (int i = 0; i < 5; ++i) {
            if (i > 0 || carry_.isEmpty()) piece += ToyDemoTracker::ToyRecord(records_ + 1);
            records_ += 1;
            recordEnds_.push_back(file_.size() + piece.size());
        }
        const QByteArray next = ToyDemoTracker::ToyRecord(records_ + 1);
        carry_ = next.mid(3);
        piece += next.left(3);
        const QByteArray frame = Frame(frames_++, vek::CompressPiece(piece));
        stored_.append(frame);
        engine_.OnSenderBytes(sender_, frame);
        EXPECT_EQ(io_.TakeSent(sender_), "ACK");
        if (file_.isEmpty()) firstPieceSize_ = piece.size();
        file_ += piece;
    }
    // The newest whole record's game time, in tenths.
    int NewestTenths() const { return records_; }
    // The demo file up to the end of the last record at most limit tenths,
    // as the view shows it: its first frame goes out as the camera sent it,
    // once all of it is that far behind.
    QByteArray UpTo(int limit) const {
        if (limit < 1) return {};
        const QByteArray upTo =
            file_.left(recordEnds_[static_cast<size_t>(std::min(limit, records_)) - 1]);
        return upTo.size() < firstPieceSize_ ? QByteArray() : upTo;
    }

    // One frame's data (its body inflated) and number.
    static QByteArray DataOf(const QByteArray& frame, int* number = nullptr) {
        vek::FrameHeader header;
        EXPECT_EQ(vek::ParseFrameHeader(frame.constData(), frame.size(), header),
                  vek::HeaderStatus::Valid);
        EXPECT_EQ(header.BodyLength, frame.size() - vek::kFrameHeaderSize);
        if (number) *number = header.PacketNumber;
        return vek::InflateBody(frame.mid(vek::kFrameHeaderSize));
    }

    // A viewer of the viewer port (or the live port) and what it received.
    struct Watcher {
        ConnectionId id = 0;
        bool live = false;
        QByteArray data;  // the data of every frame received, in order
        QList<QByteArray> frames;
        int expectedNumber = 0;
    };
    Watcher Watch(const QString& address = "192.168.1.20") {
        Watcher w;
        w.id = ConnectViewer(address);
        EXPECT_EQ(io_.TakeSent(w.id), "3");
        return w;
    }
    Watcher WatchLive(const QString& address = "127.0.0.1") {
        Watcher w;
        w.live = true;
        w.id = io_.NewConnection(address);
        engine_.OnLiveViewerConnected(w.id);
        EXPECT_EQ(io_.TakeSent(w.id), "3");
        return w;
    }
    // Passes until the watchers get nothing more, each answering every frame.
    void Drain(std::vector<Watcher*> watchers) {
        for (int pass = 0; pass < 40; ++pass) {
            Pass();
            bool any = false;
            for (Watcher* w : watchers) {
                const QByteArray sent = io_.TakeSent(w->id);
                if (sent.isEmpty()) continue;
                any = true;
                int number = -1;
                w->data += DataOf(sent, &number);
                w->frames.append(sent);
                EXPECT_EQ(number, w->expectedNumber);
                w->expectedNumber += 1;
                if (w->live) {
                    engine_.OnLiveViewerBytes(w->id, "K");
                } else {
                    engine_.OnViewerBytes(w->id, "K");
                }
            }
            if (!any) return;
        }
        ADD_FAILURE() << "the viewers were still being sent frames";
    }

    ConnectionId sender_ = 0;
    int frames_ = 0;
    int records_ = 0;
    QByteArray file_;
    qsizetype firstPieceSize_ = 0;
    QByteArray carry_;
    std::vector<int64_t> recordEnds_;
    QList<QByteArray> stored_;
};

// A viewer from the start, one joining late and one reading over HTTP each
// get exactly the records at most S behind the newest, in order, as the
// camera recorded them: never a newer one, and every one up to it.
TEST_F(DelayTest, EveryWayOutShowsTheDemoUpToSBehindTheNewestRecord) {
    StartDelayed();
    Watcher first = Watch("192.168.1.1");
    Watcher late;
    for (int step = 0; step < 30; ++step) {
        SCOPED_TRACE(step);
        UploadFrame();
        io_.now += 500;
        if (step == 12) late = Watch("192.168.1.2");
        std::vector<Watcher*> watchers = {&first};
        if (late.id != 0) watchers.push_back(&late);
        Drain(watchers);
        const QByteArray expected = UpTo(NewestTenths() - kDelayTenths);
        EXPECT_EQ(first.data, expected);
        // HTTP: /stream.json's frames, each as /stream/ID/NNN serves it.
        const QByteArray json =
            AnswerHttpRequest(HttpRequest{"GET", "/stream.json", {}}, engine_, io_, HttpFigures(),
                              QDateTime::currentDateTimeUtc())
                .body;
        const QJsonObject stream = QJsonDocument::fromJson(json).object();
        QByteArray overHttp;
        for (int n = 0; n < stream.value("frames").toInt(); ++n) {
            const QString path = QString("/stream/%1/%2")
                                     .arg(stream.value("demo").toInteger())
                                     .arg(n, 3, 10, QLatin1Char('0'));
            const HttpAnswer frame =
                AnswerHttpRequest(HttpRequest{"GET", path, {}}, engine_, io_, HttpFigures(),
                                  QDateTime::currentDateTimeUtc());
            ASSERT_EQ(frame.status, 200);
            overHttp += DataOf(frame.body);
        }
        EXPECT_EQ(overHttp, expected);
        if (late.id == 0 || late.frames.isEmpty()) continue;
        // The late viewer entered at the delayed demo's newest entry point:
        // a head, then the records after it, none newer than S behind.
        const QByteArray entryData = DataOf(late.frames.first());
        ASSERT_EQ(entryData.mid(1, 5), QByteArray("\xff"
                                                  "HEAD"));
        const int headSize = static_cast<unsigned char>(entryData[0]) + 1;
        const int entered = entryData.mid(6, entryData.indexOf(';') - 6).toInt();
        ASSERT_GT(entered, 0);
        EXPECT_EQ(entryData.mid(headSize) + late.data.mid(entryData.size()),
                  expected.mid(recordEnds_[static_cast<size_t>(entered) - 1]));
    }
    // An entry offered over HTTP is one of the delayed demo, too.
    ASSERT_FALSE(engine_.HttpEntries().empty());
    const QByteArray entry = DataOf(engine_.HttpEntries().back().Bytes);
    const int entered = entry.mid(6, entry.indexOf(';') - 6).toInt();
    EXPECT_LE(entered, NewestTenths() - kDelayTenths);
    // The camera's own frames are stored as they came.
    for (int n = 0; n < stored_.size(); ++n) EXPECT_EQ(engine_.Packets().Items(n).Data, stored_[n]);
}

// With join start, a viewer that comes late gets the demo from frame 000,
// and still nothing newer than S behind.
TEST_F(DelayTest, JoinStartGivesALateViewerTheDelayedDemoFromItsFirstFrame) {
    StartDelayed(RelayJoin::Start);
    for (int step = 0; step < 8; ++step) {
        UploadFrame();
        io_.now += 500;
        Pass();
    }
    Watcher late = Watch();
    Drain({&late});
    EXPECT_EQ(late.data, UpTo(NewestTenths() - kDelayTenths));
    int number = -1;
    DataOf(late.frames.first(), &number);
    EXPECT_EQ(number, 0);
}

// The live viewer port serves the store as it is, at once.
TEST_F(DelayTest, TheLiveTierGetsEverythingStoredAtOnce) {
    StartDelayed();
    Watcher caster = WatchLive();
    Watcher delayed = Watch();
    for (int step = 0; step < 6; ++step) {
        UploadFrame();
        Drain({&caster, &delayed});
        EXPECT_EQ(caster.frames, stored_);
        EXPECT_EQ(delayed.data, UpTo(NewestTenths() - kDelayTenths));
    }
    EXPECT_EQ(engine_.LiveViewers().Count(), 1);
    EXPECT_EQ(engine_.Viewers().Count(), 1);
}

// The match and the demo shown are those of the delayed view.
TEST_F(DelayTest, StatusSaysTheDelayAndCountsEachTier) {
    StartDelayed();
    Watcher caster = WatchLive();
    Watcher delayed = Watch();
    const HttpAnswer status =
        AnswerHttpRequest(HttpRequest{"GET", "/status.json", {}}, engine_, io_, HttpFigures(),
                          QDateTime::currentDateTimeUtc());
    const QJsonObject json = QJsonDocument::fromJson(status.body).object();
    EXPECT_EQ(json.value("delay_s").toInt(), kDelaySeconds);
    EXPECT_EQ(json.value("viewers").toObject().value("live").toInt(), 1);
    const QByteArray metrics = AnswerHttpRequest(HttpRequest{"GET", "/metrics", {}}, engine_, io_,
                                                 HttpFigures(), QDateTime::currentDateTimeUtc())
                                   .body;
    EXPECT_TRUE(metrics.contains("\nvek_delay_seconds 1\n"));
    EXPECT_TRUE(metrics.contains("\nvek_tier_viewers{tier=\"live\"} 1\n"));
    HttpFigures figures;
    figures.statusPage =
        "<html><body>\n<h1>VekRelay</h1>\n<table>\n"
        "<tr><td>Connected</td><td id=\"viewers-connected\">-</td></tr>\n"
        "</table></body></html>";
    const QByteArray page = AnswerHttpRequest(HttpRequest{"GET", "/", {}}, engine_, io_, figures,
                                              QDateTime::currentDateTimeUtc())
                                .body;
    EXPECT_TRUE(page.contains("Delayed by 1 s"));
    EXPECT_TRUE(page.contains("<td>Live viewer port</td><td id=\"viewers-live\">1</td>"));
    (void)caster;
    (void)delayed;
}

// A stream the relay cannot read goes out by wall-clock time: each frame as
// it was stored, S seconds after it was stored.
TEST_F(DelayTest, AnUnreadableStreamIsDelayedByWallClockTime) {
    StartDelayed();
    Watcher viewer = Watch();
    QList<QByteArray> frames;
    for (int n = 0; n < 4; ++n) {
        frames.append(Frame(n, Body(40 + n, 'u')));  // not a zlib stream
        engine_.OnSenderBytes(sender_, frames.last());
        io_.TakeSent(sender_);
        io_.now += 300;
    }
    // Frame 0 was stored 1,200 ms ago, frame 1 900 ms ago.
    Pass();
    EXPECT_EQ(io_.TakeSent(viewer.id), frames[0]);
    engine_.OnViewerBytes(viewer.id, "K");
    Pass();
    EXPECT_TRUE(io_.TakeSent(viewer.id).isEmpty());
    io_.now += 100;
    Pass();
    EXPECT_EQ(io_.TakeSent(viewer.id), frames[1]);
    engine_.OnViewerBytes(viewer.id, "K");
    io_.now += 10000;
    Pass();
    EXPECT_EQ(io_.TakeSent(viewer.id), frames[2]);
}

// The camera leaves: the rest of its demo goes out S seconds later; the
// next demo starts the delay afresh, once the one before went out in full.
TEST_F(DelayTest, AnEndedDemoGoesOutInFullSLaterAndTheNextStartsAfresh) {
    StartDelayed();
    Watcher viewer = Watch();
    for (int step = 0; step < 6; ++step) {
        UploadFrame();
        io_.now += 500;
        Drain({&viewer});
    }
    const QByteArray whole = file_;
    const uint64_t firstDemo = engine_.ServedDemoId();
    DisconnectSender(sender_);
    io_.now += 500;
    Drain({&viewer});
    EXPECT_EQ(viewer.data, UpTo(NewestTenths() - kDelayTenths));

    // A new camera at once: its demo is stored, the old one still served.
    sender_ = AcceptedSender("10.0.0.6");
    const QByteArray second = vek::CompressPiece(ToyDemoTracker::ToyRecord(1));
    engine_.OnSenderBytes(sender_, Frame(0, second));
    io_.TakeSent(sender_);
    Drain({&viewer});
    EXPECT_EQ(engine_.ServedDemoId(), firstDemo);
    EXPECT_NE(viewer.data, whole);

    io_.now += 600;  // S after the camera left
    Drain({&viewer});
    EXPECT_EQ(viewer.data, whole);
    EXPECT_GT(engine_.ServedDemoId(), firstDemo);
    // The new demo is served from its frame 000 once S of it has passed; its
    // only record is not S behind anything newer yet.
    viewer.expectedNumber = 0;
    viewer.data.clear();
    Drain({&viewer});
    EXPECT_TRUE(viewer.data.isEmpty());
    DisconnectSender(sender_);
    io_.now += kDelaySeconds * 1000;
    Drain({&viewer});
    EXPECT_EQ(viewer.data, ToyDemoTracker::ToyRecord(1));
}

// The match the relay shows with a delay (window, status page, metrics) is
// the one S seconds of game time behind the newest record: OpenArena's own
// demo, a second of it a frame.
TEST_F(DelayTest, TheMatchShownIsTheDelayedOne) {
    const QByteArray demo = vek::demo::testing::ReadDemo088();
    ASSERT_FALSE(demo.isEmpty()) << "OpenArena's demo088-test1.dm_71 (openarena-data)";
    const auto records = vek::demo::testing::SplitRecords(demo);
    constexpr int kDelay = 20;
    RelaySettings settings = DefaultRelaySettings();
    settings.Delay = kDelay;
    Start(settings);
    sender_ = AcceptedSender();
    auto newest = vek::demo::DemoTracker::ForGame('3');
    std::optional<int> start;  // the match time of the first frame
    int checked = 0;
    for (size_t first = 0, number = 0; first + 20 <= records.size(); first += 20, ++number) {
        const QByteArray piece =
            demo.mid(records[first].Offset,
                     records[first + 19].Offset + records[first + 19].Size - records[first].Offset);
        engine_.OnSenderBytes(sender_, Frame(static_cast<int>(number), vek::CompressPiece(piece)));
        ASSERT_EQ(io_.TakeSent(sender_), "ACK");
        newest->Feed(piece);
        io_.now += 1000;
        Pass();
        const vek::demo::MatchState* live = newest->Match();
        ASSERT_NE(live, nullptr);
        ASSERT_TRUE(live->TimeSeconds);
        const vek::demo::MatchState* shown = engine_.Match();
        if (!start) start = *live->TimeSeconds;
        const int stored = *live->TimeSeconds - *start;
        SCOPED_TRACE(number);
        if (stored < kDelay - 1) {
            // Not S seconds of the match stored yet: nothing of it is shown.
            EXPECT_EQ(shown, nullptr);
            continue;
        }
        if (stored <= kDelay + 1) continue;
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(shown->TimeSeconds);
        EXPECT_LE(*shown->TimeSeconds, *live->TimeSeconds - kDelay);
        EXPECT_GE(*shown->TimeSeconds, *live->TimeSeconds - kDelay - 2);
        EXPECT_EQ(shown->Map, live->Map);
        ++checked;
    }
    EXPECT_GT(checked, 30);
}

TEST_F(DelayTest, OnlyAllowedAddressesAreServedOnTheLivePort) {
    struct Case {
        const char* allow;  // nullptr: the default
        const char* address;
        bool served;
    };
    const Case cases[] = {
        {nullptr, "127.0.0.1", true},
        {nullptr, "::1", true},
        {nullptr, "192.168.1.20", false},
        {nullptr, "::ffff:127.0.0.1", true},
        {"10.0.0.0/8, 2001:db8::/32", "10.200.3.4", true},
        {"10.0.0.0/8, 2001:db8::/32", "11.0.0.1", false},
        {"10.0.0.0/8, 2001:db8::/32", "127.0.0.1", false},
        {"10.0.0.0/8, 2001:db8::/32", "2001:db8:0:1::5", true},
        {"10.0.0.0/8, 2001:db8::/32", "2001:db9::5", false},
        {"192.168.1.7", "192.168.1.7", true},
        {"192.168.1.7", "192.168.1.8", false},
        {"192.168.1.0/25", "192.168.1.127", true},
        {"192.168.1.0/25", "192.168.1.128", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.allow ? c.allow : "default") + " " + c.address);
        FakeRelayIo io;
        vek::RelayEngine engine(io);
        RelaySettings settings = DefaultRelaySettings();
        settings.Delay = 5;
        settings.LiveViewerPort = 0;
        if (c.allow) settings.LiveAllow = c.allow;
        engine.StartUp(settings);
        engine.GoOnline();
        io.TakeLog();
        const ConnectionId id = io.NewConnection(c.address);
        engine.OnLiveViewerConnected(id);
        EXPECT_EQ(io.connections.at(id).closeRequested, !c.served);
        EXPECT_EQ(io.TakeSent(id), c.served ? QByteArray("3") : QByteArray());
        EXPECT_EQ(engine.LiveViewers().Count(), c.served ? 1 : 0);
        const QStringList log = io.TakeLog();
        if (!c.served) {
            EXPECT_EQ(log, QStringList{QString("LIVE VIEWER REFUSED : ") + c.address});
        }
    }
}

TEST(AddressAllowListTest, ReadsAddressesAndBlocksAndRefusesAnythingElse) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"127.0.0.1/32,::1/128", true},
        {"10.0.0.0/8", true},
        {" 10.0.0.1 , fe80::1 ", true},
        {"2001:db8::/32", true},
        {"0.0.0.0/0", true},
        {"", false},
        {"10.0.0.0/33", false},
        {"::1/129", false},
        {"10.0.0.0/", false},
        {"10.0.0.0/-1", false},
        {"10.0.0.1,", false},
        {"example.org", false},
        {"10.0.0.256", false},
        {"10.0.0.0/8;rm -rf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vek::AddressAllowList::Parse(c.text).has_value(), c.valid);
    }
    EXPECT_TRUE(vek::AddressAllowList::Parse("0.0.0.0/0")->Allows("203.0.113.9"));
    EXPECT_FALSE(vek::AddressAllowList::Parse("0.0.0.0/0")->Allows("2001:db8::1"));
    EXPECT_FALSE(vek::AddressAllowList::Default().Allows(""));
    EXPECT_FALSE(vek::AddressAllowList::Default().Allows("not an address"));
}

}  // namespace
