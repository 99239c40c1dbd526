#include "camera/uploader.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <vector>

#include "fake_cam_io.h"
#include "fake_upload_io.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"

namespace {

using camera_test::FakeIo;
using camera_test::FramesIn;
using camera_test::RandomBytes;
using camera_test::RunClock;
using camera_test::SentFrame;
using vek::CamCloseReason;
using vek::CamUploader;

class UploaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings.Quake2Dir = dir.path() + "/q2/";
        settings.Quake3Dir = dir.path() + "/q3/";
        // No engine installed: the classic games.
        files.run.Environment = vek::GameEnvironment{{}, dir.path()};
        demoPath = dir.path() + "/q3/baseq3/demos/streamrecord.dm3";
        engine.OnSettingsChanged(settings);
    }

    // A new packet size, as the Setup page sets it.
    void SetBytesPerSecond(int value) {
        settings.BytesPerSecond = value;
        engine.OnSettingsChanged(settings);
    }

    // Connect, connected, password sent, then the relay's reply.
    void ConnectAndReply(const QByteArray& reply) {
        engine.Connect("127.0.0.1", "secret");
        engine.OnConnected();
        engine.OnRelayBytes(reply);
    }

    void Append(const QByteArray& bytes) {
        QFile file(demoPath);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    std::vector<SentFrame> FramesFrom(size_t from) { return FramesIn(io, from); }

    QTemporaryDir dir;
    vek::CamSettings settings;
    FakeIo io;
    FakeCamIo files;
    CamUploader engine{io, files, settings};
    QString demoPath;
};

TEST(UploadCap, OneAndAHalfTimesWithHalvesToEven) {
    const struct {
        int bytesPerSecond;
        int64_t cap;
    } cases[] = {{3000, 4500}, {3, 4}, {5, 8}, {1, 2}, {7, 10}, {0, 0}, {10000, 15000}, {-3, -4}};
    for (const auto& c : cases) {
        EXPECT_EQ(CamUploader::UploadCap(c.bytesPerSecond), c.cap) << c.bytesPerSecond;
    }
}

// A shorter tick reads less per tick, so that a second still reads at most
// Cap: 1.5 x BytesPerSecond x tickMs / 1000, rounded up; a tick of a second
// reads Cap itself.
TEST(UploadCap, PerTickItIsCapShareOfTheTickRoundedUp) {
    const struct {
        int bytesPerSecond;
        int tickMs;
        int64_t cap;
    } cases[] = {{3000, 1000, 4500}, {3, 1000, 4},     {7, 1000, 10},       {3000, 50, 225},
                 {1000, 50, 75},     {7, 50, 1},       {3001, 20, 91},      {10000, 20, 300},
                 {3, 300, 2},        {5, 500, 4},      {10000, 999, 14985}, {0, 50, 0},
                 {-3, 50, 0},        {-3000, 50, -225}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytesPerSecond << " at " << c.tickMs << " ms");
        EXPECT_EQ(CamUploader::TickCap(c.bytesPerSecond, c.tickMs), c.cap);
    }
}

// A tick of 50 ms on the fake clock: the timer is asked for 50 ms, and a
// second of ticks reads at most Cap, a frame a tick, each after its "ACK".
TEST_F(UploaderTest, ShortTickSendsSmallFramesAtTheSameRate) {
    settings.BytesPerSecond = 3000;  // Cap 4,500 a second, 225 a tick of 50 ms
    vek::CamUploader fast(io, files, settings, 50);
    EXPECT_EQ(fast.TickMs(), 50);
    fast.Connect("127.0.0.1", "secret");
    fast.OnConnected();
    fast.OnRelayBytes("OK3");
    ASSERT_TRUE(io.timer);
    EXPECT_EQ(io.timerInterval, 50);
    const QByteArray demo = RandomBytes(10000, 3);
    Append(demo);

    // Acknowledged at once: one frame a tick.
    const auto ack = [&](int) { fast.OnRelayBytes("ACK"); };
    for (int second = 0; second < 2; ++second) {
        const size_t before = io.sent.size();
        EXPECT_EQ(RunClock(fast, io, 1000, ack), 20);
        const std::vector<SentFrame> frames = FramesFrom(before);
        ASSERT_EQ(frames.size(), 20u) << second;
        for (const SentFrame& frame : frames) EXPECT_EQ(frame.piece.size(), 225);
    }
    EXPECT_EQ(fast.RawTotal(), 9000);
    // The rest: four of 225, then 100; then nothing more.
    RunClock(fast, io, 1000, ack);
    const std::vector<SentFrame> frames = FramesFrom(1);
    ASSERT_EQ(frames.size(), 45u);
    QByteArray rebuilt;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].header.PacketNumber, int(i));
        rebuilt += frames[i].piece;
    }
    EXPECT_EQ(frames.back().piece.size(), 100);
    EXPECT_EQ(rebuilt, demo);

    // Without the "ACK" nothing more goes, however many ticks pass.
    Append(RandomBytes(1000, 4));
    RunClock(fast, io, 1000);
    EXPECT_EQ(FramesFrom(1).size(), 46u);

    // The tick is kept from 20 to 1000 ms.
    EXPECT_EQ(vek::CamUploader(io, files, settings, 5).TickMs(), 20);
    EXPECT_EQ(vek::CamUploader(io, files, settings, 5000).TickMs(), 1000);
}

