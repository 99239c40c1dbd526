// Soak run of VekRelay: a long stream to many viewers with viewers coming and
// going and hostile peers at work all along, sampling the relay's memory,
// descriptors and CPU at a fixed interval. Flat figures are the target.
//
//   soak [--relay PATH] [--minutes 30] [--viewers 1000] [--sample-seconds 10]
//        [--frames-per-demo 300] [--nice N]
//
// --nice N lowers the priority of the load generator's own threads (not the
// relay's) on a machine shared with other work.
//
// The stream: one sender (127.0.0.1) uploads a frame a second, a new demo
// every 300 frames (a new connection, numbers from 000 again), so the stored
// demo is emptied and filled again several times in one run. Viewers
// (127.0.0.1) answer each whole frame with "K" and check it: its number is the
// next one of the demo, and its body carries its own number, the demo's
// number and a checksum of all its bytes, so a frame of an earlier demo, a
// frame out of order or a damaged frame counts as wrong. Every second 10
// viewers leave and 10 new ones come.
//
// Hostile peers, all along:
// - squatters: 2 connections from 127.0.0.2 that connect to the sender port
//   and say nothing, again as soon as they are closed;
// - brute force: 2 connections each from 127.0.0.3 and 127.0.0.4 that send
//   wrong passwords, again as soon as they are answered;
// - 10 viewer connections (127.0.0.5) that send 1 kB of garbage every 100 ms;
// - 50 viewer connections (127.0.0.6) that never read and never answer;
// - 20 viewer connections a second (127.0.0.7): half reset (RST) as soon as
//   the game letter arrives, half as soon as the first bytes of a frame
//   arrive, in the middle of it.
// A peer the relay closes at once waits 10 ms before it tries again, so the
// loops hammer the relay without turning into a pure CPU race on a shared
// machine.
//
// Linux only: epoll, /proc.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_relay.h"
#include "stream_core/frame.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& text) {
    BenchDie("soak", text);
}

struct Options {
    std::string relay = VEK_RELAY_DEFAULT_PATH;
    int minutes = 30;
    int viewers = 1000;
    int sampleSeconds = 10;
    int nice = 0;
    int framesPerDemo = 300;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Die("missing value for " + arg);
            return argv[++i];
        };
        if (arg == "--relay") {
            options.relay = value();
        } else if (arg == "--minutes") {
            options.minutes = std::stoi(value());
        } else if (arg == "--viewers") {
            options.viewers = std::stoi(value());
        } else if (arg == "--sample-seconds") {
            options.sampleSeconds = std::stoi(value());
        } else if (arg == "--frames-per-demo") {
            options.framesPerDemo = std::stoi(value());
        } else if (arg == "--nice") {
            options.nice = std::stoi(value());
        } else {
            Die("unknown option " + arg +
                " (options: --relay PATH --minutes N --viewers N --sample-seconds N "
                "--frames-per-demo N --nice N)");
        }
    }
    return options;
}

constexpr int kBodySize = 4500;
constexpr int kChurnPerSecond = 10;

// The counters the sampler reads.
struct Figures {
    std::atomic<long> framesStored{0};
    std::atomic<long> demos{0};
    std::atomic<long> delivered{0};
    std::atomic<long> wrong{0};
    std::atomic<long> viewersServed{0};    // legitimate viewers with the game letter now
    std::atomic<long> refusedAttempts{0};  // hostile sender-port attempts answered or closed
    std::atomic<long> senderWaitsMs{0};    // longest wait of the sender for its "OK"
    std::atomic<long> longestPassGapMs{
        0};  // since the last sample: longest time between two passes
};

uint32_t Checksum(const char* data, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<uint8_t>(data[i])) * 16777619u;
    return hash;
}

