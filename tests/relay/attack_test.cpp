// VekRelay --headless under attack on its sender port, over loopback: peers
// that squat on it and peers that try passwords as fast as they can, while
// a camera wants in and a thousand viewers are being served.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/resource.h>

#include <QFile>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "raw_peers.h"
#include "relay_process.h"
#include "stream_core/zpacket.h"

namespace {

using Clock = std::chrono::steady_clock;

// A blocking connection from source to 127.0.0.1:port; -1 when refused.
int ConnectFrom(const char* source, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer closes (or a few seconds pass); returns what came.
QByteArray ReadToClose(int fd) {
    timeval limit = {5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    QByteArray received;
    char buffer[256];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        received.append(buffer, got);
    return received;
}

// Peers that connect to the sender port from source, send password (nothing
// when empty), wait until the relay closes the connection and at once start
// again, on their own threads, until stopped.
class LoopingPeers {
public:
    LoopingPeers(const char* source, quint16 port, QByteArray password, int threads) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this, source, port, password] {
                while (!stop_) {
                    const int fd = ConnectFrom(source, port);
                    if (fd < 0) continue;
                    if (!password.isEmpty())
                        ::send(fd, password.constData(), size_t(password.size()), MSG_NOSIGNAL);
                    const QByteArray reply = ReadToClose(fd);
                    ::close(fd);
                    (reply == "BAD" ? refused_ : other_) += 1;
                }
            });
        }
    }
    ~LoopingPeers() { Stop(); }
    void Stop() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }
    int Refused() const { return refused_; }
    int Other() const { return other_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> refused_{0};
    std::atomic<int> other_{0};
    std::vector<std::thread> threads_;
};

// A camera connecting from 127.0.0.1 and sending the password, again while
// the relay closes it at once, for at most limitMs; true once it had "OK3".
bool CameraGetsIn(quint16 port, int limitMs = 10000) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (Clock::now() < end) {
        const int camera = ConnectFrom("127.0.0.1", port);
        if (camera < 0) continue;
        ::send(camera, "halvik", 6, MSG_NOSIGNAL);
        timeval wait = {5, 0};
        ::setsockopt(camera, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char reply[3] = {};
        const ssize_t got = ::recv(camera, reply, 3, MSG_WAITALL);
        ::close(camera);
        if (got == 3 && QByteArray(reply, 3) == "OK3") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class RelayAttackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        relay_ = std::make_unique<RelayProcess>(dir_.filePath("VekComm.ini"));
    }

    QTemporaryDir dir_;
    std::unique_ptr<RelayProcess> relay_;
};

TEST_F(RelayAttackTest, SquattersReconnectingInALoopDoNotKeepTheCameraOut) {
    relay_->Start();
    // Two addresses, each holding its two places by reconnecting at once
    // after every time-out.
    LoopingPeers squatters2("127.0.0.2", relay_->senderPort, {}, 2);
    LoopingPeers squatters3("127.0.0.3", relay_->senderPort, {}, 2);
    ASSERT_TRUE(relay_->WaitForLog("AUTH TIMEOUT", 8)) << relay_->Output().toStdString();

    // A camera gets in every time it tries; it only has to try again when
    // it comes while the camera before is still streaming.
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_TRUE(CameraGetsIn(relay_->senderPort));
        ASSERT_TRUE(relay_->WaitForLog("GOOD AUTH : 127.0.0.1", attempt + 1));
    }
    squatters2.Stop();
    squatters3.Stop();
    // The squatters were refused after their second each time, or closed
    // while the camera streamed; none ever got more.
    EXPECT_GT(squatters2.Refused() + squatters3.Refused(), 4);
    EXPECT_EQ(relay_->Stop(), 0);
}

// Viewers answering every frame at once, all on one thread with epoll. Each
// frame's arrival time is noted.
class ViewerCrowd {
public:
    struct Viewer {
        int fd = -1;
        QByteArray buffer;
        bool letter = false;
        std::vector<QByteArray> frames;
        std::vector<Clock::time_point> arrivals;
    };

    ViewerCrowd(quint16 port, int count)
        : epoll_(::epoll_create1(EPOLL_CLOEXEC)), viewers_(size_t(count)) {
        for (int i = 0; i < count; ++i) {
            viewers_[size_t(i)].fd = ConnectNonBlocking(port);
            epoll_event event = {};
            event.events = EPOLLIN;
            event.data.u32 = uint32_t(i);
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, viewers_[size_t(i)].fd, &event);
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~ViewerCrowd() {
        stop_ = true;
        thread_.join();
        for (const Viewer& viewer : viewers_) ::close(viewer.fd);
        ::close(epoll_);
    }

    // Viewers that have their game letter and at least frames frames.
    int WithAtLeast(size_t frames) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int count = 0;
        for (const Viewer& viewer : viewers_)
            count += viewer.letter && viewer.frames.size() >= frames;
        return count;
    }
    std::vector<Viewer> Viewers() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return viewers_;
    }