// With a tick of 50 ms "falling behind" keeps its meaning: the recording grew
// faster than Cap bytes a second for 10 seconds in a row, whether the game
// writes a little every tick or a burst once a second.
TEST_F(UploaderTest, FallingBehindIsMeasuredInSecondsWhateverTheTick) {
    settings.BytesPerSecond = 1000;  // Cap 1,500 a second, 75 a tick of 50 ms
    const struct {
        const char* name;
        int everyTicks;    // the game appends every this many ticks
        int bytes;         // this many bytes
        int firstShownAt;  // the first tick whose status says so; 0: never
    } cases[] = {
        {"a burst a second", 20, 2600, 200},
        {"faster than Cap, a little every tick", 1, 76, 200},
        {"Cap exactly", 1, 75, 0},
        {"a burst a second within Cap", 20, 1500, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeIo clockIo;
        QFile::remove(demoPath);
        vek::CamUploader fast(clockIo, files, settings, 50);
        fast.Connect("127.0.0.1", "secret");
        fast.OnConnected();
        fast.OnRelayBytes("OK3");
        Append(RandomBytes(c.bytes, 11));
        int shownAt = 0;
        RunClock(fast, clockIo, 20000, [&](int tick) {
            if (shownAt == 0 && clockIo.statuses.back().contains("falling behind the game")) {
                shownAt = tick;
            }
            fast.OnRelayBytes("ACK");
            if (tick % c.everyTicks == 0) Append(RandomBytes(c.bytes, static_cast<quint32>(tick)));
        });
        EXPECT_EQ(shownAt, c.firstShownAt);
        fast.Disconnect();
    }
}

TEST_F(UploaderTest, ConnectSendsThePasswordAsTypedToTheSenderPort) {
    engine.SetRelayPort(40123);
    engine.Connect("10.1.2.3", "pa ss\xc3\xa9");
    EXPECT_EQ(engine.UploadState(), vek::CamUploadState::AwaitingReply);
    EXPECT_TRUE(engine.CanSend());
    EXPECT_EQ(io.lastAddress, "10.1.2.3");
    EXPECT_EQ(io.lastPort, 40123);
    EXPECT_TRUE(io.sent.empty());
    engine.OnConnected();
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.sent[0], QByteArray("pa ss\xc3\xa9"));
}

// A relay name that does not resolve ends the attempt: idle, the timer off,
// the status line naming what was typed; nothing was sent. A late report
// changes nothing, and the next Connect starts afresh.
TEST_F(UploaderTest, ARelayNameThatDoesNotResolveIsSaidAndEndsTheAttempt) {
    engine.Connect(" nonexistent.invalid ", "secret");
    EXPECT_EQ(io.lastAddress, " nonexistent.invalid ");  // looked up by the adapter
    EXPECT_EQ(engine.UploadState(), vek::CamUploadState::AwaitingReply);
    engine.OnRelayNotFound();
    EXPECT_EQ(engine.UploadState(), vek::CamUploadState::Idle);
    EXPECT_EQ(io.statuses, std::vector<QString>{"Relay not found: nonexistent.invalid"});
    EXPECT_EQ(engine.StatusText(), CamUploader::RelayNotFoundText("nonexistent.invalid"));
    EXPECT_EQ(io.ended, std::vector<CamCloseReason>{CamCloseReason::NotFound});
    EXPECT_FALSE(io.timer);
    EXPECT_TRUE(io.sent.empty());
    engine.OnRelayNotFound();
    EXPECT_EQ(io.statuses.size(), 1u);
    EXPECT_EQ(io.ended.size(), 1u);

    // A name that resolves: the relay accepts as over a numeric address;
    // a stale report while streaming is ignored.
    io.open = false;
    ConnectAndReply("OK3");
    EXPECT_EQ(io.lastAddress, "127.0.0.1");
    ASSERT_EQ(engine.UploadState(), vek::CamUploadState::Streaming);
    engine.OnRelayNotFound();
    EXPECT_EQ(engine.UploadState(), vek::CamUploadState::Streaming);
    EXPECT_TRUE(io.timer);
    EXPECT_EQ(io.statuses.back(), "Waiting for Quake 3 Demo to start");
}

