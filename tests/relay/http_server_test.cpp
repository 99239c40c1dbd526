#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

#include "relay/relay_http_server.h"
#include "relay/relay_server.h"
#include "stream_core/frame.h"
#include "test_wait.h"

// The relay's HTTP port over real loopback sockets in this process: framing
// of answers on kept connections, the limits on heads, idle connections and
// clients that do not read.
namespace {

struct Response {
    int status = 0;
    QByteArray head;
    QByteArray body;
    QByteArray Header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.toLower().startsWith(name.toLower() + ':')) {
                return trimmed.mid(name.size() + 1).trimmed();
            }
        }
        return {};
    }
};

// A raw HTTP client on one connection.
class Client {
public:
    bool Connect(quint16 port) {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        return WaitFor([&] { return socket_.state() == QAbstractSocket::ConnectedState; });
    }
    void Write(const QByteArray& bytes) {
        socket_.write(bytes);
        socket_.flush();
    }
    // Reads one response; a HEAD answer (headOnly) has no body whatever its length says.
    bool Read(Response& response, bool headOnly = false) {
        qsizetype end = -1;
        if (!WaitFor([&] {
                buffer_ += socket_.readAll();
                end = buffer_.indexOf("\r\n\r\n");
                return end >= 0 || socket_.state() == QAbstractSocket::UnconnectedState;
            }) ||
            end < 0) {
            return false;
        }
        response.head = buffer_.left(end + 2);
        buffer_.remove(0, end + 4);
        response.status = response.head.mid(9, 3).toInt();
        const qsizetype length = headOnly ? 0 : response.Header("Content-Length").toLongLong();
        if (!WaitFor([&] {
                buffer_ += socket_.readAll();
                return buffer_.size() >= length ||
                       socket_.state() == QAbstractSocket::UnconnectedState;
            }) ||
            buffer_.size() < length) {
            return false;
        }
        response.body = buffer_.left(length);
        buffer_.remove(0, length);
        return true;
    }
    bool Closed(int limitMs = kWaitMs) {
        return WaitFor(
            [&] {
                buffer_ += socket_.readAll();
                return socket_.state() == QAbstractSocket::UnconnectedState;
            },
            limitMs);
    }
    QByteArray Rest() {
        buffer_ += socket_.readAll();
        return buffer_;
    }
    QTcpSocket& Socket() { return socket_; }

private:
    QTcpSocket socket_;
    QByteArray buffer_;
};

QByteArray Get(const QByteArray& path, const QByteArray& extra = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: relay\r\n" + extra + "\r\n";
}

class HttpServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        qputenv("VEKCOMM_SETTINGS", dir_.filePath("VekComm.ini").toUtf8());
        QString error;
        ASSERT_TRUE(relay_.Start(QHostAddress::LocalHost, 0, 0, error)) << error.toStdString();
        ASSERT_TRUE(http_.Listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
    }
    void TearDown() override {
        http_.Shutdown();
        relay_.Shutdown();
        qunsetenv("VEKCOMM_SETTINGS");
    }

    // A sender that uploads count frames with bodies of bodySize bytes.
    QList<QByteArray> Upload(int count, int bodySize) {
        sender_.connectToHost(QHostAddress::LocalHost, relay_.SenderPort());
        EXPECT_TRUE(WaitFor([&] { return sender_.state() == QAbstractSocket::ConnectedState; }));
        QByteArray replies;
        QObject::connect(&sender_, &QTcpSocket::readyRead, [&] { replies += sender_.readAll(); });
        sender_.write("halvik");
        EXPECT_TRUE(WaitFor([&] { return replies.size() >= 3; }));
        QList<QByteArray> frames;
        for (int n = 0; n < count; ++n) {
            replies.clear();
            frames.append(
                vek::BuildFrame('3', n, QByteArray(bodySize, static_cast<char>('a' + n))));
            sender_.write(frames.last());
            EXPECT_TRUE(WaitFor([&] { return replies == "ACK"; })) << n;
        }
        QObject::disconnect(&sender_, &QTcpSocket::readyRead, nullptr, nullptr);
        return frames;
    }
    QByteArray FramePath(int number) const {
        return "/stream/" + QByteArray::number(static_cast<qulonglong>(relay_.Engine().DemoId())) +
               '/' + QByteArray::number(number).rightJustified(3, '0');
    }

    // The relay's log lines from now on, without their time.
    void CollectLog() {
        QObject::connect(&relay_, &RelayServer::LogLine,
                         [this](const QString& line) { log_.append(line.mid(9)); });
    }
    int Logged(const QString& prefix) const { return int(log_.filter(prefix).size()); }

    QTemporaryDir dir_;
    RelayServer relay_;
    RelayHttpServer http_{relay_};
    QTcpSocket sender_;
    QStringList log_;
};

