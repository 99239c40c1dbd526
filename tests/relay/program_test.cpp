#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <cstring>

#include "demo/demo_tracker.h"
#include "demo/quake3_tracker.h"
#include "relay_process.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"

namespace {

class RelayProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        relay_ = std::make_unique<RelayProcess>(dir_.filePath("VekComm.ini"));
    }

    // The first count pieces of a real demo, as a sender cuts them.
    static QList<QByteArray> DemoPieces(int count, int pieceSize) {
        QFile file(qEnvironmentVariable("VEK_DEMOS") + "/duel.dm3");
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        QList<QByteArray> pieces;
        for (int i = 0; i < count; ++i) pieces.append(file.read(pieceSize));
        return pieces;
    }

    // A sender that is accepted with password.
    std::unique_ptr<Peer> AcceptedSender(const QByteArray& password) {
        auto sender = std::make_unique<Peer>();
        EXPECT_TRUE(sender->Connect(relay_->senderPort));
        sender->Write(password);
        EXPECT_EQ(sender->Take(3), "OK3");
        return sender;
    }

    QTemporaryDir dir_;
    std::unique_ptr<RelayProcess> relay_;
};

TEST_F(RelayProgramTest, StreamsFiveFramesToTwoViewersByteForByte) {
    ASSERT_EQ(relay_->SetPassword("Tr0ub4dor &3\n"), 0);
    relay_->Start();

    Peer viewers[2];
    for (Peer& viewer : viewers) {
        ASSERT_TRUE(viewer.Connect(relay_->viewerPort));
        EXPECT_EQ(viewer.Take(1), "3");
    }
    ASSERT_TRUE(relay_->WaitForLog("CONNECTION : 127.0.0.1", 2)) << relay_->Output().toStdString();

    auto sender = AcceptedSender("Tr0ub4dor &3");
    const QList<QByteArray> pieces = DemoPieces(5, 4500);
    QList<QByteArray> frames;
    for (int n = 0; n < pieces.size(); ++n) {
        frames.append(vek::BuildFrame('3', n, vek::CompressPiece(pieces[n])));
        // Header and body as two writes, as the sender does.
        sender->Write(frames.last().left(vek::kFrameHeaderSize));
        sender->Write(frames.last().mid(vek::kFrameHeaderSize));
        ASSERT_EQ(sender->Take(3), "ACK") << "frame " << n;
    }

    for (Peer& viewer : viewers) {
        QByteArray rebuilt;
        for (int n = 0; n < frames.size(); ++n) {
            const QByteArray frame = viewer.TakeFrame();
            ASSERT_EQ(frame, frames[n]) << "frame " << n;
            rebuilt += vek::InflateBody(frame.mid(vek::kFrameHeaderSize));
            viewer.Write("K");
        }
        EXPECT_EQ(rebuilt, pieces.join());
    }

    const QStringList log = relay_->LogTexts();
    EXPECT_TRUE(log.contains("DEMO SENDER CONNECTED"));
    EXPECT_TRUE(log.contains("GOOD AUTH : 127.0.0.1"));
    EXPECT_TRUE(relay_->NoteTexts().contains("Status: Online - Waiting For Demo"));
    EXPECT_EQ(relay_->Stop(), 0);

    // Every line is a log line "hh:mm:ss text" and nothing else (the status
    // line's changes go to standard error); nothing of the password is printed.
    static const QRegularExpression line(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d \\S"));
    for (const QString& l : relay_->Lines()) {
        EXPECT_TRUE(line.match(l).hasMatch()) << l.toStdString();
        EXPECT_FALSE(l.contains("Status: ") || l.contains("Listening on")) << l.toStdString();
        EXPECT_FALSE(l.contains("Tr0ub4dor")) << l.toStdString();
    }
    QFile settings(dir_.filePath("VekComm.ini"));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settings.readAll().contains("Tr0ub4dor"));
}