TEST_F(UploaderTest, AConnectionThatCannotStartIsSwallowed) {
    engine.Connect("", "secret");
    EXPECT_EQ(io.connects, 1);
    EXPECT_EQ(engine.UploadState(), vek::CamUploadState::AwaitingReply);
    EXPECT_TRUE(io.statuses.empty());
    EXPECT_FALSE(io.timer);
}

// The relay's reply arriving in pieces: only exactly "OK" + letter accepts,
// only exactly "BAD" refuses; anything else waits for more bytes.
TEST_F(UploaderTest, HandshakeRepliesAccumulateAcrossReads) {
    enum Outcome { Accepted, Refused, Waiting };
    const struct {
        std::vector<QByteArray> reads;
        Outcome outcome;
    } cases[] = {
        {{"OK3"}, Accepted},         {{"O", "K3"}, Accepted}, {{"OK", "3"}, Accepted},
        {{"O", "K", "3"}, Accepted}, {{"OK3X"}, Waiting},     {{"OK", "3X"}, Waiting},
        {{"ok3"}, Waiting},          {{"BAD"}, Refused},      {{"B", "AD"}, Refused},
        {{"BADX"}, Waiting},         {{"BA", "D!"}, Waiting},
    };
    for (const auto& c : cases) {
        FakeIo io;
        FakeCamIo files;
        files.run = this->files.run;
        vek::CamUploader engine(io, files, settings);
        engine.Connect("127.0.0.1", "pw");
        engine.OnConnected();
        for (const QByteArray& read : c.reads) engine.OnRelayBytes(read);
        const QByteArray all = c.reads.size() > 1 ? c.reads[0] + c.reads[1] : c.reads[0];
        switch (c.outcome) {
            case Accepted:
                EXPECT_EQ(engine.UploadState(), vek::CamUploadState::Streaming) << all.constData();
                EXPECT_EQ(engine.GameLetter(), vek::GameLetter::Quake3());
                EXPECT_TRUE(engine.ReplyText().isEmpty());
                EXPECT_TRUE(io.timer);
                ASSERT_EQ(io.statuses.size(), 1u);
                EXPECT_EQ(io.statuses.back(), "Waiting for Quake 3 Demo to start");
                EXPECT_EQ(engine.DemoPath(), QDir::toNativeSeparators(demoPath));
                EXPECT_TRUE(QFileInfo(dir.path() + "/q3/baseq3/demos").isDir());
                break;
            case Refused:
                EXPECT_EQ(engine.UploadState(), vek::CamUploadState::Idle) << all.constData();
                EXPECT_EQ(io.closes, 1);
                EXPECT_FALSE(io.open);
                EXPECT_TRUE(engine.ReplyText().isEmpty());
                EXPECT_EQ(io.ended, std::vector<CamCloseReason>{CamCloseReason::Refused});
                EXPECT_EQ(io.statuses.back(), "");
                EXPECT_FALSE(io.timer);
                break;
            case Waiting:
                // Waits on, and says that the reply is not one it knows.
                EXPECT_EQ(engine.UploadState(), vek::CamUploadState::AwaitingReply)
                    << all.constData();
                EXPECT_EQ(io.closes, 0);
                EXPECT_FALSE(io.timer);
                EXPECT_EQ(io.statuses,
                          std::vector<QString>{"Unexpected reply from the relay: " + QString(all)});
                break;
        }
    }
}