TEST_F(HttpServerTest, AnswersFollowOneAnotherOnAKeptConnection) {
    const QList<QByteArray> frames = Upload(2, 3000);
    Client client;
    ASSERT_TRUE(client.Connect(http_.Port()));
    Response response;
    // One request after the other, GET and HEAD mixed.
    client.Write(Get(FramePath(0)));
    ASSERT_TRUE(client.Read(response));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, frames[0]);
    client.Write("HEAD " + FramePath(1) + " HTTP/1.1\r\nHost: relay\r\n\r\n");
    ASSERT_TRUE(client.Read(response, true));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Length").toInt(), frames[1].size());
    EXPECT_EQ(response.Header("ETag"), FrameEntityTag(relay_.Engine().DemoId(), 1, frames[1]));
    // Three requests in one write: three answers, in order.
    client.Write(Get(FramePath(1)) + Get("/stream.json") + Get(FramePath(2)));
    ASSERT_TRUE(client.Read(response));
    EXPECT_EQ(response.body, frames[1]);
    ASSERT_TRUE(client.Read(response));
    EXPECT_EQ(QJsonDocument::fromJson(response.body).object().value("frames").toInt(), 2);
    ASSERT_TRUE(client.Read(response));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(client.Socket().state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(client.Rest().isEmpty());
}

TEST_F(HttpServerTest, ConnectionEndsAfterTheAnswerWhenTheClientAsks) {
    struct Case {
        const char* what;
        QByteArray request;
        bool closes;
    };
    const Case cases[] = {
        {"HTTP/1.1", "GET /stream.json HTTP/1.1\r\nHost: relay\r\n\r\n", false},
        {"HTTP/1.1 close", "GET /stream.json HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n",
         true},
        {"HTTP/1.0", "GET /stream.json HTTP/1.0\r\n\r\n", true},
        {"HTTP/1.0 keep-alive", "GET /stream.json HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client;
        ASSERT_TRUE(client.Connect(http_.Port()));
        client.Write(c.request);
        Response response;
        ASSERT_TRUE(client.Read(response));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.Header("Connection") == "close", c.closes);
        if (c.closes) {
            EXPECT_TRUE(client.Closed());
        } else {
            client.Write(Get("/stream.json"));
            ASSERT_TRUE(client.Read(response));
            EXPECT_EQ(response.status, 200);
        }
    }
}

TEST_F(HttpServerTest, HeadsOverEightKilobytesAreRefusedAndTheConnectionClosed) {
    // A head of exactly 8,192 bytes is still read.
    QByteArray fits = Get("/stream.json", "X-Pad: \r\n");
    fits.insert(fits.size() - 4, QByteArray(8192 - fits.size(), 'p'));
    ASSERT_EQ(fits.size(), 8192);
    {
        Client client;
        ASSERT_TRUE(client.Connect(http_.Port()));
        client.Write(fits);
        Response response;
        ASSERT_TRUE(client.Read(response));
        EXPECT_EQ(response.status, 200);
    }
    struct Case {
        const char* what;
        std::vector<QByteArray> writes;
        int status;
    };
    const QByteArray pad(9000, 'p');
    const Case cases[] = {
        {"one head over the limit", {Get("/stream.json", "X-Pad: " + pad + "\r\n")}, 431},
        {"a head that never ends, in pieces",
         {"GET /stream.json HTTP/1.1\r\n", "X-Pad: " + pad.left(4000), pad.left(4000),
          pad.left(4000)},
         431},
        {"a body after the head",
         {"POST /metrics HTTP/1.1\r\nHost: r\r\nContent-Length: 9000\r\n\r\n" + pad},
         413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client;
        ASSERT_TRUE(client.Connect(http_.Port()));
        for (const QByteArray& bytes : c.writes) {
            client.Write(bytes);
            WaitFor([] { return false; }, 50);
        }
        Response response;
        ASSERT_TRUE(client.Read(response));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.Header("Connection"), "close");
        EXPECT_TRUE(client.Closed());
    }
    // The port goes on serving.
    Client after;
    ASSERT_TRUE(after.Connect(http_.Port()));
    after.Write(Get("/stream.json"));
    Response response;
    ASSERT_TRUE(after.Read(response));
    EXPECT_EQ(response.status, 200);
}

