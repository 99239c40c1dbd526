#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <random>

#include "common/engine_error.h"
#include "common/paths.h"
#include "fake_viewer_io.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"
#include "viewer/viewer_engine.h"

namespace {

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return file.readAll();
}

// Bytes that do not compress.
QByteArray Noise(int size, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
}

QByteArray Frame(char letter, int number, const QByteArray& piece) {
    return vek::BuildFrame(letter, number, vek::CompressPiece(piece));
}

class ViewerEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        engine = std::make_unique<vek::ViewerEngine>(io);
        io.engine = engine.get();
        // No engine on PATH: the classic games.
        vek::GameRun run;
        run.Environment = vek::GameEnvironment{{}, temp.path()};
        io.run = run;
        vek::ViewerSettings settings;
        settings.Quake2Dir = temp.filePath("q2") + "/";
        settings.Quake3Dir = temp.filePath("q3") + "/";
        engine->LoadSettings(settings);
    }
    void TearDown() override {}

    // The settings as the store holds them at start-up, edited.
    void LoadSettings(const std::function<void(vek::ViewerSettings&)>& edit) {
        vek::ViewerSettings settings = engine->Settings();
        edit(settings);
        engine->LoadSettings(settings);
    }

    void Connect() {
        engine->Connect("relay.example");
        io.Accept();
    }
    void Receive(const QByteArray& bytes) { engine->OnRelayBytes(bytes); }
    // Connects and takes the game letter with the first read.
    void Start(char letter, const QByteArray& rest = {}) {
        Connect();
        Receive(QByteArray(1, letter) + rest);
    }
    void Tick() { engine->OnWriterTick(); }
    QString DemoPath(const QString& dir, const QString& mod, const QString& ext) {
        return vek::JoinPath({dir, mod, "\\demos\\streamdemo", ext});
    }
    // An empty stand-in for the game program in the game folder.
    void PutGameProgram(const QString& dir, const QString& name) {
        QDir().mkpath(dir);
        QFile file(vek::JoinPath({dir, name}));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QTemporaryDir temp;
    FakeViewerIo io;
    std::unique_ptr<vek::ViewerEngine> engine;
};

TEST_F(ViewerEngineTest, LetterAndFirstFrameInOneReadStoreAndAcknowledgeOnce) {
    const QByteArray piece("first piece of the demo");
    Start('3', Frame('3', 0, piece));

    EXPECT_EQ(engine->GameLetter(), vek::GameLetter::Quake3());
    EXPECT_TRUE(engine->GameLetterTaken());
    EXPECT_EQ(io.statuses, QStringList{"Waiting for Quake 3 Demo to start"});
    EXPECT_EQ(io.sent, "K");
    ASSERT_EQ(engine->Packets().Count(), 1);
    EXPECT_EQ(vek::InflateBody(engine->Packets().Items(0).Data), piece);
    EXPECT_EQ(engine->Packets().Items(0).Size, engine->Packets().Items(0).Data.size());
    // The demo file exists, empty, and the writer runs.
    const QString path = DemoPath(engine->Quake3Dir(), "baseq3", ".dm3");
    EXPECT_EQ(engine->DemoFilePath(), path);
    ASSERT_TRUE(engine->DemoFileOpen());
    EXPECT_EQ(ReadFile(path), QByteArray());
    EXPECT_TRUE(io.timer);
    EXPECT_TRUE(engine->ReceiveBuffer().Buffer().isEmpty());
}

TEST_F(ViewerEngineTest, DerivedValuesFollowTheLetter) {
    LoadSettings([](vek::ViewerSettings& s) { s.Quake2ModName = "ctf"; });
    struct Case {
        char letter;
        QString program, extension, waiting, dir, demos, demoPath, parameters;
        int threshold;
    };
    const Case cases[] = {
        {'2', "quake2.exe", ".dm2", "Waiting for Quake 2 Demo to start", engine->Quake2Dir(),
         vek::JoinPath({"ctf\\demos\\"}), DemoPath(engine->Quake2Dir(), "ctf", ".dm2"),
         "+set game ctf +map streamdemo.dm2", 20000},
        {'3', "quake3.exe", ".dm3", "Waiting for Quake 3 Demo to start", engine->Quake3Dir(),
         vek::JoinPath({"baseq3\\demos\\"}), DemoPath(engine->Quake3Dir(), "baseq3", ".dm3"),
         "+demo streamdemo.dm3", 40000},
    };
    // The letter is the first byte a relay sends.
    for (const Case& c : cases) {
        Start(c.letter);
        EXPECT_EQ(engine->GameProgram(), c.program);
        EXPECT_EQ(engine->DemoExtension(), c.extension);
        EXPECT_EQ(engine->WaitingText(), c.waiting);
        EXPECT_EQ(engine->GameDir(), c.dir);
        EXPECT_EQ(engine->DemosFolder(), c.demos);
        EXPECT_EQ(engine->DemoFilePath(), c.demoPath);
        EXPECT_EQ(engine->LaunchParameters(), c.parameters);
        EXPECT_EQ(engine->BufferThreshold(), c.threshold);
        engine->Disconnect();
    }
    // Another letter renews only program and extension.
    Start('7');
    EXPECT_EQ(engine->GameProgram(), "quake7.exe");
    EXPECT_EQ(engine->DemoExtension(), ".dm7");
    EXPECT_EQ(engine->LaunchParameters(), "+demo streamdemo.dm3");
    EXPECT_EQ(engine->BufferThreshold(), 40000);
}