TEST_F(UploaderTest, EndlessRepliesKeepTheBufferSmallAndAreShownOnce) {
    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted);
        FakeIo io;
        FakeCamIo files;
        files.run = this->files.run;
        vek::CamUploader engine(io, files, settings);
        engine.Connect("127.0.0.1", "pw");
        engine.OnConnected();
        if (accepted) engine.OnRelayBytes("OK3");
        const size_t before = io.statuses.size();
        // A relay that sends bytes and bytes instead of a reply (here the
        // header of a frame, then a body without end).
        engine.OnRelayBytes("3000999999");
        engine.OnRelayBytes(QByteArray("\x02", 1));
        for (int i = 0; i < 1000; ++i) engine.OnRelayBytes(QByteArray(65536, '\x01'));
        EXPECT_LE(engine.ReplyText().size(), 16);
        ASSERT_EQ(io.statuses.size(), before + 1);
        EXPECT_EQ(io.statuses.back(), "Unexpected reply from the relay: 3000999999");
        // It goes on waiting: not accepted, nothing more sent.
        EXPECT_EQ(engine.UploadState(),
                  accepted ? vek::CamUploadState::Streaming : vek::CamUploadState::AwaitingReply);
        EXPECT_EQ(io.closes, 0);
    }
}

TEST_F(UploaderTest, GameLetterPicksTheDemoPathAndOtherLettersKeepTheOldOne) {
    ConnectAndReply("OK2");
    EXPECT_EQ(engine.DemoPath(),
              QDir::toNativeSeparators(dir.path() + "/q2/baseq2/demos/streamrecord.dm2"));
    EXPECT_EQ(engine.WaitingText(), "Waiting for Quake 2 Demo to start");
    EXPECT_TRUE(QFileInfo(dir.path() + "/q2/baseq2/demos").isDir());

    // Another letter keeps path and text, but goes into every header.
    ConnectAndReply("OK7");
    EXPECT_EQ(engine.GameLetter(), vek::GameLetter('7'));
    EXPECT_EQ(engine.DemoPath(),
              QDir::toNativeSeparators(dir.path() + "/q2/baseq2/demos/streamrecord.dm2"));
    EXPECT_EQ(io.statuses.back(), "Waiting for Quake 2 Demo to start");
    QFile file(engine.DemoPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("demo");
    file.close();
    const size_t before = io.sent.size();
    engine.OnUploadTick();
    ASSERT_EQ(io.sent.size(), before + 2);
    EXPECT_EQ(
        io.sent[before],
        QByteArray("7000") + QByteArray::number(io.sent[before + 1].size()).rightJustified(6, '0'));
}

TEST_F(UploaderTest, UnknownLetterInAFreshProgramNeverSends) {
    ConnectAndReply("OK9");
    EXPECT_EQ(engine.UploadState(), vek::CamUploadState::Streaming);
    EXPECT_TRUE(engine.DemoPath().isEmpty());
    EXPECT_EQ(io.statuses.back(), "");
    engine.OnUploadTick();
    EXPECT_EQ(io.sent.size(), 1u);  // the password only
}

TEST_F(UploaderTest, ConnectAndAcceptanceDeleteTheOldRecording) {
    ConnectAndReply("OK3");
    Append("old recording");
    engine.Disconnect();
    ASSERT_TRUE(QFileInfo::exists(demoPath));
    engine.Connect("127.0.0.1", "secret");
    EXPECT_FALSE(QFileInfo::exists(demoPath));

    Append("written while waiting for the verdict");
    engine.OnConnected();
    engine.OnRelayBytes("OK3");
    EXPECT_FALSE(QFileInfo::exists(demoPath));
}

// A port records under its home folder, with an extension of its protocol:
// every "streamrecord" it may write is deleted at connect and acceptance, and
// the newest one found after that is streamed.
TEST_F(UploaderTest, PortRecordingsAreWaitedForInTheHomeFolderAndTheNewestIsStreamed) {
    files.run.Game = "ioquake3";
    const QString demos = dir.path() + "/.q3a/baseq3/demos/";
    const QString dm71 = demos + "streamrecord.dm_71";
    const QString dm68 = demos + "streamrecord.dm_68";
    auto write = [](const QString& path, const QByteArray& bytes, int secondsAgo) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.flush();
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo),
                                     QFileDevice::FileModificationTime));
    };
    QDir().mkpath(demos);
    write(dm68, "left from yesterday", 86400);

    ConnectAndReply("OK3");
    EXPECT_EQ(engine.DemoPath(), QDir::toNativeSeparators(dm71));
    EXPECT_EQ(engine.Recordings(),
              QStringList({QDir::toNativeSeparators(dm71), QDir::toNativeSeparators(dm68)}));
    EXPECT_EQ(io.statuses.back(), "Waiting for Quake 3 Demo to start");
    EXPECT_FALSE(QFileInfo::exists(dm68));

    engine.OnUploadTick();  // nothing recorded yet
    EXPECT_EQ(io.sent.size(), 1u);
    write(dm71, "older recording", 60);
    write(dm68, "the recording the key started", 0);
    engine.OnUploadTick();
    EXPECT_EQ(engine.DemoPath(), QDir::toNativeSeparators(dm68));
    const std::vector<SentFrame> frames = FramesFrom(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].piece, "the recording the key started");

    // The next connection deletes both again.
    engine.Connect("127.0.0.1", "secret");
    EXPECT_FALSE(QFileInfo::exists(dm68));
    EXPECT_FALSE(QFileInfo::exists(dm71));
}