// A viewer with a small receive buffer that does not read while the relay
// sends it frames of about 900 kB (it answers each pass with "K" unread, so
// they pile up): the system takes only part of a send, and the rest must
// follow in order, never from the start again. Then it reads: byte for byte.
// A viewer that connects while a Quake III recording streams enters it near
// live: its frame 000 is a demo (an entry head and the data after the newest
// whole message) and the next frames are the stored ones from there,
// renumbered from 001. With --join start it gets the stored frames as they are.
TEST_F(RelayProgramTest, LateViewerOfARecordingEntersNearLive) {
    const bool joinStart = qEnvironmentVariable("VEK_TEST_RELAY_ARGS").contains("start");
    relay_->Start();
    auto sender = AcceptedSender("halvik");
    QFile file(qEnvironmentVariable("VEK_DEMOS") + "/team_chat.dm_68");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray recording = file.readAll();
    constexpr int kPiece = 7000;
    QList<QByteArray> frames;
    auto upload = [&](int n) {
        frames.append(
            vek::BuildFrame('3', n, vek::CompressPiece(recording.mid(n * kPiece, kPiece))));
        sender->Write(frames.last());
        ASSERT_EQ(sender->Take(3), "ACK") << "frame " << n;
    };
    for (int n = 0; n < 8; ++n) upload(n);

    Peer viewer;
    ASSERT_TRUE(viewer.Connect(relay_->viewerPort));
    EXPECT_EQ(viewer.Take(1), "3");
    const QByteArray first = viewer.TakeFrame();
    ASSERT_EQ(first.left(4), "3000");
    if (joinStart) {
        EXPECT_EQ(first, frames[0]);
        return;
    }
    // A demo a game reads: the entry read by a fresh tracker ends where the
    // stored data ends.
    const QByteArray entry = vek::InflateBody(first.mid(vek::kFrameHeaderSize));
    const auto tracker = vek::demo::DemoTracker::ForGame('3');
    tracker->Feed(entry);
    EXPECT_TRUE(tracker->Readable()) << tracker->Problem().toStdString();
    EXPECT_GT(tracker->RecordsRead(), 1);
    const auto original = vek::demo::DemoTracker::ForGame('3');
    original->Feed(recording.left(8 * kPiece));
    EXPECT_EQ(tracker->LatestTime(), original->LatestTime());
    EXPECT_TRUE(entry.endsWith(original->Pending()));
    EXPECT_LT(entry.size(), 8 * kPiece);  // not the whole demo

    viewer.Write("K");
    upload(8);
    const QByteArray next = viewer.TakeFrame();
    EXPECT_EQ(next.left(4), "3001");
    EXPECT_EQ(next.mid(4), frames[8].mid(4));
    EXPECT_EQ(relay_->Stop(), 0);
}

TEST_F(RelayProgramTest, SlowViewerGetsBigFramesByteForByte) {
    relay_->Start();
    const int slow = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(slow, 0);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(relay_->viewerPort);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const auto readExactly = [slow](qsizetype count) {
        QByteArray bytes(count, '\0');
        qsizetype at = 0;
        timeval limit = {30, 0};
        ::setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        while (at < count) {
            const ssize_t got = ::recv(slow, bytes.data() + at, size_t(count - at), 0);
            if (got <= 0) break;
            at += got;
        }
        return bytes.left(at);
    };
    EXPECT_EQ(readExactly(1), "3");

    // Bodies that do not compress, about 900 kB each: more than the system
    // buffers for one connection.
    QList<QByteArray> frames;
    for (int n = 0; n < 6; ++n) {
        QByteArray body(900000, '\0');
        QRandomGenerator random(n);
        for (char& c : body) c = char(random.bounded(256));
        frames.append(vek::BuildFrame('3', n, body));
    }
    auto sender = AcceptedSender("halvik");
    for (const QByteArray& frame : frames) {
        sender->Write(frame);
        ASSERT_EQ(sender->Take(3), "ACK");
    }
    for (int n = 1; n < frames.size(); ++n) {
        QThread::msleep(1300);
        ASSERT_EQ(::send(slow, "K", 1, MSG_NOSIGNAL), 1);
    }
    QThread::msleep(1300);
    for (int n = 0; n < frames.size(); ++n) {
        ASSERT_TRUE(readExactly(frames[n].size()) == frames[n]) << "frame " << n;
    }
    ::close(slow);
    EXPECT_EQ(relay_->Stop(), 0);
}

