/*
 * Tests drive vek::HttpStreamFollower through a fake HttpFollowerIo that only records what the
 * follower asks for: fetch paths, timer delays, delivered byte blocks, how often the stream was
 * reached and trouble texts. Each test calls Start, then answers the pending fetch with
 * OnAnswer(status, body) or OnFailure and fires the requested timer with OnTimer, checking the
 * queue of fetches between steps. Stream builds a stream.json body, Frame a numbered frame, and
 * Round plays a whole poll. The later tests add an "entry" object to stream.json and check how the
 * first demo is entered and renumbered.
 */
#include "viewer/http_follower.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

#include "stream_core/frame.h"

// The HTTP follower against a fake world: which paths it fetches in which
// order, what it hands the viewer, how it waits and backs off.
namespace {

class FakeFollowerIo : public vek::HttpFollowerIo {
public:
    void Fetch(const QString& path) override { fetches.append(path); }
    void StartTimer(int ms) override { timers.push_back(ms); }
    void Deliver(const QByteArray& bytes) override { delivered.push_back(bytes); }
    void Reached() override { ++reached; }
    void Trouble(const QString& text) override { troubles.append(text); }

    // An empty QString when nothing was fetched, so an ASSERT_EQ against a path fails readably
    // instead of calling takeFirst on an empty list.
    QString TakeFetch() { return fetches.isEmpty() ? QString() : fetches.takeFirst(); }
    // Returns -1 when no timer was asked for, a value no delay in these tests uses; taking from
    // the front keeps the order of requests checkable.
    int TakeTimer() {
        if (timers.empty()) return -1;
        const int ms = timers.front();
        timers.erase(timers.begin());
        return ms;
    }

    QStringList fetches;
    std::vector<int> timers;
    std::vector<QByteArray> delivered;
    int reached = 0;
    QStringList troubles;
};

// For example Stream(77, 3) gives {"demo":77,"game":"3","frames":3}; the game goes in as text so a
// test can pass a malformed "33".
QByteArray Stream(qint64 demo, int frames, const char* game = "3") {
    return QStringLiteral("{\"demo\":%1,\"game\":\"%2\",\"frames\":%3}")
        .arg(demo)
        .arg(QLatin1String(game))
        .arg(frames)
        .toUtf8();
}

// The payload is 20 + number copies of 'a' + number, so frames differ in length and content:
// Frame(2) carries 22 'c' bytes.
QByteArray Frame(int number) {
    return vek::BuildFrame('3', number, QByteArray(20 + number, static_cast<char>('a' + number)));
}

class HttpFollowerTest : public ::testing::Test {
protected:
    // Answers stream.json and the frame fetches that follow, all 200.
    void Round(qint64 demo, int frames, int firstExpected) {
        ASSERT_EQ(io_.TakeFetch(), "stream.json");
        follower_.OnAnswer(200, Stream(demo, frames));
        // Frames firstExpected..frames-1 are fetched, zero-padded to three digits: demo 77, n = 3
        // gives "stream/77/003". When firstExpected equals frames the loop does nothing.
        for (int n = firstExpected; n < frames; ++n) {
            ASSERT_EQ(io_.TakeFetch(),
                      QStringLiteral("stream/%1/%2").arg(demo).arg(n, 3, 10, QLatin1Char('0')));
            follower_.OnAnswer(200, Frame(n));
        }
        // After the last frame nothing else is queued, and OnTimer starts the next poll, which
        // leaves "stream.json" queued for the next Round.
        ASSERT_TRUE(io_.fetches.isEmpty());
        ASSERT_EQ(io_.TakeTimer(), 1000);  // the next poll a second later
        follower_.OnTimer();
    }