TEST_F(HttpServerTest, IdleConnectionsAreClosed) {
    EXPECT_EQ(RelayHttpServer::kIdleCloseMs, 30000);
    http_.SetIdleCloseMs(1500);
    Client silent;
    ASSERT_TRUE(silent.Connect(http_.Port()));
    Client served;
    ASSERT_TRUE(served.Connect(http_.Port()));
    served.Write(Get("/stream.json"));
    Response response;
    ASSERT_TRUE(served.Read(response));
    Client talking;
    ASSERT_TRUE(talking.Connect(http_.Port()));
    // A line of a head every half second keeps a connection alive.
    talking.Write("GET /stream.json HTTP/1.1\r\n");
    QDeadlineTimer busy(2500);
    while (!busy.hasExpired()) {
        talking.Write("X-Line: more\r\n");
        WaitFor([] { return false; }, 500);
    }
    EXPECT_EQ(talking.Socket().state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(silent.Closed(10000));
    EXPECT_TRUE(served.Closed(10000));
    EXPECT_TRUE(silent.Rest().isEmpty());
    EXPECT_TRUE(WaitFor([&] { return http_.Figures().connectionsOpen == 1; }));
}

TEST_F(HttpServerTest, AClientThatDoesNotReadHoldsAtMostOneAnswer) {
    // Frames of about 900 kB: far more than the system takes at once.
    const QList<QByteArray> frames = Upload(1, 900000);
    Client slow;
    ASSERT_TRUE(slow.Connect(http_.Port()));
    slow.Socket().setReadBufferSize(4096);  // reads no more than this on its own
    QByteArray requests;
    for (int i = 0; i < 20; ++i) requests += Get(FramePath(0));
    slow.Write(requests);
    // The relay queues one answer at a time, keeps a few requests (not
    // answers) waiting behind it, and ends the connection when more come:
    // only what the system's socket buffers took was answered.
    ASSERT_TRUE(WaitFor([&] { return http_.Figures().connectionsOpen == 0; }));
    const uint64_t frameAnswers = http_.Figures().answers.count({"frame", 200})
                                      ? http_.Figures().answers.at({"frame", 200})
                                      : 0;
    EXPECT_GE(frameAnswers, 1u);
    EXPECT_LT(frameAnswers, 10u);

    // A client that reads gets every answer, one after the other.
    Client reader;
    ASSERT_TRUE(reader.Connect(http_.Port()));
    reader.Write(Get(FramePath(0)) + Get(FramePath(0)) + Get(FramePath(0)));
    for (int i = 0; i < 3; ++i) {
        Response response;
        ASSERT_TRUE(reader.Read(response)) << i;
        EXPECT_EQ(response.body, frames[0]) << i;
    }
}

// Behind an answer still queued, four requests wait and the connection
// stays; a fifth closes it. The relay's socket is given a send buffer of a
// few kilobytes here, so the first answer (about 1 MB) stays queued however
// much the system would otherwise take.
TEST_F(HttpServerTest, FourRequestsWaitBehindAQueuedAnswerAndAFifthEndsTheConnection) {
    ASSERT_EQ(RelayHttpServer::kMaxWaitingRequests, 4);
    Upload(1, vek::kMaxBodyLength);
    Client slow;
    slow.Socket().setReadBufferSize(4096);
    ASSERT_TRUE(slow.Connect(http_.Port()));
    ASSERT_TRUE(WaitFor([&] { return http_.Figures().connectionsOpen == 1; }));
    const QList<QTcpSocket*> relaySide = http_.findChildren<QTcpSocket*>();
    ASSERT_EQ(relaySide.size(), 1);
    relaySide[0]->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4096);
    auto frameAnswers = [&] {
        const auto& answers = http_.Figures().answers;
        return answers.count({"frame", 200}) ? answers.at({"frame", 200}) : 0u;
    };

    slow.Write(Get(FramePath(0)));
    ASSERT_TRUE(WaitFor([&] { return frameAnswers() == 1; }));
    QByteArray waiting;
    for (int i = 0; i < RelayHttpServer::kMaxWaitingRequests; ++i) waiting += Get(FramePath(0));
    // The client reads nothing while this waits.
    auto closedByRelay = [&](int limitMs) {
        return WaitFor([&] { return http_.Figures().connectionsOpen == 0; }, limitMs);
    };
    slow.Write(waiting);
    EXPECT_FALSE(closedByRelay(1000));
    EXPECT_EQ(frameAnswers(), 1u);

    slow.Write(Get(FramePath(0)));
    EXPECT_TRUE(closedByRelay(kWaitMs));
    EXPECT_EQ(frameAnswers(), 1u);
}