TEST_F(RelayProgramTest, RefusedSilentAndExtraSendersAreClosed) {
    relay_->Start();

    // Wrong password: "BAD", then the relay closes the connection.
    Peer wrong;
    ASSERT_TRUE(wrong.Connect(relay_->senderPort));
    wrong.Write("nothalvik");
    EXPECT_EQ(wrong.Take(3), "BAD");
    EXPECT_TRUE(wrong.WaitClosed());

    // Silent: refused one second after it was adopted, then closed.
    Peer silent;
    ASSERT_TRUE(silent.Connect(relay_->senderPort));
    EXPECT_EQ(silent.Take(3), "BAD");
    EXPECT_TRUE(silent.WaitClosed());
    EXPECT_TRUE(relay_->WaitForLog("AUTH TIMEOUT"));

    // The slot is free again; a second connection while one streams is closed
    // at once and the first goes on.
    auto sender = AcceptedSender("halvik");
    Peer extra;
    ASSERT_TRUE(extra.Connect(relay_->senderPort));
    EXPECT_TRUE(extra.WaitClosed());
    extra.Write("halvik");
    EXPECT_TRUE(extra.Pending().isEmpty());
    sender->Write(vek::BuildFrame('3', 0, vek::CompressPiece("piece")));
    EXPECT_EQ(sender->Take(3), "ACK");
    EXPECT_TRUE(relay_->WaitForLog("DEMO SENDER DISCONNECTED", 3))
        << relay_->Output().toStdString();
    EXPECT_EQ(relay_->Stop(), 0);
}

TEST_F(RelayProgramTest, BadHeaderClosesTheSender) {
    relay_->Start();
    auto sender = AcceptedSender("halvik");
    sender->Write("3x00000005hello");
    EXPECT_TRUE(sender->WaitClosed());
    EXPECT_TRUE(relay_->WaitForLog("BAD FRAME HEADER : 127.0.0.1"));
    EXPECT_TRUE(relay_->WaitForLog("DEMO SENDER DISCONNECTED"));
}

TEST_F(RelayProgramTest, CommandLine) {
    // --set-password without any input changes nothing.
    EXPECT_EQ(relay_->SetPassword(""), 1);
    EXPECT_FALSE(QFile::exists(dir_.filePath("VekComm.ini")));

    // A port in use: the error is printed and the status is 1.
    QTcpServer occupied;
    ASSERT_TRUE(occupied.listen(QHostAddress::LocalHost, 0));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VEKCOMM_SETTINGS", dir_.filePath("VekComm.ini"));
    process.setProcessEnvironment(environment);
    process.start(VEK_RELAY_PATH, {"--headless", "--listen", "127.0.0.1", "--sender-port",
                                   QString::number(occupied.serverPort()), "--viewer-port", "0"});
    ASSERT_TRUE(process.waitForFinished(kWaitMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains(
        QStringLiteral("sender port %1").arg(occupied.serverPort()).toUtf8()));
    // The viewer port in use, the sender port free: 1 as well.
    process.start(VEK_RELAY_PATH, {"--headless", "--listen", "127.0.0.1", "--sender-port", "0",
                                   "--viewer-port", QString::number(occupied.serverPort())});
    ASSERT_TRUE(process.waitForFinished(kWaitMs));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains(
        QStringLiteral("viewer port %1").arg(occupied.serverPort()).toUtf8()));

    struct Case {
        QStringList arguments;
        int status;
        const char* output;
    };
    for (const Case& c :
         {Case{{"--help"}, 0, "--set-password"},
          Case{{"--headless", "--sender-port", "70000"}, 2, "70000"},
          Case{{"--headless", "--listen", "nowhere"}, 2, "nowhere"},
          Case{{"--headless", "--bogus"}, 2, "bogus"},
          Case{{"--headless", "--max-viewers", "0"}, 2, "0"},
          Case{{"--headless", "--max-viewers", "many"}, 2, "many"},
          Case{{"--headless", "--sender-port"}, 2, "sender-port"},
          Case{{"--help"}, 0, "--tick-ms <N>"},
          Case{{"--headless", "--join", "later"}, 2, "Not \"live\" or \"start\": later"},
          Case{{"--help"}, 0, "--join <live|start>"},
          Case{{"--headless", "--tick-ms", "19"}, 2, "20 to 1000 milliseconds: 19"},
          Case{{"--headless", "--tick-ms", "1001"}, 2, "1001"},
          Case{{"--headless", "--tick-ms", "0"}, 2, "milliseconds: 0"},
          Case{{"--headless", "--tick-ms", "fast"}, 2, "fast"},
          Case{{"--headless", "--tick-ms", "50ms"}, 2, "50ms"},
          Case{{"--headless", "--tick-ms"}, 2, "tick-ms"},
          Case{{"--help"}, 0, "--delay <S>"},
          Case{{"--help"}, 0, "--live-viewer-port <N|off>"},
          Case{{"--help"}, 0, "--live-allow <LIST>"},
          Case{{"--headless", "--delay", "3601"}, 2, "Not a delay from 0 to 3600 seconds: 3601"},
          Case{{"--headless", "--delay", "-1"}, 2, "-1"},
          Case{{"--headless", "--delay", "20s"}, 2, "20s"},
          Case{{"--headless", "--live-viewer-port", "65536"}, 2, "65536"},
          Case{{"--headless", "--live-allow", "10.0.0.0/8,nowhere"},
               2,
               "Not a list of addresses or CIDR blocks: 10.0.0.0/8,nowhere"},
          Case{{"--headless", "stray"}, 2, "stray"}}) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        process.start(VEK_RELAY_PATH, c.arguments);
        ASSERT_TRUE(process.waitForFinished(kWaitMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.status);
        const QByteArray output = process.readAllStandardOutput() + process.readAllStandardError();
        EXPECT_TRUE(output.contains(c.output)) << output.constData();
    }
}