// A recording that grows faster than Cap for ten ticks in a row is reported
// with the amount not yet sent; a slower tick ends the report, and growth of
// exactly Cap never starts it.
TEST_F(UploaderTest, FallingBehindIsShownAfterTenTicksFasterThanCap) {
    SetBytesPerSecond(1000);  // Cap 1,500
    ConnectAndReply("OK3");
    QByteArray recorded;
    auto tick = [&](int grow) {
        const QByteArray bytes = RandomBytes(grow, static_cast<quint32>(recorded.size() + 7));
        Append(bytes);
        recorded += bytes;
        engine.OnUploadTick();
        engine.OnRelayBytes("ACK");
        return io.statuses.back();
    };
    // Growing by exactly Cap is keeping up, however long it goes on.
    for (int i = 0; i < CamUploader::kFallingBehindMs / 1000 + 2; ++i) {
        EXPECT_FALSE(tick(1500).contains("behind")) << i;
    }
    for (int i = 1; i < CamUploader::kFallingBehindMs / 1000; ++i) {
        EXPECT_TRUE(tick(2600).startsWith("Compressed ")) << i;
        EXPECT_FALSE(io.statuses.back().contains("behind")) << i;
    }
    // Tenth tick: 26,000 recorded, 15,000 sent.
    QString status = tick(2600);
    EXPECT_EQ(status.toStdString(),
              CamUploader::FallingBehindText(engine.RawTotal(), engine.CompressedTotal(), 11000)
                  .toStdString());
    EXPECT_TRUE(status.endsWith(", falling behind the game by 10 kb")) << status.toStdString();
    status = tick(1600);
    EXPECT_TRUE(status.endsWith(", falling behind the game by 10 kb")) << status.toStdString();
    // The growth does not outrun Cap any more: back to the plain text.
    status = tick(1400);
    EXPECT_EQ(
        status.toStdString(),
        CamUploader::CompressedText(engine.RawTotal(), engine.CompressedTotal()).toStdString());
    // A frame waiting for its ACK does not stop the counting.
    for (int i = 0; i < CamUploader::kFallingBehindMs / 1000; ++i) {
        Append(RandomBytes(2000, 99));
        engine.OnUploadTick();  // no ACK: nothing sent after the first
    }
    engine.OnRelayBytes("ACK");
    Append(RandomBytes(2000, 98));
    engine.OnUploadTick();
    EXPECT_TRUE(io.statuses.back().contains("falling behind the game by"));
}

// 10,000 bytes appended at once with BytesPerSecond 3000: pieces of 4500,
// 4500 and 1000, each only after the previous "ACK" (which may come split).
TEST_F(UploaderTest, PiecesAreCappedAndWaitForAck) {
    SetBytesPerSecond(3000);
    ConnectAndReply("OK3");
    const QByteArray demo = RandomBytes(10000, 1);
    Append(demo);

    engine.OnUploadTick();
    EXPECT_FALSE(engine.CanSend());
    EXPECT_EQ(io.statuses.back(),
              QString("Compressed 4 kb into %1 kb").arg(io.sent.back().size() / 1024));
    engine.OnUploadTick();  // no ACK yet: nothing
    EXPECT_EQ(io.sent.size(), 3u);

    engine.OnRelayBytes("AC");
    EXPECT_FALSE(engine.CanSend());
    engine.OnUploadTick();
    EXPECT_EQ(io.sent.size(), 3u);
    engine.OnRelayBytes("K");
    EXPECT_TRUE(engine.CanSend());
    EXPECT_TRUE(engine.ReplyText().isEmpty());
    engine.OnUploadTick();
    engine.OnRelayBytes("ACK");
    engine.OnUploadTick();
    engine.OnRelayBytes("ACK");
    engine.OnUploadTick();  // nothing left to read

    const std::vector<SentFrame> frames = FramesFrom(1);
    ASSERT_EQ(frames.size(), 3u);
    const int sizes[] = {4500, 4500, 1000};
    int offset = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].header.GameLetter, '3');
        EXPECT_EQ(frames[i].header.PacketNumber, i);
        EXPECT_EQ(frames[i].piece, demo.mid(offset, sizes[i]));
        offset += sizes[i];
    }
    EXPECT_EQ(engine.RawTotal(), 10000);
    int compressed = 0;
    for (size_t i = 2; i < io.sent.size(); i += 2) compressed += io.sent[i].size();
    EXPECT_EQ(engine.CompressedTotal(), compressed);
    EXPECT_EQ(io.statuses.back(), QString("Compressed 9 kb into %1 kb").arg(compressed / 1024));
}