TEST_F(ViewerEngineTest, TwoFramesInOneReadAreTakenOnePerDataEvent) {
    const QByteArray second = Frame('3', 1, "second");
    const QByteArray third = Frame('3', 2, "third");
    Start('3');
    Receive(Frame('3', 0, "first") + second);
    EXPECT_EQ(engine->Packets().Count(), 1);
    EXPECT_EQ(io.sent, "K");
    EXPECT_EQ(engine->ReceiveBuffer().Buffer(), second);

    // The next read brings the start of the third frame: the second is taken.
    Receive(third.left(4));
    ASSERT_EQ(engine->Packets().Count(), 2);
    EXPECT_EQ(io.sent, "KK");
    EXPECT_EQ(vek::InflateBody(engine->Packets().Items(1).Data), "second");
    Receive(third.mid(4));
    EXPECT_EQ(engine->Packets().Count(), 3);
    EXPECT_EQ(io.sent, "KKK");

    // A second frame of the longest length a header can give waits whole for
    // the next read too: the connection stays (only more than one frame's
    // worth left over means a relay that does not wait for "K").
    const QByteArray longest = vek::BuildFrame('3', 4, QByteArray(vek::kMaxBodyLength, 'x'));
    Receive(Frame('3', 3, "fourth") + longest);
    EXPECT_TRUE(io.connected);
    EXPECT_EQ(io.sent, "KKKK");
    EXPECT_EQ(engine->ReceiveBuffer().Size(), longest.size());
    Receive(Frame('3', 5, "sixth").left(3));
    EXPECT_TRUE(io.connected);
    EXPECT_EQ(io.sent, "KKKKK");
    ASSERT_EQ(engine->Packets().Count(), 5);
    EXPECT_EQ(engine->Packets().Items(4).Size, vek::kMaxBodyLength);
    EXPECT_TRUE(engine->DropReason().isEmpty());
}

TEST_F(ViewerEngineTest, FrameSplitOverReadsIsStoredOnlyWithItsLastByte) {
    const QByteArray piece = Noise(3000, 7);
    const QByteArray frame = Frame('3', 0, piece);
    const std::vector<int> splits[] = {{1}, {4}, {10}, {11}, {1000}};
    for (const auto& split : splits) {
        SCOPED_TRACE(split[0]);
        TearDown();
        engine.reset();
        io = FakeViewerIo();
        SetUp();
        Start('3');
        int offset = 0;
        while (offset < frame.size()) {
            const int size = std::min<int>(split[0], static_cast<int>(frame.size()) - offset);
            EXPECT_EQ(io.sent, "");
            EXPECT_EQ(engine->Packets().Count(), 0);
            Receive(frame.mid(offset, size));
            offset += size;
        }
        EXPECT_EQ(io.sent, "K");
        ASSERT_EQ(engine->Packets().Count(), 1);
        EXPECT_EQ(vek::InflateBody(engine->Packets().Items(0).Data), piece);
    }
}

TEST_F(ViewerEngineTest, HeaderFieldsThatAreNotDigitsEndTheConnection) {
    const char* headers[] = {"3 01000010", "300-000010", "3x01000010", "3001+00010", "300100001a"};
    for (const char* header : headers) {
        SCOPED_TRACE(header);
        io.closeCalls = 0;
        io.finished = 0;
        io.sent.clear();
        Start('3', QByteArray(header) + "0123456789");
        EXPECT_EQ(io.closeCalls, 1);
        EXPECT_EQ(io.finished, 1);
        EXPECT_EQ(io.sent, "");
        EXPECT_FALSE(engine->DropReason().isEmpty());
        EXPECT_FALSE(engine->DemoFileOpen());
        EXPECT_FALSE(io.timer);
        // The clean-up empties the status line, which then says what happened.
        ASSERT_GE(io.statuses.size(), 2);
        EXPECT_EQ(io.statuses[io.statuses.size() - 2], "");
        EXPECT_EQ(io.statuses.last(), "Connection dropped: frame header is not a valid header");
        EXPECT_EQ(io.position, 0);
    }
}

TEST_F(ViewerEngineTest, EmptyBodyIsStoredAndAcknowledgedThenFailsAtTheWriter) {
    Start('3', QByteArray("3000000000"));
    EXPECT_EQ(io.sent, "K");
    ASSERT_EQ(engine->Packets().Count(), 1);
    EXPECT_EQ(engine->Packets().Items(0).Size, 0);
    EXPECT_TRUE(engine->Packets().Items(0).Data.isEmpty());

    Tick();
    EXPECT_EQ(io.errors, QStringList{"Error in Archiving Routines: buffer error"});
    EXPECT_FALSE(io.timer);
    EXPECT_EQ(engine->WriteIndex(), 0);
    // Receiving and acknowledging go on; the file stays open.
    Receive(Frame('3', 1, "more"));
    EXPECT_EQ(io.sent, "KK");
    EXPECT_TRUE(engine->DemoFileOpen());
    EXPECT_FALSE(io.timer);
}

TEST_F(ViewerEngineTest, CorruptBodyAndBodyPastTheBoundAreInflateErrors) {
    engine->SetMaxInflatedSize(1000);
    QByteArray corrupt = vek::CompressPiece(Noise(200, 3));
    corrupt[5] = static_cast<char>(corrupt[5] ^ 0x55);
    corrupt[6] = static_cast<char>(corrupt[6] ^ 0x55);
    Start('3', vek::BuildFrame('3', 0, vek::CompressPiece(QByteArray(2000, 'a'))));
    Tick();
    ASSERT_EQ(io.errors.size(), 1);
    EXPECT_TRUE(io.errors[0].startsWith("Error in Archiving Routines: "))
        << io.errors[0].toStdString();
    EXPECT_FALSE(io.timer);
    EXPECT_EQ(ReadFile(engine->DemoFilePath()), QByteArray());

    engine->Disconnect();
    io.connected = false;
    Start('3', vek::BuildFrame('3', 0, corrupt));
    Tick();
    ASSERT_EQ(io.errors.size(), 2);
    EXPECT_TRUE(io.errors[1].startsWith("Error in Archiving Routines: "))
        << io.errors[1].toStdString();
    EXPECT_FALSE(io.timer);
}