    FakeFollowerIo io_;
    vek::HttpStreamFollower follower_{io_};
};

TEST_F(HttpFollowerTest, LetterOnceThenEveryFrameInOrderEachOnItsOwn) {
    follower_.Start();
    // A stream with no frames still yields the letter and marks the stream reached.
    Round(77, 0, 0);
    ASSERT_EQ(io_.delivered.size(), 1u);
    EXPECT_EQ(io_.delivered[0], "3");  // the game letter, as a TCP connection's first byte
    EXPECT_EQ(io_.reached, 1);
    Round(77, 3, 0);
    Round(77, 3, 3);  // nothing new: no frame fetched
    Round(77, 5, 3);
    // One letter plus frames 0..4 of demo 77, each delivered once although stream.json was read
    // four times.
    ASSERT_EQ(io_.delivered.size(), 6u);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(io_.delivered[1 + n], Frame(n)) << n;
    EXPECT_EQ(io_.reached, 1);
    EXPECT_TRUE(io_.troubles.isEmpty());
}

TEST_F(HttpFollowerTest, ANewDemoStartsAgainAtFrameZeroAndAnOlderOneIsIgnored) {
    follower_.Start();
    Round(100, 2, 0);
    // Frames 0 and 1 of demo 100 were had, yet demo 105 is fetched from 000.
    Round(105, 1, 0);  // frame 000 of the new demo, fetched under its identifier
    EXPECT_EQ(io_.delivered.back(), Frame(0));
    EXPECT_EQ(follower_.Demo(), 105u);
    // An older copy of stream.json (another cache): nothing is fetched.
    ASSERT_EQ(io_.TakeFetch(), "stream.json");
    // Demo 100 is lower than the 105 followed now, so it is neither fetched nor treated as a
    // failure.
    follower_.OnAnswer(200, Stream(100, 2));
    EXPECT_TRUE(io_.fetches.isEmpty());
    EXPECT_EQ(io_.TakeTimer(), 1000);
    follower_.OnTimer();
    Round(105, 2, 1);
    // The letter, two frames of demo 100 and frames 0 and 1 of demo 105.
    EXPECT_EQ(io_.delivered.size(), 1u + 2 + 2);
}

TEST_F(HttpFollowerTest, FramesNotThereYetWaitForTheNextPoll) {
    follower_.Start();
    ASSERT_EQ(io_.TakeFetch(), "stream.json");
    follower_.OnAnswer(200, Stream(9, 2));
    ASSERT_EQ(io_.TakeFetch(), "stream/9/000");
    // A 404 or 410 on a frame is no failure: no trouble text, no back-off, and the same frame is
    // asked for on the next poll.
    follower_.OnAnswer(404, "404 Not Found\n");  // a cache knew more than the relay had
    EXPECT_EQ(io_.TakeTimer(), 1000);
    follower_.OnTimer();
    ASSERT_EQ(io_.TakeFetch(), "stream.json");
    follower_.OnAnswer(200, Stream(9, 2));
    ASSERT_EQ(io_.TakeFetch(), "stream/9/000");
    follower_.OnAnswer(410, "410 Gone\n");  // the demo ended meanwhile
    EXPECT_EQ(io_.TakeTimer(), 1000);
    EXPECT_EQ(io_.delivered.size(), 1u);  // the letter only
    EXPECT_TRUE(io_.troubles.isEmpty());
}

TEST_F(HttpFollowerTest, FailuresBackOffUpToThirtySecondsAndShowUntilAnAnswerComes) {
    follower_.Start();
    // Delays double from 1 s; 32 s would pass the 30 s cap, so the sixth and seventh failures both
    // wait 30 s.
    const std::vector<int> delays = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (size_t i = 0; i < delays.size(); ++i) {
        ASSERT_EQ(io_.TakeFetch(), "stream.json") << i;
        follower_.OnFailure("Connection refused");
        EXPECT_EQ(io_.TakeTimer(), delays[i]) << i;
        EXPECT_EQ(io_.troubles.last(),
                  QStringLiteral("Connection refused; retrying in %1 s").arg(delays[i] / 1000));
        follower_.OnTimer();
    }
    EXPECT_EQ(io_.reached, 0);
    EXPECT_TRUE(io_.delivered.empty());
    ASSERT_EQ(io_.TakeFetch(), "stream.json");
    follower_.OnAnswer(200, Stream(1, 0));
    EXPECT_EQ(io_.reached, 1);
    // A successful answer clears the shown trouble with an empty text and resets the failure
    // count, so the next poll is again a second away.
    EXPECT_EQ(io_.troubles.last(), QString());  // the trouble is over
    EXPECT_EQ(follower_.Failures(), 0);
    EXPECT_EQ(io_.TakeTimer(), 1000);
}

TEST_F(HttpFollowerTest, AnswersThatAreNotWhatWasAskedForAreFailures) {
    struct Case {
        const char* what;
        int status;
        QByteArray body;
        const char* trouble;
    };
    const Case streamCases[] = {
        {"server error", 503, "busy", "stream.json: HTTP status 503"},
        {"not JSON", 200, "<html>", "stream.json is not a stream description"},
        {"no frames", 200, "{\"demo\":1,\"game\":\"3\"}",
         "stream.json is not a stream description"},
        {"too many frames", 200, Stream(1, 1001), "stream.json is not a stream description"},
        {"negative demo", 200, Stream(-1, 0), "stream.json is not a stream description"},
        {"long game", 200, Stream(1, 0, "33"), "stream.json is not a stream description"},
    };
    // A fresh io and follower per case keeps failure counts apart, so each trouble is the first
    // one with its 1 s retry.
    for (const Case& c : streamCases) {
        SCOPED_TRACE(c.what);
        FakeFollowerIo io;
        vek::HttpStreamFollower follower(io);
        follower.Start();
        follower.OnAnswer(c.status, c.body);
        EXPECT_EQ(io.troubles.value(0), QStringLiteral("%1; retrying in 1 s").arg(c.trouble));
        EXPECT_TRUE(io.delivered.empty());
    }
    // The answer must equal the frame asked for byte for byte: one byte short or over, another
    // number, or a bad header all fail alike.
    const QByteArray whole = Frame(0);
    const Case frameCases[] = {
        {"cut short", 200, whole.left(whole.size() - 1), "frame 000 is not the frame asked for"},
        {"longer", 200, whole + "x", "frame 000 is not the frame asked for"},
        {"another number", 200, Frame(1), "frame 000 is not the frame asked for"},
        {"bad header", 200, "3x00000001a", "frame 000 is not the frame asked for"},
        {"server error", 502, "bad gateway", "frame 000: HTTP status 502"},
    };
    for (const Case& c : frameCases) {
        SCOPED_TRACE(c.what);
        FakeFollowerIo io;
        vek::HttpStreamFollower follower(io);
        follower.Start();
        follower.OnAnswer(200, Stream(4, 1));
        // Fetches are not taken here, so index 0 is stream.json and index 1 the frame.
        ASSERT_EQ(io.fetches.value(1), "stream/4/000");
        follower.OnAnswer(c.status, c.body);
        EXPECT_EQ(io.troubles.value(0), QStringLiteral("%1; retrying in 1 s").arg(c.trouble));
        EXPECT_EQ(io.delivered.size(), 1u);  // the letter; no part of a frame
        // The retry polls again and asks for the same frame.
        follower.OnTimer();
        follower.OnAnswer(200, Stream(4, 1));
        // The failed frame is not skipped: after the retry the same path is asked for again.
        EXPECT_EQ(io.fetches.last(), "stream/4/000");
    }
}

}  // namespace