TEST_F(UploaderTest, AckIsOnlyTheExactWord) {
    SetBytesPerSecond(1);
    ConnectAndReply("OK3");
    Append("abcdefgh");
    engine.OnUploadTick();
    engine.OnRelayBytes("ACKACK");
    EXPECT_FALSE(engine.CanSend());
    engine.OnUploadTick();
    EXPECT_EQ(io.sent.size(), 3u);
}

TEST_F(UploaderTest, NothingToSendKeepsTheStatus) {
    const struct {
        int bytesPerSecond;
        QByteArray demo;
    } cases[] = {{0, "some recorded bytes"}, {3000, ""}};
    for (const auto& c : cases) {
        SetBytesPerSecond(c.bytesPerSecond);
        ConnectAndReply("OK3");
        Append(c.demo);
        const size_t sent = io.sent.size();
        const size_t statuses = io.statuses.size();
        engine.OnUploadTick();
        engine.OnUploadTick();
        EXPECT_EQ(io.sent.size(), sent);
        EXPECT_EQ(io.statuses.size(), statuses);
        EXPECT_EQ(engine.StatusText(), "Waiting for Quake 3 Demo to start");
        EXPECT_TRUE(engine.CanSend());
    }
}

TEST_F(UploaderTest, AFileThatHasNotGrownSendsNothingAndKeepsTheStatus) {
    ConnectAndReply("OK3");
    Append("first piece");
    engine.OnUploadTick();
    engine.OnRelayBytes("ACK");
    const size_t sent = io.sent.size();
    const std::vector<QString> statuses = io.statuses;
    engine.OnUploadTick();
    EXPECT_EQ(io.sent.size(), sent);
    EXPECT_EQ(io.statuses, statuses);

    Append("second");  // grows again: read from where it stopped
    engine.OnUploadTick();
    const std::vector<SentFrame> frames = FramesFrom(1);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].piece, "second");
    EXPECT_EQ(frames[1].header.PacketNumber, 1);
}

TEST_F(UploaderTest, MissingDemoFileOnlyResetsTheCounters) {
    ConnectAndReply("OK3");
    engine.OnUploadTick();
    EXPECT_FALSE(engine.DemoFileOpen());
    EXPECT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.statuses.back(), "Waiting for Quake 3 Demo to start");
}

TEST_F(UploaderTest, ADemoPathThatCannotBeOpenedIsReportedAndTriedAgain) {
    ConnectAndReply("OK3");
    ASSERT_TRUE(QDir().mkpath(demoPath));  // a folder where the file should be
    try {
        engine.OnUploadTick();
        FAIL() << "no error";
    } catch (const vek::IoError& e) {
        EXPECT_EQ(e.Text(), "Cannot open file " + QDir::toNativeSeparators(demoPath));
    }
    EXPECT_FALSE(engine.DemoFileOpen());
    ASSERT_TRUE(QDir().rmdir(demoPath));
    Append("now a file");
    engine.OnUploadTick();
    EXPECT_TRUE(engine.DemoFileOpen());
    EXPECT_EQ(io.sent.size(), 3u);
}

TEST_F(UploaderTest, PieceReadWhileNotConnectedIsDropped) {
    ConnectAndReply("OK3");
    Append("dropped piece");
    io.open = false;
    engine.OnUploadTick();
    EXPECT_EQ(io.sent.size(), 1u);
    EXPECT_TRUE(engine.CanSend());
    EXPECT_EQ(engine.PacketNumber(), 0);
    EXPECT_EQ(engine.RawTotal(), 13);
    EXPECT_EQ(io.statuses.back(), "Compressed 0 kb into 0 kb");
    io.open = true;
    Append("next");
    engine.OnUploadTick();
    const std::vector<SentFrame> frames = FramesFrom(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].piece, "next");
    EXPECT_EQ(frames[0].header.PacketNumber, 0);
}