TEST_F(ViewerEngineTest, WriterTakesOnePacketPerTickInNumberOrder) {
    Start('3', Frame('3', 0, "zero|"));
    Tick();
    EXPECT_EQ(ReadFile(engine->DemoFilePath()), "zero|");
    EXPECT_TRUE(io.timer);
    // Packet 1 has not arrived: the tick does nothing and keeps the timer on.
    Tick();
    EXPECT_EQ(engine->WriteIndex(), 1);
    EXPECT_TRUE(io.timer);
    // A jump to 3 fills slots 1 to 3 with its data; frame 2 replaces its slot.
    Receive(Frame('3', 3, "three|"));
    ASSERT_EQ(engine->Packets().Count(), 4);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(vek::InflateBody(engine->Packets().Items(i).Data), "three|") << i;
    }
    Receive(Frame('3', 2, "two|"));
    EXPECT_EQ(io.sent, "KKK");
    for (int i = 0; i < 4; ++i) Tick();
    EXPECT_EQ(ReadFile(engine->DemoFilePath()), "zero|three|two|three|");
    EXPECT_EQ(engine->WriteIndex(), 4);
    // Replacing a written packet leaves the file as it is.
    Receive(Frame('3', 1, "one|"));
    Tick();
    EXPECT_EQ(ReadFile(engine->DemoFilePath()), "zero|three|two|three|");
}

// The writer's tick on the fake clock: the timer is asked for the tick, and
// each tick writes one packet, so a second of a 50 ms tick writes twenty.
TEST_F(ViewerEngineTest, WriterWritesOnePacketEachTickOfItsInterval) {
    struct Case {
        int tickMs;
        int interval;
        int packetsPerSecond;
    };
    for (const Case& c : {Case{1000, 1000, 1}, Case{50, 50, 20}, Case{20, 20, 50},
                          Case{300, 300, 3}, Case{0, 20, 50}, Case{2000, 1000, 1}}) {
        SCOPED_TRACE(c.tickMs);
        FakeViewerIo clockIo;
        clockIo.run = io.run;
        vek::ViewerEngine ticking(clockIo, c.tickMs);
        clockIo.engine = &ticking;
        ticking.LoadSettings(engine->Settings());
        EXPECT_EQ(ticking.TickMs(), c.interval);
        ticking.Connect("relay.example");
        clockIo.Accept();
        ticking.OnRelayBytes("3");
        std::vector<QByteArray> pieces;
        for (int n = 0; n < 60; ++n) {
            pieces.push_back(Noise(100 + n, static_cast<unsigned>(n)));
            ticking.OnRelayBytes(Frame('3', n, pieces.back()));
        }
        ASSERT_EQ(ticking.Packets().Count(), 60);
        ASSERT_TRUE(clockIo.timer);
        EXPECT_EQ(clockIo.timerInterval, c.interval);

        EXPECT_EQ(clockIo.RunClock(1000), c.packetsPerSecond);
        EXPECT_EQ(ticking.WriteIndex(), c.packetsPerSecond);
        QByteArray written;
        for (int n = 0; n < c.packetsPerSecond; ++n) written += pieces[size_t(n)];
        EXPECT_EQ(ReadFile(ticking.DemoFilePath()), written);
        EXPECT_EQ(clockIo.timerInterval, c.interval);  // started again with the tick
        ticking.Disconnect();
    }
}

TEST_F(ViewerEngineTest, NewDemoOnTheSameConnectionStartsTheFileOver) {
    PutGameProgram(engine->Quake3Dir(), "quake3.exe");
    const QByteArray oldPiece = Noise(41000, 1);
    Start('3', Frame('3', 0, oldPiece));
    Receive(Frame('3', 1, "old tail"));
    Tick();
    ASSERT_EQ(io.starts.size(), 1u);
    EXPECT_EQ(io.position, 40);

    // The relay started a new demo: frame 000 again.
    const QByteArray newPiece = Noise(40001, 2);
    Receive(Frame('3', 0, newPiece));
    EXPECT_EQ(io.sent, "KKK");
    EXPECT_EQ(engine->Packets().Count(), 1);
    EXPECT_EQ(engine->WriteIndex(), 0);
    EXPECT_EQ(engine->CompressedTotal(), 0);
    EXPECT_EQ(engine->DecompressedTotal(), 0);
    EXPECT_FALSE(engine->PlaybackStarted());
    EXPECT_EQ(io.position, 0);
    EXPECT_EQ(ReadFile(engine->DemoFilePath()), QByteArray());
    EXPECT_TRUE(io.timer);

    Tick();
    EXPECT_EQ(ReadFile(engine->DemoFilePath()), newPiece);
    EXPECT_EQ(io.starts.size(), 2u);
    // Other replacements only replace.
    Receive(Frame('3', 1, "a"));
    Receive(Frame('3', 1, "b"));
    EXPECT_EQ(engine->Packets().Count(), 2);
    Tick();
    EXPECT_EQ(ReadFile(engine->DemoFilePath()), newPiece + "b");
}

TEST_F(ViewerEngineTest, NewDemoRestartsAWriterStoppedByAnError) {
    Start('3', QByteArray("3000000000"));
    Tick();
    EXPECT_FALSE(io.timer);
    Receive(Frame('3', 0, "fresh"));
    EXPECT_TRUE(io.timer);
    Tick();
    EXPECT_EQ(ReadFile(engine->DemoFilePath()), "fresh");
}