namespace {

// The head path named in the answer differs from the follower's own entry path, so a test can tell
// which one is used.
QByteArray StreamWithEntry(qint64 demo, int frames, int entry) {
    return QStringLiteral(
               "{\"demo\":%1,\"game\":\"3\",\"frames\":%2,\"entry\":{\"frame\":%3,"
               "\"head\":\"/elsewhere/%3\"}}")
        .arg(demo)
        .arg(frames)
        .arg(entry)
        .toUtf8();
}

TEST_F(HttpFollowerTest, NewDemoIsEnteredAtTheOfferedEntryAndFollowedRenumbered) {
    follower_.Start();
    ASSERT_EQ(io_.TakeFetch(), "stream.json");
    follower_.OnAnswer(200, StreamWithEntry(9, 12, 10));
    // The follower's own path, not the one the answer names.
    ASSERT_EQ(io_.TakeFetch(), "stream/9/entry/10");
    const QByteArray entry = vek::BuildFrame('3', 0, "entry head and data");
    follower_.OnAnswer(200, entry);
    ASSERT_EQ(io_.TakeFetch(), "stream/9/011");
    follower_.OnAnswer(200, Frame(11));
    ASSERT_EQ(io_.delivered.size(), 3u);
    EXPECT_EQ(io_.delivered[1], entry);
    // Frame 11 is delivered renumbered as 1, its payload kept: the number delivered is the frame
    // number less the entry's, 11 - 10 = 1 and later 12 - 10 = 2.
    EXPECT_EQ(io_.delivered[2], vek::BuildFrame('3', 1, Frame(11).mid(vek::kFrameHeaderSize)));

    // Later polls go on from there; no entry again for the same demo.
    ASSERT_EQ(io_.TakeTimer(), 1000);
    follower_.OnTimer();
    ASSERT_EQ(io_.TakeFetch(), "stream.json");
    follower_.OnAnswer(200, StreamWithEntry(9, 13, 12));
    // The entry 12 now offered is ignored for a demo already entered; the follower goes on from
    // 012.
    ASSERT_EQ(io_.TakeFetch(), "stream/9/012");
    follower_.OnAnswer(200, Frame(12));
    EXPECT_EQ(io_.delivered.back(), vek::BuildFrame('3', 2, Frame(12).mid(vek::kFrameHeaderSize)));
}

// Only the first demo is entered at an entry: the next one, which may go on
// from the one before, starts at its frame 000 whatever the relay offers.
TEST_F(HttpFollowerTest, ADemoAfterTheFirstStartsAtFrameZeroEvenWithAnEntry) {
    follower_.Start();
    Round(9, 3, 0);
    ASSERT_EQ(io_.TakeFetch(), "stream.json");
    // Demo 10 comes after demo 9, so its entry at frame 3 is not used.
    follower_.OnAnswer(200, StreamWithEntry(10, 5, 3));
    for (int n = 0; n < 5; ++n) {
        ASSERT_EQ(io_.TakeFetch(), QStringLiteral("stream/10/%1").arg(n, 3, 10, QLatin1Char('0')));
        follower_.OnAnswer(200, Frame(n));
    }
    ASSERT_EQ(io_.delivered.size(), 1u + 3 + 5);
    // Delivered after the letter and demo 9's three frames, unchanged and with their own numbers.
    for (int n = 0; n < 5; ++n) EXPECT_EQ(io_.delivered[4 + size_t(n)], Frame(n)) << n;
}

TEST_F(HttpFollowerTest, EntryThatIsGoneOrNotAnEntryFrameIsNotDelivered) {
    struct Case {
        int status;
        QByteArray body;
        bool backOff;  // a failure (retried later) rather than gone
    };
    // 404 and 410 only mean the entry is gone and cost no failure; a frame numbered 5, where the
    // entry was numbered 0 in the earlier test, garbage, or a 500 each count one failure.
    const Case cases[] = {
        {404, "404 Not Found\n", false},
        {410, "410 Gone\n", false},
        {200, vek::BuildFrame('3', 5, "numbered 005"), true},
        {200, "garbage", true},
        {500, "oops", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        FakeFollowerIo io;
        vek::HttpStreamFollower follower(io);
        follower.Start();
        // Discards the initial stream.json fetch so the next take is the entry path.
        io.TakeFetch();
        follower.OnAnswer(200, StreamWithEntry(4, 8, 6));
        ASSERT_EQ(io.TakeFetch(), "stream/4/entry/6");
        follower.OnAnswer(c.status, c.body);
        ASSERT_EQ(io.delivered.size(), 1u);  // the letter only
        EXPECT_EQ(follower.Failures(), c.backOff ? 1 : 0);
        // The next stream.json decides afresh.
        follower.OnTimer();
        ASSERT_EQ(io.TakeFetch(), "stream.json");
        follower.OnAnswer(200, Stream(4, 8));
        // Without an entry in the answer, the same demo is then followed from frame 000.
        EXPECT_EQ(io.TakeFetch(), "stream/4/000");
    }
}

}  // namespace