TEST_F(UploaderTest, DroppedConnectionStopsAndReconnectNumbersFromZero) {
    ConnectAndReply("OK3");
    Append("one");
    engine.OnUploadTick();
    engine.OnRelayBytes("ACK");
    Append("two");
    engine.OnUploadTick();
    EXPECT_EQ(engine.PacketNumber(), 2);

    io.open = false;
    engine.OnClosed();
    EXPECT_EQ(engine.UploadState(), vek::CamUploadState::Idle);
    EXPECT_FALSE(io.timer);
    EXPECT_FALSE(engine.DemoFileOpen());
    EXPECT_EQ(io.statuses.back(), "");
    EXPECT_EQ(io.ended.back(), CamCloseReason::ByRelay);
    EXPECT_EQ(engine.PacketNumber(), 2);  // kept until the next first tick

    engine.Connect("127.0.0.1", "secret");
    EXPECT_EQ(engine.CompressedTotal(), 0);
    engine.OnConnected();
    engine.OnRelayBytes("OK3");
    const size_t from = io.sent.size();
    Append("three");  // the old recording was deleted: this is a new one
    engine.OnUploadTick();
    const std::vector<SentFrame> frames = FramesFrom(from);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.PacketNumber, 0);
    EXPECT_EQ(frames[0].piece, "three");
    EXPECT_EQ(engine.RawTotal(), 5);
}

TEST_F(UploaderTest, ConnectWhileConnectedClosesFirst) {
    ConnectAndReply("OK3");
    engine.Connect("127.0.0.2", "again");
    EXPECT_EQ(io.closes, 1);
    EXPECT_EQ(io.ended, std::vector<CamCloseReason>{CamCloseReason::ByUser});
    EXPECT_EQ(engine.UploadState(), vek::CamUploadState::AwaitingReply);
    EXPECT_EQ(io.connects, 2);
    engine.Disconnect();
    EXPECT_EQ(engine.UploadState(), vek::CamUploadState::Idle);
    engine.Disconnect();  // not connected: nothing
    EXPECT_EQ(io.closes, 2);
}

// A demo needing more than 1000 frames: frame 999 is the last; the next tick
// closes the connection and says why. No longer number field is ever sent.
TEST_F(UploaderTest, StreamStopsAtItsLimitOf1000Packets) {
    SetBytesPerSecond(1);  // two bytes a frame
    ConnectAndReply("OK3");
    Append(RandomBytes(2 * 1000 + 10, 3));
    for (int i = 0; i < 1000; ++i) {
        engine.OnUploadTick();
        engine.OnRelayBytes("ACK");
    }
    EXPECT_EQ(io.sent.size(), 1u + 2 * 1000);
    EXPECT_EQ(io.sent[io.sent.size() - 2].left(4), "3999");
    EXPECT_EQ(engine.UploadState(), vek::CamUploadState::Streaming);

    engine.OnUploadTick();
    EXPECT_EQ(io.sent.size(), 1u + 2 * 1000);
    EXPECT_EQ(engine.UploadState(), vek::CamUploadState::Idle);
    EXPECT_EQ(io.closes, 1);
    EXPECT_FALSE(io.timer);
    EXPECT_EQ(io.ended.back(), CamCloseReason::PacketLimit);
    EXPECT_EQ(io.statuses.back(), CamUploader::PacketLimitText());
    EXPECT_TRUE(io.statuses.back().contains("1000 packets"));
}