private:
    void Run() {
        epoll_event events[256];
        while (!stop_) {
            const int ready = ::epoll_wait(epoll_, events, 256, 50);
            for (int i = 0; i < ready; ++i) Read(viewers_[events[i].data.u32]);
        }
    }
    void Read(Viewer& viewer) {
        char buffer[65536];
        const ssize_t got = ::recv(viewer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        viewer.buffer.append(buffer, got);
        if (!viewer.letter) {
            viewer.letter = viewer.buffer.at(0) == '3';
            viewer.buffer.remove(0, 1);
        }
        vek::FrameHeader header;
        if (vek::ParseFrameHeader(viewer.buffer.constData(), viewer.buffer.size(), header) !=
                vek::HeaderStatus::Valid ||
            viewer.buffer.size() < vek::kFrameHeaderSize + header.BodyLength) {
            return;
        }
        const qsizetype size = vek::kFrameHeaderSize + header.BodyLength;
        viewer.frames.push_back(viewer.buffer.left(size));
        viewer.arrivals.push_back(Clock::now());
        viewer.buffer.remove(0, size);
        ::send(viewer.fd, "K", 1, MSG_NOSIGNAL);
    }

    int epoll_;
    mutable std::mutex mutex_;
    std::vector<Viewer> viewers_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(RelayAttackTest, BruteForceCannotStarveThePump) {
    // A thousand viewers need a thousand descriptors here too.
    rlimit limit = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 2048 && limit.rlim_max > limit.rlim_cur) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    if (limit.rlim_cur < 1100) GTEST_SKIP() << "needs 1,100 descriptors";

    relay_->Start();
    // A camera stores eight frames and leaves; the demo stays.
    QFile demo(qEnvironmentVariable("VEK_DEMOS") + "/duel.dm3");
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    QList<QByteArray> frames;
    for (int n = 0; n < 8; ++n)
        frames.append(vek::BuildFrame('3', n, vek::CompressPiece(demo.read(4500))));
    {
        Peer camera;
        ASSERT_TRUE(camera.Connect(relay_->senderPort));
        camera.Write("halvik");
        ASSERT_EQ(camera.Take(3), "OK3");
        for (const QByteArray& frame : frames) {
            camera.Write(frame);
            ASSERT_EQ(camera.Take(3), "ACK");
        }
    }
    ASSERT_TRUE(relay_->WaitForLog("DEMO SENDER DISCONNECTED"));

    // Wrong passwords as fast as the relay answers them, from three addresses.
    LoopingPeers brute2("127.0.0.2", relay_->senderPort, "wrong!", 2);
    LoopingPeers brute3("127.0.0.3", relay_->senderPort, "guess!", 2);
    LoopingPeers brute4("127.0.0.4", relay_->senderPort, "secret", 2);
    ASSERT_TRUE(relay_->WaitForLog("BAD AUTH : 127.0.0.2", 3));

    // A thousand viewers arrive during the attack and are fed the demo.
    constexpr int kViewers = 1000;
    ViewerCrowd crowd(relay_->viewerPort, kViewers);
    ASSERT_TRUE(WaitFor([&] { return crowd.WithAtLeast(0) == kViewers; }));
    const double cpuBefore = relay_->CpuSeconds();
    const int answeredBefore = brute2.Refused() + brute3.Refused() + brute4.Refused();
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return crowd.WithAtLeast(8) == kViewers; }, 60000))
        << crowd.WithAtLeast(8) << " viewers have all frames";
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpuShare = (relay_->CpuSeconds() - cpuBefore) / seconds;
    const int answered = brute2.Refused() + brute3.Refused() + brute4.Refused() - answeredBefore;
    brute2.Stop();
    brute3.Stop();
    brute4.Stop();

    const std::vector<ViewerCrowd::Viewer> viewers = crowd.Viewers();
    // A pass begins with its first delivery.
    std::vector<Clock::time_point> passes(8, Clock::time_point::max());
    for (const ViewerCrowd::Viewer& viewer : viewers) {
        ASSERT_EQ(viewer.frames.size(), 8u);
        for (size_t n = 0; n < 8; ++n) {
            ASSERT_EQ(viewer.frames[n], frames[int(n)]) << "frame " << n;
            passes[n] = std::min(passes[n], viewer.arrivals[n]);
        }
    }
    int late = 0;
    for (const ViewerCrowd::Viewer& viewer : viewers) {
        for (size_t n = 0; n + 1 < 8; ++n) late += viewer.arrivals[n] >= passes[n + 1];
    }
    EXPECT_EQ(late, 0) << "deliveries that missed their pass";
    const double period = std::chrono::duration<double>(passes[7] - passes[0]).count() / 7;
    EXPECT_LE(period, 1.1);
    EXPECT_GE(period, 0.99);
    // The attack went on all along, and the password checks (a salted
    // digest each) left the relay most of its core.
    EXPECT_GE(answered, int(seconds));
    EXPECT_LT(cpuShare, 0.6) << answered << " attempts answered in " << seconds << " s";
    EXPECT_EQ(relay_->Stop(), 0);
}

}  // namespace