TEST_F(ViewerEngineTest, GameStartsOnlyPastTheThreshold) {
    struct Case {
        char letter;
        QString dirProgram;
        int threshold;
        QStringList arguments;
    };
    const Case cases[] = {
        {'2', "quake2.exe", 20000, {"+set", "game", "baseq2", "+map", "streamdemo.dm2"}},
        {'3', "quake3.exe", 40000, {"+demo", "streamdemo.dm3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        io.connected = false;
        io.starts.clear();
        const QString dir = c.letter == '2' ? engine->Quake2Dir() : engine->Quake3Dir();
        PutGameProgram(dir, c.dirProgram);
        Start(c.letter, Frame(c.letter, 0, Noise(c.threshold - 100, 4)));
        Receive(Frame(c.letter, 1, QByteArray(100, 'x')));
        Receive(Frame(c.letter, 2, QByteArray(1, 'y')));
        Tick();
        Tick();
        EXPECT_EQ(engine->DecompressedTotal(), c.threshold);
        EXPECT_TRUE(io.starts.empty());
        EXPECT_FALSE(engine->PlaybackStarted());
        Tick();
        EXPECT_TRUE(engine->PlaybackStarted());
        ASSERT_EQ(io.starts.size(), 1u);
        EXPECT_EQ(io.starts[0].program, vek::JoinPath({dir, c.dirProgram}));
        EXPECT_EQ(io.starts[0].arguments, c.arguments);
        EXPECT_EQ(io.starts[0].folder, dir);
        // Once per connection.
        Receive(Frame(c.letter, 3, QByteArray(5000, 'z')));
        Tick();
        EXPECT_EQ(io.starts.size(), 1u);
        engine->Disconnect();
    }
}

TEST_F(ViewerEngineTest, MissingGameProgramMeansNoStartAndNoRetry) {
    Start('3', Frame('3', 0, Noise(40001, 5)));
    Tick();
    EXPECT_TRUE(engine->PlaybackStarted());
    EXPECT_TRUE(io.starts.empty());
    EXPECT_TRUE(io.errors.empty());
    PutGameProgram(engine->Quake3Dir(), "quake3.exe");
    Receive(Frame('3', 1, Noise(1000, 6)));
    Tick();
    EXPECT_TRUE(io.starts.empty());
}

// An engine found on PATH: the demo goes into the demos folder it reads
// under the home folder, named with the extension it plays, and it is
// started there with its own arguments.
TEST_F(ViewerEngineTest, PortPlaysTheDemoFromItsHomeFolder) {
    const QString bin = temp.filePath("bin") + "/";
    PutGameProgram(bin, "openarena");
    QFile(bin + "openarena").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    vek::GameRun run;
    run.Environment = vek::GameEnvironment{{bin}, temp.filePath("home")};
    io.run = run;
    LoadSettings(
        [](vek::ViewerSettings& s) { s.Quake3Dir = "C:\\Quake3"; });  // the default, no folder here

    Start('3', Frame('3', 0, Noise(40001, 11)));
    const QString game = vek::NativeSeparators(temp.filePath("home") + "/.openarena/");
    EXPECT_EQ(engine->DemoFilePath(),
              game + vek::NativeSeparators("baseoa/demos/streamdemo.dm_71"));
    EXPECT_EQ(engine->GameDir(), game);
    EXPECT_EQ(engine->LaunchParameters(), "+demo streamdemo.dm_71");
    EXPECT_EQ(io.statuses.back(), "Waiting for Quake 3 Demo to start");
    Tick();
    ASSERT_EQ(io.starts.size(), 1u);
    EXPECT_EQ(io.starts[0].program, QFileInfo(bin + "openarena").absoluteFilePath());
    EXPECT_EQ(io.starts[0].arguments, (QStringList{"+demo", "streamdemo.dm_71"}));
    EXPECT_EQ(io.starts[0].folder, game);
    EXPECT_EQ(ReadFile(engine->DemoFilePath()).size(), 40001);
    engine->Disconnect();
}

// Only the game of the letter the relay sent is started: with a Quake III
// engine chosen and installed, a Quake 2 stream starts Quake 2.
TEST_F(ViewerEngineTest, AQuake2StreamNeverStartsAQuake3Engine) {
    const QString bin = temp.filePath("bin") + "/";
    PutGameProgram(bin, "openarena");
    QFile(bin + "openarena").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    vek::GameRun run;
    run.Game = "openarena";
    run.Program = bin + "openarena";
    run.Environment = vek::GameEnvironment{{bin}, temp.filePath("home")};
    io.run = run;
    LoadSettings([](vek::ViewerSettings& s) { s.Games.Quake3Game = "openarena"; });

    Start('2', Frame('2', 0, Noise(20001, 12)));
    Tick();
    EXPECT_TRUE(engine->PlaybackStarted());
    EXPECT_TRUE(io.starts.empty());  // no quake2.exe in the Quake 2 folder
    engine->Disconnect();
    io.connected = false;

    PutGameProgram(engine->Quake2Dir(), "quake2.exe");
    Start('2', Frame('2', 0, Noise(20001, 13)));
    Tick();
    ASSERT_EQ(io.starts.size(), 1u);
    EXPECT_EQ(io.starts[0].program,
              QFileInfo(engine->Quake2Dir() + "quake2.exe").absoluteFilePath());
    EXPECT_EQ(io.starts[0].arguments,
              (QStringList{"+set", "game", "baseq2", "+map", "streamdemo.dm2"}));
    engine->Disconnect();
}

// A port's program that is not found is named in the status line with the
// folders looked in; writing goes on and the status keeps that text.
TEST_F(ViewerEngineTest, MissingPortProgramIsReportedAndWritingGoesOn) {
    vek::GameRun run;
    run.Environment = vek::GameEnvironment{{temp.filePath("bin")}, temp.filePath("home")};
    io.run = run;
    LoadSettings([](vek::ViewerSettings& s) { s.Games.Quake3Game = "ioquake3"; });
    Start('3', Frame('3', 0, Noise(40001, 14)));
    Tick();
    const QString missing =
        "Game program not found: ioquake3 (looked in " + temp.filePath("bin") + ")";
    EXPECT_EQ(io.statuses.back(), missing);
    EXPECT_TRUE(io.starts.empty());
    const qsizetype shown = io.statuses.size();
    Receive(Frame('3', 1, Noise(500, 15)));
    Tick();
    EXPECT_EQ(ReadFile(engine->DemoFilePath()).size(), 40501);
    EXPECT_EQ(io.statuses.size(), shown);
    EXPECT_EQ(engine->StatusText(), missing);
    engine->Disconnect();
}

// A port's program installed after the first frame and before the game
// starts is looked for again, for the game chosen for the stream's letter and
// with that letter's settings: not the port detection would find first, not
// the program set for the other letter.
TEST_F(ViewerEngineTest, PortProgramInstalledBeforeTheStartIsFoundForTheChosenGame) {
    const QString bin = temp.filePath("bin") + "/";
    struct Case {
        char letter;
        vek::GameKeys games;    // program paths as file names in bin
        QStringList installed;  // put in bin before the threshold is passed
        QString started;        // the file in bin that is started
        QStringList arguments;
        int threshold;
    };
    const Case cases[] = {
        {'3',
         {"", "ioquake3", "q2-own", ""},
         {"ioquake3", "openarena", "q2-own"},
         "ioquake3",
         {"+demo", "streamdemo.dm_71"},
         40000},
        {'2',
         {"yquake2", "", "yq2-own", "q3-own"},
         {"yq2-own", "yquake2", "q3-own"},
         "yq2-own",
         {"+set", "game", "baseq2", "+map", "streamdemo.dm2"},
         20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        QDir(bin).removeRecursively();
        io.connected = false;
        io.starts.clear();
        vek::GameRun run;
        run.Environment = vek::GameEnvironment{{bin}, temp.filePath("home")};
        io.run = run;
        LoadSettings([&](vek::ViewerSettings& s) {
            s.Games = c.games;
            for (QString* program : {&s.Games.Quake2Program, &s.Games.Quake3Program}) {
                if (!program->isEmpty()) *program = bin + *program;
            }
        });

        Start(c.letter, Frame(c.letter, 0, Noise(c.threshold + 1, 16)));
        EXPECT_TRUE(engine->PlayedGame().Program.isEmpty());  // nothing installed yet
        for (const QString& name : c.installed) {
            PutGameProgram(bin, name);
            QFile(bin + name).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        Tick();
        ASSERT_EQ(io.starts.size(), 1u);
        EXPECT_EQ(io.starts[0].program, QFileInfo(bin + c.started).absoluteFilePath());
        EXPECT_EQ(io.starts[0].arguments, c.arguments);
        EXPECT_EQ(io.starts[0].folder, vek::NativeSeparators(engine->GameDir()));
        engine->Disconnect();
    }
}

TEST_F(ViewerEngineTest, WithoutAGameFolderTheProgramInTheCurrentFolderIsStarted) {
    // Quake3Dir emptied: program and demo file are looked up in the current
    // folder, and that very program file is started.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(temp.path());
    LoadSettings([](vek::ViewerSettings& s) { s.Quake3Dir.clear(); });
    PutGameProgram(temp.path() + "/", "quake3.exe");
    QDir().mkpath(temp.filePath("baseq3"));
    Start('3', Frame('3', 0, Noise(40001, 9)));
    Tick();
    QDir::setCurrent(previous);
    ASSERT_EQ(io.starts.size(), 1u);
    EXPECT_EQ(io.starts[0].program, QDir(temp.path()).absoluteFilePath("quake3.exe"));
    EXPECT_EQ(io.starts[0].arguments, (QStringList{"+demo", "streamdemo.dm3"}));
    EXPECT_EQ(io.starts[0].folder, "");
    engine->Disconnect();
}

TEST_F(ViewerEngineTest, OnlyTheTwoKnownGamesAreStarted) {
    // A first connection sets the paths; a later one brings another letter,
    // which keeps those paths but names another program.
    Start('3', Frame('3', 0, "x"));
    engine->Disconnect();
    io.connected = false;
    PutGameProgram(engine->Quake3Dir(), "quake4.exe");
    Start('4', Frame('4', 0, Noise(40001, 8)));
    EXPECT_EQ(engine->GameProgram(), "quake4.exe");
    Tick();
    EXPECT_TRUE(engine->PlaybackStarted());
    EXPECT_TRUE(io.starts.empty());
}

TEST_F(ViewerEngineTest, UnknownLetterInTheFirstConnectionEndsIt) {
    Start('4', Frame('4', 0, "x"));
    EXPECT_EQ(io.closeCalls, 1);
    EXPECT_FALSE(engine->DemoFileOpen());
    EXPECT_EQ(io.sent, "");
}

TEST_F(ViewerEngineTest, ProgressAndStatusOfOnePacket) {
    // A piece of 21000 bytes whose body is exactly 3000 bytes long.
    QByteArray piece, body;
    for (unsigned seed = 1; seed < 20 && body.size() != 3000; ++seed) {
        for (int noise = 2800; noise < 3000 && body.size() != 3000; ++noise) {
            piece = Noise(noise, seed) + QByteArray(21000 - noise, 'q');
            body = vek::CompressPiece(piece);
        }
    }
    ASSERT_EQ(body.size(), 3000);
    PutGameProgram(engine->Quake2Dir(), "quake2.exe");
    Start('2', vek::BuildFrame('2', 0, body));
    Tick();
    EXPECT_EQ(io.statuses.last(), "Buffering : Decompressed 2 kb into 20 kb");
    EXPECT_EQ(io.maximum, 20);
    EXPECT_EQ(io.position, 20);
    EXPECT_EQ(io.starts.size(), 1u);
    // Quake 3 with the same packet: maximum 40, position 21.
    engine->Disconnect();
    io.connected = false;
    Start('3', vek::BuildFrame('3', 0, body));
    Tick();
    EXPECT_EQ(io.maximum, 40);
    EXPECT_EQ(io.position, 21);
}

TEST_F(ViewerEngineTest, ConnectWhileConnectedChangesNothing) {
    Start('3', Frame('3', 0, "data"));
    const int statuses = static_cast<int>(io.statuses.size());
    engine->Connect("elsewhere");
    EXPECT_EQ(io.hosts.size(), 1u);
    EXPECT_EQ(engine->Packets().Count(), 1);
    EXPECT_TRUE(engine->GameLetterTaken());
    EXPECT_TRUE(engine->DemoFileOpen());
    EXPECT_EQ(io.statuses.size(), statuses);
    EXPECT_TRUE(engine->DropReason().isEmpty());
}

// A vek:// address names its own port; one that is no stream address is
// refused before anything is reset or attempted.
TEST_F(ViewerEngineTest, ConnectTakesAVekAddressOnItsOwnPortAndRefusesABadOne) {
    engine->SetViewerPort(40123);
    Start('3', Frame('3', 0, "data"));
    io.PeerClosed();
    EXPECT_THROW(engine->Connect("vek://relay.example:0"), vek::IoError);
    EXPECT_THROW(engine->Connect("gopher://relay.example"), vek::IoError);
    EXPECT_EQ(engine->Packets().Count(), 1);  // kept: nothing was attempted
    EXPECT_EQ(io.hosts.size(), 1u);
    engine->Connect("vek://[::1]:38970");
    io.Accept();
    io.PeerClosed();
    engine->Connect("vek://other.example");
    EXPECT_EQ(io.hosts, (std::vector<QString>{"relay.example", "::1", "other.example"}));
    EXPECT_EQ(io.ports, (std::vector<uint16_t>{40123, 38970, 38960}));
    EXPECT_EQ(engine->Packets().Count(), 0);
}

TEST_F(ViewerEngineTest, ConnectResetsAndUsesTheViewerPort) {
    engine->SetViewerPort(40123);
    Start('3', Frame('3', 0, "data"));
    Tick();
    io.PeerClosed();
    EXPECT_EQ(engine->Packets().Count(), 1);  // kept until the next Connect
    io.refuseConnect = true;
    EXPECT_THROW(engine->Connect("x"), vek::IoError);
    EXPECT_EQ(engine->Packets().Count(), 0);
    EXPECT_FALSE(engine->GameLetterTaken());
    EXPECT_EQ(engine->CompressedTotal(), 0);
    EXPECT_EQ(io.ports, std::vector<uint16_t>{40123});
    EXPECT_EQ(io.hosts, std::vector<QString>{"relay.example"});
}

TEST_F(ViewerEngineTest, DisconnectWhileIdleOnlyClears) {
    engine->Disconnect();
    EXPECT_EQ(io.statuses, QStringList{""});
    EXPECT_EQ(io.position, 0);
    EXPECT_EQ(io.closeCalls, 0);
    EXPECT_EQ(io.timerSwitches, 0);
}

TEST_F(ViewerEngineTest, DisconnectClosesFileAndStopsWriterOnce) {
    Start('3', Frame('3', 0, "data"));
    engine->Disconnect();
    EXPECT_EQ(io.closeCalls, 1);
    EXPECT_EQ(io.finished, 1);
    EXPECT_FALSE(engine->DemoFileOpen());
    EXPECT_FALSE(io.timer);
    EXPECT_EQ(io.statuses.last(), "");
    // Packets, counters and paths stay until the next Connect.
    EXPECT_EQ(engine->Packets().Count(), 1);
    EXPECT_EQ(engine->GameLetter(), vek::GameLetter::Quake3());
}

TEST_F(ViewerEngineTest, DrainingWritesEveryReceivedPacketBeforeCleaningUp) {
    engine->SetDrainOnClose(true);
    Start('3', Frame('3', 0, "a"));
    Receive(Frame('3', 1, "b"));
    Receive(Frame('3', 2, "c"));
    Tick();
    io.PeerClosed();
    EXPECT_EQ(io.finished, 0);
    EXPECT_TRUE(engine->DemoFileOpen());
    Tick();
    EXPECT_EQ(io.finished, 0);
    Tick();
    EXPECT_EQ(io.finished, 1);
    EXPECT_FALSE(engine->DemoFileOpen());
    EXPECT_FALSE(io.timer);
    EXPECT_EQ(ReadFile(engine->DemoFilePath()), "abc");

    // Without packets left, or with the writer stopped, clean-up is at once.
    io.connected = false;
    Start('3', QByteArray("3000000000"));
    Receive(Frame('3', 1, "x"));
    Tick();
    io.PeerClosed();
    EXPECT_EQ(io.finished, 2);
}

TEST_F(ViewerEngineTest, FramesStillBufferedAtTheCloseAreWrittenToo) {
    engine->SetDrainOnClose(true);
    // The last frame and the close in one read, then a relay that sent two
    // frames at once before closing: nothing received whole is lost.
    Start('3', Frame('3', 0, "a"));
    Receive(Frame('3', 1, "b") + Frame('3', 2, "c") + Frame('3', 3, "d").left(12));
    EXPECT_EQ(io.sent, "KK");
    io.PeerClosed();
    EXPECT_EQ(io.sent, "KK");  // nothing can be answered any more
    EXPECT_EQ(engine->Packets().Count(), 3);
    while (io.finished == 0 && io.timer) Tick();
    EXPECT_EQ(io.finished, 1);
    EXPECT_EQ(ReadFile(engine->DemoFilePath()), "abc");
    // The cut-off frame is said in the status line, after the clean-up.
    EXPECT_EQ(io.statuses.last(), "The relay closed the connection in the middle of a frame");
    EXPECT_EQ(io.statuses[io.statuses.size() - 2], "");
}

TEST_F(ViewerEngineTest, RelayThatDoesNotWaitForTheAnswersIsDropped) {
    engine->SetDrainOnClose(true);
    Start('3', Frame('3', 0, "a"));
    Tick();
    // Frames of no length sent on and on without waiting for "K": more than
    // a whole frame piles up, and the connection is dropped.
    const QByteArray flood = QByteArray("3001000000").repeated(50000);
    for (int read = 0; read < 4 && io.connected; ++read) Receive(flood);
    EXPECT_FALSE(io.connected);
    EXPECT_EQ(engine->DropReason(),
              "the relay sends frames without waiting for their acknowledgement");
    EXPECT_EQ(engine->ReceiveBuffer().Size(), 0);
    while (io.finished == 0 && io.timer) Tick();
    EXPECT_EQ(io.finished, 1);
    EXPECT_EQ(ReadFile(engine->DemoFilePath()).left(1), "a");
    EXPECT_EQ(
        io.statuses.last(),
        "Connection dropped: the relay sends frames without waiting for their acknowledgement");

    // A user's Disconnect in the middle of a frame is no such event.
    Connect();
    Receive("3" + Frame('3', 0, "a").left(8));
    engine->Disconnect();
    EXPECT_EQ(io.statuses.last(), "");
}

TEST_F(ViewerEngineTest, EmptyGameFolderIsReportedAndResolvedAgainstTheWorkingFolder) {
    const QString previous = QDir::currentPath();
    QDir::setCurrent(temp.path());
    LoadSettings([](vek::ViewerSettings& s) { s.Quake3Dir.clear(); });
    Start('3', Frame('3', 0, "x"));
    EXPECT_EQ(io.statuses.mid(0, 2), (QStringList{"Waiting for Quake 3 Demo to start",
                                                  "Specifiy Quake3 Directory to watch"}));
    // No baseq3 folder here: the connection ends.
    EXPECT_EQ(io.closeCalls, 1);
    EXPECT_EQ(io.statuses.last(), "");

    QDir().mkpath(temp.filePath("baseq3"));
    Start('3', Frame('3', 0, "x"));
    EXPECT_EQ(io.closeCalls, 1);
    EXPECT_TRUE(QFile::exists(temp.filePath("baseq3/demos/streamdemo.dm3")));
    engine->Disconnect();
    QDir::setCurrent(previous);
}

TEST_F(ViewerEngineTest, StoredFolderIsJoinedAsWrittenAndItsFoldersCreated) {
    if (vek::NativeSeparator() != "/") GTEST_SKIP() << "a drive path is absolute here";
    // The default folder has no trailing separator and, away from Windows, no
    // drive: the path is joined as written and made relative.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(temp.path());
    LoadSettings([](vek::ViewerSettings& s) { s.Quake3Dir = "C:\\Quake3"; });
    Start('3', Frame('3', 0, "x"));
    EXPECT_EQ(io.sent, "K");
    EXPECT_EQ(engine->DemoFilePath(), "C:/Quake3baseq3/demos/streamdemo.dm3");
    EXPECT_TRUE(QFile::exists(temp.filePath("C:/Quake3baseq3/demos/streamdemo.dm3")));
    engine->Disconnect();
    QDir::setCurrent(previous);
}

TEST_F(ViewerEngineTest, StartUpAsksForMissingFoldersAndStoresTheAnswers) {
    QStringList asked;
    const QString q3 = temp.filePath("games/q3") + "/";
    PutGameProgram(q3, "quake3.exe");
    // Defaults, first start: Cancel for Quake 2, a folder for Quake 3.
    engine->StartUp(vek::ViewerSettings{}, [&](const QString& file, QString& folder) {
        asked << file + "@" + folder;
        if (file == "quake2.exe") return false;
        folder = q3;
        return true;
    });
    EXPECT_EQ(asked, (QStringList{"quake2.exe@C:\\Quake2", "quake3.exe@C:\\Quake3"}));
    EXPECT_EQ(engine->Quake2Dir(), "");
    EXPECT_EQ(engine->Quake3Dir(), q3);
    ASSERT_TRUE(io.stored);
    EXPECT_EQ(io.stores, 1);
    EXPECT_EQ(io.stored->Quake2Dir, "");
    EXPECT_EQ(io.stored->Quake3Dir, q3);
    EXPECT_EQ(io.stored->Quake2ModName, "baseq2");
    EXPECT_EQ(io.stored->Quake3ModName, "baseq3");
    EXPECT_EQ(io.stored->LastValidPacket, -1);

    // The next start asks nothing.
    asked.clear();
    engine->StartUp(*io.stored, [&](const QString& file, QString&) {
        asked << file;
        return false;
    });
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(engine->Quake3Dir(), q3);

    // Headless: no prompt, folders kept as stored even when they lack the game.
    vek::ViewerSettings stored = *io.stored;
    stored.Quake2Dir = "C:\\Quake2";
    engine->StartUp(stored, {});
    EXPECT_EQ(engine->Quake2Dir(), "C:\\Quake2");
    EXPECT_EQ(io.stored->Quake2Dir, "C:\\Quake2");
}

TEST_F(ViewerEngineTest, SettingsThatAreOnlyKeptAreWrittenBackUnchanged) {
    vek::ViewerSettings stored;
    stored.LastDemoServer = "relay.example";
    stored.LastValidPacket = 17;
    stored.Games.Quake3Game = "ioquake3";
    engine->StartUp(stored, {});
    ASSERT_TRUE(io.stored);
    EXPECT_EQ(io.stored->LastDemoServer, "relay.example");
    EXPECT_EQ(io.stored->LastValidPacket, 17);
    EXPECT_EQ(io.stored->Games.Quake3Game, "ioquake3");
    engine->SetGame('2', "yquake2");
    EXPECT_EQ(io.stored->LastDemoServer, "relay.example");
    EXPECT_EQ(io.stored->Games.Quake2Game, "yquake2");
    EXPECT_EQ(io.stored->Games.Quake3Game, "ioquake3");
}

TEST_F(ViewerEngineTest, BrowseAndModNameAreStoredAtOnce) {
    const QString q2 = temp.filePath("other/q2") + "/";
    const int before = io.stores;
    EXPECT_FALSE(engine->ChooseGameFolder('2', [](const QString&, QString&) { return false; }));
    EXPECT_EQ(io.stores, before);
    EXPECT_TRUE(engine->ChooseGameFolder('2', [&](const QString& file, QString& folder) {
        EXPECT_EQ(file, "quake2.exe");
        folder = q2;
        return true;
    }));
    ASSERT_TRUE(io.stored);
    EXPECT_EQ(io.stored->Quake2Dir, q2);

    engine->SetQuake2ModName("ctf");
    EXPECT_EQ(io.stored->Quake2ModName, "ctf");
    Start('2', Frame('2', 0, "x"));
    EXPECT_EQ(engine->DemoFilePath(), DemoPath(q2, "ctf", ".dm2"));
    EXPECT_EQ(engine->LaunchParameters(), "+set game ctf +map streamdemo.dm2");
    EXPECT_TRUE(QFile::exists(engine->DemoFilePath()));
}

// Every move of the connection is one row here; what is not a row is refused.
TEST(ViewerConnectionTest, TransitionsAndIllegalEvents) {
    using S = vek::ViewerConnection;
    using E = vek::ViewerEvent;
    const S states[] = {S::Idle, S::Connecting, S::Connected, S::Receiving, S::Draining};
    const E events[] = {E::AttemptStarted, E::AddressNotFound, E::Reached,
                        E::Bytes,          E::DemoFileOpened,  E::DemoFileClosed,
                        E::Closed,         E::DrainStarted,    E::DrainEnded};
    struct Move {
        S from;
        E event;
        S to;
    };
    const Move legal[] = {
        {S::Idle, E::AttemptStarted, S::Connecting},
        {S::Connecting, E::AddressNotFound, S::Idle},
        {S::Connecting, E::Reached, S::Connected},
        {S::Connected, E::Bytes, S::Connected},
        {S::Receiving, E::Bytes, S::Receiving},
        {S::Connected, E::DemoFileOpened, S::Receiving},
        {S::Receiving, E::DemoFileClosed, S::Connected},
        {S::Connecting, E::Closed, S::Idle},
        {S::Connected, E::Closed, S::Idle},
        {S::Receiving, E::Closed, S::Idle},
        {S::Receiving, E::DrainStarted, S::Draining},
        {S::Draining, E::DrainEnded, S::Idle},
    };
    int allowed = 0;
    for (const S from : states) {
        for (const E event : events) {
            SCOPED_TRACE((vek::ToText(event) + " while " + vek::ToText(from)).toStdString());
            const auto next = vek::NextViewerConnection(from, event);
            const Move* row = nullptr;
            for (const Move& move : legal) {
                if (move.from == from && move.event == event) row = &move;
            }
            if (row) {
                ASSERT_TRUE(next);
                EXPECT_EQ(*next, row->to);
                ++allowed;
            } else {
                EXPECT_FALSE(next);
            }
        }
    }
    EXPECT_EQ(allowed, static_cast<int>(std::size(legal)));
}

TEST_F(ViewerEngineTest, BytesAndClosesWithoutAConnectionAreRefused) {
    // Nothing connected: bytes are not taken, a close finds nothing to end.
    engine->OnRelayBytes("3" + Frame('3', 0, "stray"));
    engine->OnClosed();
    EXPECT_EQ(engine->State(), vek::ViewerConnection::Idle);
    EXPECT_EQ(engine->Packets().Count(), 0);
    EXPECT_FALSE(engine->GameLetterTaken());
    EXPECT_EQ(io.sent, "");
    EXPECT_EQ(io.finished, 0);
    EXPECT_TRUE(io.statuses.isEmpty());

    // Connecting, not yet accepted: bytes are refused too.
    engine->Connect("relay.example");
    EXPECT_EQ(engine->State(), vek::ViewerConnection::Connecting);
    engine->OnRelayBytes("3");
    EXPECT_FALSE(engine->GameLetterTaken());
    io.Accept();
    EXPECT_EQ(engine->State(), vek::ViewerConnection::Connected);
    engine->OnRelayBytes("3" + Frame('3', 0, "data"));
    EXPECT_EQ(engine->State(), vek::ViewerConnection::Receiving);
    EXPECT_TRUE(io.DemoFileOpen());
    EXPECT_EQ(io.sent, "K");
    // A second acceptance is no event of this state.
    io.Accept();
    EXPECT_EQ(engine->State(), vek::ViewerConnection::Receiving);
    engine->Disconnect();
    EXPECT_EQ(engine->State(), vek::ViewerConnection::Idle);
    EXPECT_FALSE(io.DemoFileOpen());
}

TEST_F(ViewerEngineTest, AnAddressThatDoesNotResolveEndsTheAttemptWithoutCleanUp) {
    Start('3', Frame('3', 0, "data"));
    engine->Disconnect();
    io.statuses.clear();
    engine->Connect("no.such.host");
    engine->OnAddressNotFound();
    EXPECT_EQ(engine->State(), vek::ViewerConnection::Idle);
    EXPECT_TRUE(io.statuses.isEmpty());
    EXPECT_EQ(io.finished, 1);
}

}  // namespace