// A body that says which frame it is: its number, its demo's number, then
// random bytes, then the checksum of all that.
QByteArray Body(int number, int demo, std::mt19937& random) {
    QByteArray body(kBodySize, '\0');
    std::memcpy(body.data(), &number, sizeof number);
    std::memcpy(body.data() + 4, &demo, sizeof demo);
    for (int i = 8; i < kBodySize - 4; ++i) body[i] = static_cast<char>(random() & 0xFF);
    const uint32_t sum = Checksum(body.constData(), kBodySize - 4);
    std::memcpy(body.data() + kBodySize - 4, &sum, sizeof sum);
    return body;
}

// The demo number a sound body of frame number carries, or -1.
int DemoOfBody(const char* body, int size, int number) {
    if (size != kBodySize) return -1;
    int carried = 0;
    std::memcpy(&carried, body, sizeof carried);
    int demo = 0;
    std::memcpy(&demo, body + 4, sizeof demo);
    uint32_t sum = 0;
    std::memcpy(&sum, body + kBodySize - 4, sizeof sum);
    return carried == number && sum == Checksum(body, kBodySize - 4) ? demo : -1;
}

int OpenSocket(const char* source, uint16_t port, bool blocking) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const QByteArray& bytes) {
    return send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) ==
           bytes.size();
}