// The socket a service manager listens on for sd_notify messages.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) : path_(path.toLocal8Bit()) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || path_.size() >= qsizetype(sizeof(address.sun_path))) return;
        std::memcpy(address.sun_path, path_.constData(), size_t(path_.size()));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Bound() const { return bound_; }
    // Messages received until one contains text (or the wait ran out).
    QStringList WaitFor(const QString& text) {
        QDeadlineTimer deadline(kWaitMs);
        while (!messages_.join('\n').contains(text) && !deadline.hasExpired()) {
            pollfd entry = {fd_, POLLIN, 0};
            if (::poll(&entry, 1, int(deadline.remainingTime())) <= 0) break;
            char buffer[4096];
            const ssize_t size = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (size > 0) messages_.append(QString::fromUtf8(buffer, size));
        }
        return messages_;
    }

private:
    QByteArray path_;
    int fd_ = -1;
    bool bound_ = false;
    QStringList messages_;
};

TEST_F(RelayProgramTest, TellsTheServiceManagerWhenReadyAndWhatItDoes) {
    NotifySocket manager(dir_.filePath("notify"));
    ASSERT_TRUE(manager.Bound());
    relay_->extraEnvironment.insert("NOTIFY_SOCKET", dir_.filePath("notify"));
    ASSERT_EQ(relay_->SetPassword("secret\n"), 0);
    relay_->Start();

    // Ready once every port listens, with the ports in the status.
    QStringList messages = manager.WaitFor("READY=1");
    const QString ready = QStringLiteral(
                              "READY=1\nSTATUS=Listening on 127.0.0.1, sender port %1, viewer port "
                              "%2, up to %3 viewers, HTTP port %4")
                              .arg(relay_->senderPort)
                              .arg(relay_->viewerPort)
                              .arg(relay_->maxViewers)
                              .arg(relay_->httpPort);
    EXPECT_TRUE(messages.contains(ready)) << messages.join(" | ").toStdString();

    // Status changes follow.
    auto sender = AcceptedSender("secret");
    messages = manager.WaitFor("STATUS=Online - Waiting For Demo");
    EXPECT_TRUE(messages.contains("STATUS=Online - Waiting For Demo"))
        << messages.join(" | ").toStdString();

    // Stopping is announced before the relay ends.
    EXPECT_EQ(relay_->Stop(), 0);
    messages = manager.WaitFor("STOPPING=1");
    EXPECT_EQ(messages.last(), "STOPPING=1");
}

TEST_F(RelayProgramTest, InterruptEndsCleanly) {
    relay_->Start();
    Peer viewer;
    ASSERT_TRUE(viewer.Connect(relay_->viewerPort));
    EXPECT_EQ(viewer.Take(1), "3");
    // SIGINT as from a terminal, with a viewer still connected.
    EXPECT_EQ(relay_->Interrupt(), 0);
    EXPECT_TRUE(viewer.WaitClosed());
}

}  // namespace