TEST_F(HttpServerTest, ForwardedRequestsDoNotSeeViewerAddresses) {
    QTcpSocket viewer;
    viewer.connectToHost(QHostAddress::LocalHost, relay_.ViewerPort());
    ASSERT_TRUE(WaitFor([&] { return relay_.Engine().Viewers().Count() == 1; }));
    Client client;
    ASSERT_TRUE(client.Connect(http_.Port()));
    Response response;
    client.Write(Get("/status.json"));
    ASSERT_TRUE(client.Read(response));
    EXPECT_TRUE(response.body.contains("\"address\":\"127.0.0.1\"")) << response.body.toStdString();
    for (const QByteArray header :
         {"X-Forwarded-For: 203.0.113.9\r\n", "Forwarded: for=203.0.113.9\r\n",
          "Via: 1.1 cache\r\n", "X-Real-IP: 203.0.113.9\r\n"}) {
        client.Write(Get("/status.json", header));
        ASSERT_TRUE(client.Read(response));
        EXPECT_FALSE(response.body.contains("127.0.0.1")) << header.toStdString();
        EXPECT_EQ(response.Header("Cache-Control"), "max-age=1");
    }
}

TEST_F(HttpServerTest, RequestsAreCountedAndTheChartSampledEverySecond) {
    Client client;
    ASSERT_TRUE(client.Connect(http_.Port()));
    Response response;
    client.Write(Get("/stream.json"));
    ASSERT_TRUE(client.Read(response));
    client.Write(Get("/nothing"));
    ASSERT_TRUE(client.Read(response));
    EXPECT_EQ(http_.Figures().requestsServed, 2u);
    EXPECT_EQ(http_.Figures().answers.at({"stream.json", 200}), 1u);
    EXPECT_EQ(http_.Figures().answers.at({"other", 404}), 1u);
    // The samples, one a second, add up to every byte sent since.
    const size_t samples = http_.Figures().history.size();
    ASSERT_TRUE(WaitFor([&] { return http_.Figures().history.size() > samples; }));
    uint64_t sent = 0;
    for (const HttpHistorySample& sample : http_.Figures().history) sent += sample.bytesPerSecond;
    EXPECT_EQ(sent, http_.Figures().responseBytes);
}

// A crowd of raw clients on the HTTP port, from source addresses
// 127.0.0.2 and up.
class Crowd {
public:
    enum class Kind {
        SlowHead,  // sends the first line of a request and no more
        KeptIdle,  // sends a whole request, then nothing on the kept connection
    };
    // count clients spread over addresses source addresses, all connecting
    // at once; returns when every one is connected and has sent its bytes,
    // or is closed.
    void Open(quint16 port, Kind kind, int count, int addresses) {
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            const quint32 source = QHostAddress(QStringLiteral("127.0.0.2")).toIPv4Address();
            socket->bind(QHostAddress(source + quint32(i % addresses)), 0);
            QTcpSocket* raw = socket.get();
            const QByteArray bytes = kind == Kind::SlowHead
                                         ? QByteArray("GET /stream.json HTTP/1.1\r\n")
                                         : Get("/stream.json");
            QObject::connect(raw, &QTcpSocket::connected, [raw, bytes] { raw->write(bytes); });
            raw->connectToHost(QHostAddress::LocalHost, port);
            sockets_.push_back(std::move(socket));
        }
        EXPECT_TRUE(WaitFor([&] {
            for (const auto& socket : sockets_) {
                const auto state = socket->state();
                if (state != QAbstractSocket::UnconnectedState &&
                    (state != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0)) {
                    return false;
                }
            }
            return true;
        }));
    }
    int Connected() const {
        int connected = 0;
        for (const auto& socket : sockets_) {
            connected += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        }
        return connected;
    }