// Reads exactly count bytes, waiting at most seconds; fewer when the peer closed.
QByteArray ReadBytes(int fd, int count, int seconds) {
    timeval limit = {seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    QByteArray bytes(count, '\0');
    int have = 0;
    while (have < count) {
        const ssize_t got = recv(fd, bytes.data() + have, static_cast<size_t>(count - have), 0);
        if (got <= 0) break;
        have += static_cast<int>(got);
    }
    return bytes.left(have);
}

// --------------------------------------------------------------- the sender

void RunSender(uint16_t port, int framesPerDemo, Figures& figures, const std::atomic<bool>& stop) {
    std::mt19937 random(1);
    while (!stop) {
        // A demo: authenticate (waiting for a place and a password check
        // among the hostile peers), then frames 000 and up.
        const Clock::time_point asked = Clock::now();
        int fd = -1;
        while (!stop) {
            fd = OpenSocket("127.0.0.1", port, true);
            if (fd >= 0 && SendAll(fd, "halvik") && ReadBytes(fd, 3, 10) == "OK3") break;
            if (fd >= 0) close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (fd < 0) return;
        const long waited = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count());
        figures.senderWaitsMs = std::max(figures.senderWaitsMs.load(), waited);
        const int demo = static_cast<int>(++figures.demos);
        Clock::time_point next = Clock::now();
        for (int n = 0; n < framesPerDemo && !stop; ++n) {
            if (!SendAll(fd, vek::BuildFrame('3', n, Body(n, demo, random))) ||
                ReadBytes(fd, 3, 30) != "ACK") {
                std::fprintf(stderr, "soak: the relay did not take frame %d\n", n);
                break;
            }
            figures.framesStored++;
            next += std::chrono::seconds(1);
            std::this_thread::sleep_until(next);
        }
        close(fd);
    }
}

// --------------------------------------------------------------- hostile loops

// Connects from source to the sender port, sends password (nothing when
// empty), waits for the relay to close the connection; again and again.
void RunSenderPortLoop(const char* source, uint16_t port, const char* password, Figures& figures,
                       const std::atomic<bool>& stop) {
    while (!stop) {
        const int fd = OpenSocket(source, port, true);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const Clock::time_point start = Clock::now();
        if (password[0] != '\0') SendAll(fd, password);
        timeval limit = {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[64];
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        close(fd);
        figures.refusedAttempts++;
        if (Clock::now() - start < std::chrono::milliseconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// --------------------------------------------------------------- the viewer side

enum class Role { Viewer, Garbage, Silent, ResetAtOnce, ResetMidFrame };

struct Peer {
    int fd = -1;
    Role role = Role::Viewer;
    bool letter = false;
    QByteArray buffer;
    int expected = 0;  // next packet number
    int demo = 0;      // the demo its frames come from
};

class ViewerSide {
public:
    ViewerSide(uint16_t port, int viewers, Figures& figures) : port_(port), figures_(figures) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < viewers; ++i) Open(Role::Viewer, "127.0.0.1");
        for (int i = 0; i < 10; ++i) Open(Role::Garbage, "127.0.0.5");
        for (int i = 0; i < 50; ++i) Open(Role::Silent, "127.0.0.6");
    }
    ~ViewerSide() {
        for (Peer& peer : peers_) {
            if (peer.fd >= 0) close(peer.fd);
        }
        close(epoll_);
    }

    void Run(const std::atomic<bool>& stop) {
        std::array<epoll_event, 512> events;
        std::mt19937 random(7);
        Clock::time_point nextSecond = Clock::now() + std::chrono::seconds(1);
        Clock::time_point nextTenth = Clock::now() + std::chrono::milliseconds(100);
        const QByteArray garbage(1024, '?');
        while (!stop) {
            const int ready =
                epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 20);
            for (int i = 0; i < ready; ++i) Read(events[static_cast<size_t>(i)].data.u32);
            const Clock::time_point now = Clock::now();
            if (now >= nextTenth) {
                nextTenth += std::chrono::milliseconds(100);
                for (Peer& peer : peers_) {
                    if (peer.fd >= 0 && peer.role == Role::Garbage)
                        send(peer.fd, garbage.constData(), garbage.size(), MSG_NOSIGNAL);
                }
                Open(Role::ResetAtOnce, "127.0.0.7");
                Open(Role::ResetMidFrame, "127.0.0.7");
            }
            if (now >= nextSecond) {
                nextSecond += std::chrono::seconds(1);
                // Counted before the churn, which replaces some viewers by new
                // ones still waiting for their letter.
                long served = 0;
                for (const Peer& peer : peers_)
                    served += peer.fd >= 0 && peer.role == Role::Viewer && peer.letter;
                figures_.viewersServed = served;
                // Churn: some viewers leave, as many new ones come.
                for (int left = 0, tries = 0; left < kChurnPerSecond && tries < 100000; ++tries) {
                    const size_t index = random() % peers_.size();
                    if (peers_[index].fd >= 0 && peers_[index].role == Role::Viewer) {
                        Drop(static_cast<uint32_t>(index), false);
                        Open(Role::Viewer, "127.0.0.1");
                        ++left;
                    }
                }
            }
        }
    }

private:
    void Open(Role role, const char* source) {
        const int fd = OpenSocket(source, port_, false);
        if (fd < 0) return;
        uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            index = static_cast<uint32_t>(peers_.size());
            peers_.emplace_back();
        }
        Peer& peer = peers_[index];
        peer = Peer();
        peer.fd = fd;
        peer.role = role;
        if (role == Role::Silent) return;  // never read: its window fills up
        epoll_event event = {};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u32 = index;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }
    // Closes a peer; reset: with RST instead of FIN.
    void Drop(uint32_t index, bool reset) {
        Peer& peer = peers_[index];
        if (reset) {
            const linger hard = {1, 0};
            setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        epoll_ctl(epoll_, EPOLL_CTL_DEL, peer.fd, nullptr);
        close(peer.fd);
        peer.fd = -1;
        peer.buffer.clear();
        free_.push_back(index);
    }
    void Read(uint32_t index) {
        Peer& peer = peers_[index];
        if (peer.fd < 0) return;
        char chunk[65536];
        const ssize_t got = recv(peer.fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
            // The relay closed it: a viewer that was refused comes back later.
            const Role role = peer.role;
            Drop(index, false);
            if (role == Role::Viewer) Open(Role::Viewer, "127.0.0.1");
            return;
        }
        if (peer.role == Role::Garbage) return;
        peer.buffer.append(chunk, got);
        if (!peer.letter) {
            if (peer.buffer.at(0) != '3') figures_.wrong++;
            peer.letter = true;
            peer.buffer.remove(0, 1);
        }
        // A resetting peer goes with RST once it has its letter, or once it
        // has the first bytes of a frame.
        if (peer.role == Role::ResetAtOnce ||
            (peer.role == Role::ResetMidFrame && !peer.buffer.isEmpty())) {
            Drop(index, true);
            return;
        }
        if (peer.role == Role::ResetMidFrame) return;
        for (;;) {
            vek::FrameHeader header;
            if (vek::ParseFrameHeader(peer.buffer.constData(), peer.buffer.size(), header) !=
                vek::HeaderStatus::Valid) {
                if (peer.buffer.size() >= vek::kFrameHeaderSize) {
                    figures_.wrong++;
                    peer.buffer.clear();
                }
                return;
            }
            const int size = vek::kFrameHeaderSize + header.BodyLength;
            if (peer.buffer.size() < size) return;
            // A new demo starts again at 000, and never goes back to an
            // earlier one.
            const int demo = DemoOfBody(peer.buffer.constData() + vek::kFrameHeaderSize,
                                        header.BodyLength, header.PacketNumber);
            if (header.PacketNumber == 0 && demo > peer.demo) {
                peer.expected = 0;
                peer.demo = demo;
            }
            if (header.PacketNumber != peer.expected || demo != peer.demo) figures_.wrong++;
            NotePass();
            peer.expected = header.PacketNumber + 1;
            peer.buffer.remove(0, size);
            figures_.delivered++;
            send(peer.fd, "K", 1, MSG_NOSIGNAL);
        }
    }

    // Deliveries come in bursts, one per pump pass; a pause of more than
    // 400 ms begins the next pass.
    void NotePass() {
        const Clock::time_point now = Clock::now();
        if (now - lastDelivery_ > std::chrono::milliseconds(400)) {
            if (passStart_ != Clock::time_point()) {
                const long gap = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - passStart_)
                        .count());
                if (gap > figures_.longestPassGapMs) figures_.longestPassGapMs = gap;
            }
            passStart_ = now;
        }
        lastDelivery_ = now;
    }

    uint16_t port_;
    Figures& figures_;
    Clock::time_point lastDelivery_;
    Clock::time_point passStart_;
    int epoll_ = -1;
    std::vector<Peer> peers_;
    std::vector<uint32_t> free_;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    rlimit limit = {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (static_cast<rlim_t>(options.viewers) + 512 > limit.rlim_cur) {
        Die("the descriptor limit " + std::to_string(limit.rlim_cur) + " is too small");
    }

    RelayProcess relay;
    StartRelay(options.relay, {"--http-port", "off"}, relay);
    Figures figures;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    if (options.nice != 0)
        setpriority(PRIO_PROCESS, 0, options.nice);  // this thread and the ones it starts
    threads.emplace_back(RunSender, relay.senderPort, options.framesPerDemo, std::ref(figures),
                         std::cref(stop));
    for (const char* source : {"127.0.0.2", "127.0.0.2"}) {
        threads.emplace_back(RunSenderPortLoop, source, relay.senderPort, "", std::ref(figures),
                             std::cref(stop));
    }
    for (const char* source : {"127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4"}) {
        threads.emplace_back(RunSenderPortLoop, source, relay.senderPort, "wrong!",
                             std::ref(figures), std::cref(stop));
    }
    ViewerSide viewers(relay.viewerPort, options.viewers, figures);
    threads.emplace_back([&] { viewers.Run(stop); });

    std::printf(
        "| time (s) | RSS (MB) | of it anonymous (MB) | heap (MB) | descriptors | CPU (%% of a "
        "core) | viewers "
        "served | frames "
        "delivered | wrong | longest pass gap (ms) | frames stored | demo | hostile attempts | "
        "load average |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::minutes(options.minutes);
    int64_t cpuBefore = ProcessCpuNs(relay.pid);
    long deliveredBefore = 0;
    long attemptsBefore = 0;
    long rssMax = 0;
    int descriptorsMin = 1 << 30;
    int descriptorsMax = 0;
    long gapMax = 0;
    // The peak resident set of each demo: with the same number of frames
    // stored, a leak shows as a rise from one demo to the next.
    std::vector<std::pair<long, long>> demoPeaks;  // resident, anonymous
    for (Clock::time_point next = start + std::chrono::seconds(options.sampleSeconds); next <= end;
         next += std::chrono::seconds(options.sampleSeconds)) {
        std::this_thread::sleep_until(next);
        const int64_t cpu = ProcessCpuNs(relay.pid);
        const long rss = StatusKb(relay.pid, "VmRSS");
        // The rest are pages of the program and its libraries, which come
        // and go with the page cache of a busy machine.
        const long anonymous = StatusKb(relay.pid, "RssAnon");
        const long heap = HeapKb(relay.pid);
        const int descriptors = DescriptorCount(relay.pid);
        const long delivered = figures.delivered;
        const long attempts = figures.refusedAttempts;
        const long gap = figures.longestPassGapMs.exchange(0);
        const long demo = figures.demos;
        double load = 0;
        if (FILE* file = std::fopen("/proc/loadavg", "r")) {
            if (std::fscanf(file, "%lf", &load) != 1) load = 0;
            std::fclose(file);
        }
        const double seconds = std::chrono::duration<double>(next - start).count();
        std::printf(
            "| %.0f | %.1f | %.1f | %.1f | %d | %.1f | %ld | %ld | %ld | %ld | %ld | %ld | %ld | "
            "%.2f |\n",
            seconds, rss / 1024.0, anonymous / 1024.0, heap / 1024.0, descriptors,
            static_cast<double>(cpu - cpuBefore) / 1e7 / options.sampleSeconds,
            figures.viewersServed.load(), delivered - deliveredBefore, figures.wrong.load(), gap,
            figures.framesStored.load(), demo, attempts - attemptsBefore, load);
        std::fflush(stdout);
        rssMax = std::max(rssMax, rss);
        descriptorsMin = std::min(descriptorsMin, descriptors);
        descriptorsMax = std::max(descriptorsMax, descriptors);
        gapMax = std::max(gapMax, gap);
        if (demo > 0) {
            if (demoPeaks.size() < static_cast<size_t>(demo))
                demoPeaks.resize(static_cast<size_t>(demo));
            auto& [residentPeak, anonymousPeak] = demoPeaks[static_cast<size_t>(demo - 1)];
            residentPeak = std::max(residentPeak, rss);
            anonymousPeak = std::max(anonymousPeak, anonymous);
        }
        cpuBefore = cpu;
        deliveredBefore = delivered;
        attemptsBefore = attempts;
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    const int status = StopRelay(relay);
    std::string peaks;
    for (const auto& [resident, anonymous] : demoPeaks) {
        char text[48];
        std::snprintf(text, sizeof text, "%s%.1f (%.1f)", peaks.empty() ? "" : ", ",
                      resident / 1024.0, anonymous / 1024.0);
        peaks += text;
    }
    std::printf(
        "\nframes stored %ld in %ld demos; frames delivered %ld, wrong %ld; longest wait of the "
        "sender for its OK %ld ms; longest pass gap %ld ms; RSS max %.1f MB, peak per demo (MB, "
        "anonymous in brackets) %s; descriptors %d to %d; relay exit status %d\n",
        figures.framesStored.load(), figures.demos.load(), figures.delivered.load(),
        figures.wrong.load(), figures.senderWaitsMs.load(), gapMax, rssMax / 1024.0, peaks.c_str(),
        descriptorsMin, descriptorsMax, status);
    return figures.wrong == 0 && status == 0 ? 0 : 1;
}