// The game starts a new recording under the same name: the camera starts a
// new demo at the relay (new connection, handshake, numbers from 000) and
// streams the new recording from its beginning without deleting it.
TEST_F(UploaderTest, AShrinkingDemoFileStartsANewDemoAtTheRelay) {
    ConnectAndReply("OK3");
    Append(RandomBytes(3000, 4));
    engine.OnUploadTick();
    engine.OnRelayBytes("ACK");

    const QByteArray second = RandomBytes(1200, 5);
    {
        QFile file(demoPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(second);
    }
    engine.OnUploadTick();
    EXPECT_EQ(io.closes, 1);
    EXPECT_EQ(io.ended.back(), CamCloseReason::NewRecording);
    EXPECT_EQ(io.connects, 2);
    EXPECT_EQ(io.lastAddress, "127.0.0.1");
    EXPECT_EQ(engine.UploadState(), vek::CamUploadState::AwaitingReply);
    EXPECT_FALSE(io.timer);
    EXPECT_EQ(io.statuses.back(), CamUploader::NewRecordingText());

    const size_t passwordAt = io.sent.size();
    engine.OnConnected();
    ASSERT_EQ(io.sent.size(), passwordAt + 1);
    EXPECT_EQ(io.sent[passwordAt], "secret");
    engine.OnRelayBytes("OK3");
    ASSERT_TRUE(QFileInfo::exists(demoPath));
    engine.OnUploadTick();
    const std::vector<SentFrame> frames = FramesFrom(passwordAt + 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.PacketNumber, 0);
    EXPECT_EQ(frames[0].piece, second);
}

// Real recordings grown in uneven chunks: the camera sometimes falls behind
// and catches up; the inflated bodies in number order rebuild each file.
TEST_F(UploaderTest, RealDemosGrownInChunksAreRebuiltByteForByte) {
    const QString demos = qEnvironmentVariable("VEK_DEMOS");
    const QStringList names = {"test.dm2", "testduel.dm2", "team_chat.dm_68", "duel.dm3"};
    int tested = 0;
    quint32 seed = 11;
    for (const QString& name : names) {
        QFile source(demos + "/" + name);
        if (!source.open(QIODevice::ReadOnly)) continue;
        const QByteArray recording = source.readAll();
        ++tested;

        FakeIo io;
        FakeCamIo files;
        files.run = this->files.run;
        vek::CamSettings settings = this->settings;
        settings.BytesPerSecond = 10000;
        vek::CamUploader engine(io, files, settings);
        engine.Connect("127.0.0.1", "pw");
        engine.OnConnected();
        engine.OnRelayBytes("OK3");
        QFile::remove(demoPath);

        QRandomGenerator gen(seed++);
        qsizetype written = 0;
        QByteArray rebuilt;
        int expectedNumber = 0;
        size_t seen = 1;
        while (rebuilt.size() < recording.size()) {
            if (written < recording.size()) {
                const qsizetype chunk =
                    std::min<qsizetype>(gen.bounded(20000), recording.size() - written);
                Append(recording.mid(written, chunk));
                written += chunk;
            }
            engine.OnUploadTick();
            for (const SentFrame& frame : FramesIn(io, seen)) {
                EXPECT_EQ(frame.header.PacketNumber, expectedNumber++);
                EXPECT_LE(frame.piece.size(), 15000);
                rebuilt += frame.piece;
            }
            seen = io.sent.size();
            engine.OnRelayBytes("ACK");
            ASSERT_LE(expectedNumber, 999) << name.toStdString();
        }
        EXPECT_EQ(rebuilt, recording) << name.toStdString();
        EXPECT_EQ(engine.RawTotal(), recording.size());
        QFile::remove(demoPath);
    }
    if (tested == 0) GTEST_SKIP() << "demo recordings not found";
}

// Every change of UploadState is one row here; what is not a row is refused.
TEST(CamUploadStateTest, TransitionsAndIllegalEvents) {
    using S = vek::CamUploadState;
    using E = vek::CamUploadEvent;
    const struct {
        S from;
        E event;
        std::optional<S> to;
    } rows[] = {
        {S::Idle, E::ConnectStarted, S::AwaitingReply},
        {S::AwaitingReply, E::ConnectStarted, S::AwaitingReply},
        {S::Streaming, E::ConnectStarted, std::nullopt},
        {S::Idle, E::Accepted, std::nullopt},
        {S::AwaitingReply, E::Accepted, S::Streaming},
        {S::Streaming, E::Accepted, std::nullopt},
        {S::Idle, E::Closed, std::nullopt},
        {S::AwaitingReply, E::Closed, S::Idle},
        {S::Streaming, E::Closed, S::Idle},
        {S::Idle, E::NotFound, std::nullopt},
        {S::AwaitingReply, E::NotFound, S::Idle},
        {S::Streaming, E::NotFound, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE((vek::ToText(row.event) + " while " + vek::ToText(row.from)).toStdString());
        EXPECT_EQ(vek::NextUploadState(row.from, row.event), row.to);
    }
}

TEST_F(UploaderTest, ACloseWithNoConnectionIsRefused) {
    // Nothing connected: a closed event has nothing to end.
    engine.OnClosed();
    EXPECT_EQ(engine.UploadState(), vek::CamUploadState::Idle);
    EXPECT_TRUE(io.ended.empty());
    EXPECT_TRUE(io.statuses.empty());
    // Once ended, a connection does not end a second time.
    ConnectAndReply("OK3");
    io.open = false;
    engine.OnClosed();
    engine.OnClosed();
    EXPECT_EQ(io.ended, std::vector<CamCloseReason>{CamCloseReason::ByRelay});
    EXPECT_EQ(engine.UploadState(), vek::CamUploadState::Idle);
}

}  // namespace