private:
    std::vector<std::unique_ptr<QTcpSocket>> sockets_;
};

// An honest client on its own connection from 127.0.0.1: the stream's state,
// then both frames, one after the other.
void ServeHonestClient(quint16 port, const QByteArray& framePath0, const QByteArray& framePath1,
                       const QList<QByteArray>& frames) {
    QElapsedTimer clock;
    clock.start();
    Client honest;
    ASSERT_TRUE(honest.Connect(port));
    honest.Write(Get("/stream.json"));
    Response response;
    ASSERT_TRUE(honest.Read(response));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(response.body).object().value("frames").toInt(), 2);
    honest.Write(Get(framePath0) + Get(framePath1));
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(honest.Read(response)) << n;
        EXPECT_EQ(response.body, frames[n]) << n;
    }
    std::printf("honest client served in %lld ms\n", static_cast<long long>(clock.elapsed()));
}

// Slow heads and silent kept connections, 64 and 1,000 of them from one
// address or from many: each wave holds what the limits leave it (16 from one
// address, 64 in all), and an honest client is served while the wave still
// holds the port. Then the timeouts close the wave and a second wave does the
// same to no more effect. The timeouts are long while a wave holds the port,
// so that only the limits make room for the honest client.
TEST_F(HttpServerTest, SlowAndSilentClientsDoNotLockOutAnHonestOne) {
    ASSERT_EQ(RelayHttpServer::kMaxConnections, 64);
    ASSERT_EQ(RelayHttpServer::kMaxConnectionsPerAddress, 16);
    const QList<QByteArray> frames = Upload(2, 3000);
    CollectLog();
    struct Case {
        const char* what;
        Crowd::Kind kind;
        int count;
        int addresses;
        int held;  // connections the wave keeps
        const char* limitLine;
        const char* timeoutLine;
    };
    const Case cases[] = {
        {"64 slow heads from one address", Crowd::Kind::SlowHead, 64, 1, 16,
         "HTTP ADDRESS LIMIT REACHED : 127.0.0.2", "HTTP HEAD TIMEOUT : 127.0.0."},
        {"1,000 slow heads from 63 addresses", Crowd::Kind::SlowHead, 1000, 63, 64,
         "HTTP CONNECTION LIMIT REACHED : 64", "HTTP HEAD TIMEOUT : 127.0.0."},
        {"64 kept idle connections from 4 addresses", Crowd::Kind::KeptIdle, 64, 4, 64,
         "HTTP CONNECTION LIMIT REACHED : 64", "HTTP IDLE TIMEOUT : 127.0.0."},
        {"1,000 kept idle connections from one address", Crowd::Kind::KeptIdle, 1000, 1, 16,
         "HTTP ADDRESS LIMIT REACHED : 127.0.0.2", "HTTP IDLE TIMEOUT : 127.0.0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh port for each case, with episodes of its own.
        RelayHttpServer http(relay_);
        QString error;
        ASSERT_TRUE(http.Listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
        log_.clear();
        for (int wave = 1; wave <= 2; ++wave) {
            SCOPED_TRACE(wave);
            http.SetHeadTimeoutMs(600000);
            http.SetKeepAliveIdleMs(600000);
            Crowd crowd;
            crowd.Open(http.Port(), c.kind, c.count, c.addresses);
            ASSERT_TRUE(WaitFor([&] {
                return crowd.Connected() == c.held && http.Figures().connectionsOpen == c.held;
            })) << crowd.Connected()
                << " connected, " << http.Figures().connectionsOpen << " open at the relay";
            ServeHonestClient(http.Port(), FramePath(0), FramePath(1), frames);
            // Served while the wave still held the port: one of it made room
            // when it held all 64.
            const int stayed = c.held == 64 ? 63 : c.held;
            EXPECT_TRUE(WaitFor([&] { return crowd.Connected() == stayed; })) << crowd.Connected();
            // The wave, or the honest client, met a limit: said once.
            if (wave == 1) {
                EXPECT_EQ(Logged(c.limitLine), 1) << log_.join('\n').toStdString();
            }

            // Short timeouts close the wave (and the honest client's kept
            // connection).
            http.SetHeadTimeoutMs(300);
            http.SetKeepAliveIdleMs(300);
            ASSERT_TRUE(WaitFor([&] {
                return crowd.Connected() == 0 && http.Figures().connectionsOpen == 0;
            })) << crowd.Connected();
            EXPECT_GE(Logged(c.timeoutLine), 1) << log_.join('\n').toStdString();
        }
    }
}

TEST_F(HttpServerTest, AClientThatKeepsAskingStaysWhileSlowOnesAreClosed) {
    http_.SetHeadTimeoutMs(1000);
    http_.SetKeepAliveIdleMs(2000);
    CollectLog();
    Client trickling;
    ASSERT_TRUE(trickling.Connect(http_.Port()));
    trickling.Write("GET /stream.json HTTP/1.1\r\n");
    Client kept;
    ASSERT_TRUE(kept.Connect(http_.Port()));
    kept.Write(Get("/stream.json"));
    Response response;
    ASSERT_TRUE(kept.Read(response));
    Client asking;
    ASSERT_TRUE(asking.Connect(http_.Port()));
    // A request every 300 ms keeps a connection; a head line every 300 ms
    // does not (the request never ends), nor does a kept connection without
    // a new request.
    QDeadlineTimer busy(4500);
    while (!busy.hasExpired()) {
        asking.Write(Get("/stream.json"));
        ASSERT_TRUE(asking.Read(response));
        EXPECT_EQ(response.status, 200);
        if (trickling.Socket().state() == QAbstractSocket::ConnectedState) {
            trickling.Write("X-Line: more\r\n");
        }
        WaitFor([] { return false; }, 300);
    }
    EXPECT_EQ(asking.Socket().state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(trickling.Closed(10000));
    EXPECT_TRUE(kept.Closed(10000));
    EXPECT_TRUE(trickling.Rest().isEmpty());
    EXPECT_EQ(Logged("HTTP HEAD TIMEOUT : 127.0.0.1"), 1) << log_.join('\n').toStdString();
    EXPECT_EQ(Logged("HTTP IDLE TIMEOUT : 127.0.0.1"), 1) << log_.join('\n').toStdString();
}

TEST_F(HttpServerTest, ADefaultPortThatIsTakenIsTriedAgainUntilItOpens) {
    CollectLog();
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const quint16 port = holder.serverPort();
    RelayHttpServer http(relay_);
    http.SetListenRetryMs(200);
    QString error;
    // Asked for (by option or setting): a failure, as ever.
    HttpPortChoice asked;
    ASSERT_TRUE(HttpPortChoice::Parse(QString::number(port), asked));
    EXPECT_FALSE(http.Start(QHostAddress::LocalHost, asked, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(http.Retrying());
    EXPECT_TRUE(log_.isEmpty()) << log_.join('\n').toStdString();

    // The default: HTTP off, said once, tried again.
    HttpPortChoice byDefault;
    byDefault.port = port;
    ASSERT_FALSE(byDefault.asked);
    error.clear();
    ASSERT_TRUE(http.Start(QHostAddress::LocalHost, byDefault, error));
    EXPECT_EQ(http.Port(), 0);
    EXPECT_TRUE(http.Retrying());
    ASSERT_EQ(log_.size(), 1);
    EXPECT_TRUE(
        log_[0].startsWith(QStringLiteral("HTTP OFF : cannot listen on HTTP port %1: ").arg(port)))
        << log_[0].toStdString();
    EXPECT_TRUE(log_[0].endsWith("(trying again every 0.2 s)")) << log_[0].toStdString();
    WaitFor([] { return false; }, 700);
    EXPECT_EQ(http.Port(), 0);
    EXPECT_EQ(log_.size(), 1);

    holder.close();
    ASSERT_TRUE(WaitFor([&] { return http.Port() == port; }));
    EXPECT_FALSE(http.Retrying());
    EXPECT_EQ(log_.last(), QStringLiteral("HTTP ON : listening on HTTP port %1").arg(port));
    Client client;
    ASSERT_TRUE(client.Connect(port));
    client.Write(Get("/stream.json"));
    Response response;
    ASSERT_TRUE(client.Read(response));
    EXPECT_EQ(response.status, 200);
}

}  // namespace
