// Load tool for VekRelay: starts `VekRelay --headless` on free ports, connects
// N viewers that answer "K" to every frame and one sender that uploads a frame
// per second, and reports set-up time, the share of ready viewers served per
// pump pass, the delay from a frame's "ACK" to its arrival, relay CPU per
// 1,000 delivered frames and relay peak memory.
//
//   relay_load [--relay PATH] [--viewers 100,1000,5000,15000] [--frames 30]
//              [--body 4500] [--connect-window 1000]
//              [--demo PATH [--piece 6400]] [--relay-arg ARG]... [--streams S]
//
// With --streams S (more than 1) the relay carries S streams in its one
// process; the viewers are shared out among them evenly and each stream has
// a sender of its own uploading the same frames.
//
// With --demo the frames carry a real recording, --piece bytes of it each, so
// the relay reads the demo as it stores it (its near-live entry point);
// --relay-arg passes an option on to the relay (e.g. --join start).
//
// Linux only: epoll, /proc. One thread drives every socket.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_relay.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Turns the gap between two steady-clock points into fractional milliseconds; the result is
// negative if end comes before start.
double MsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Hands the message to BenchDie under this tool's name; being noreturn lets callers such as the
// option lambda in ParseOptions skip a return after it.
[[noreturn]] void Die(const std::string& text) {
    BenchDie("relay_load", text);
}

// Defaults match the usage text; each entry of viewers becomes one separate run with its own
// relay.
struct Options {
    std::string relay = VEK_RELAY_DEFAULT_PATH;
    std::vector<int> viewers = {100, 1000, 5000, 15000};
    int frames = 30;
    int bodySize = 4500;
    int connectWindow = 1000;
    std::string demo;
    int pieceSize = 6400;
    std::vector<std::string> relayArguments;
    int streams = 1;
};

// Walks argv once; every option takes exactly one value, which the value lambda fetches by
// advancing i, so an option and its value use two slots. std::stoi throws on text that is not a
// number, and any unrecognised option ends the program through Die.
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
        } else if (arg == "--viewers") {
            // A given list replaces the default counts rather than adding to them, e.g. "--viewers
            // 10,20" gives two runs.
            options.viewers.clear();
            std::stringstream list(value());
            for (std::string item; std::getline(list, item, ',');)
                options.viewers.push_back(std::stoi(item));
        } else if (arg == "--frames") {
            options.frames = std::stoi(value());
        } else if (arg == "--body") {
            options.bodySize = std::stoi(value());
        } else if (arg == "--connect-window") {
            options.connectWindow = std::stoi(value());
        } else if (arg == "--demo") {
            options.demo = value();
        } else if (arg == "--piece") {
            options.pieceSize = std::stoi(value());
        } else if (arg == "--relay-arg") {
            // May repeat; each occurrence appends one argument, in order, to the relay's command
            // line.
            options.relayArguments.push_back(value());
        } else if (arg == "--streams") {
            // Clamped so zero or a negative count still means one stream.
            options.streams = std::max(1, std::stoi(value()));
        } else {
            Die("unknown option " + arg +
                " (options: --relay PATH --viewers N,N,.. --frames N --body BYTES --connect-window "
                "N --demo PATH --piece BYTES --relay-arg ARG --streams S)");
        }
    }
    return options;
}

// ------------------------------------------------------------------ peers

enum class Kind { Viewer, Sender };

// Per-socket state of one simulated viewer, including a frame parser that resumes wherever the
// last recv stopped.
struct Viewer {
    int fd = -1;
    bool connected = false;  // the game letter arrived
    bool dead = false;
    // Frame being received.
    uint8_t header[vek::kFrameHeaderSize] = {};
    // Header bytes gathered so far, from 0 to kFrameHeaderSize; reset to 0 once the header is
    // parsed.
    int headerHave = 0;
    // Otherwise the body bytes still expected for the current frame; it goes back to -1 when it
    // reaches 0.
    int bodyLeft = -1;  // -1: reading a header
    // PacketNumber from the last parsed header, used to pick the expected frame and its ACK time.
    int frameNumber = 0;
    // Position within the expected body, so each received chunk is compared with the matching
    // slice of the stored frame.
    int bodyOffset = 0;
    int received = 0;  // whole frames received (and answered)
    // Index of the last pass in which this viewer completed a frame, so it is counted at most once
    // per pass.
    int lastBurst = -1;
    // Set to the viewer's index modulo the stream count, which spreads viewers evenly across
    // streams.
    int stream = 0;
};

// One uploading connection per stream; frames are sent one at a time and only after the previous
// one was acknowledged.
struct Sender {
    int fd = -1;
    // Relay bytes not yet consumed, read as three-byte tokens: first "OK3", then one "ACK" per
    // frame.
    std::string reply;
    bool accepted = false;
    // True when the next frame may go out; set by "OK3" and by each "ACK", cleared on every send.
    bool ready = false;
    int sent = 0;
    // Frames acknowledged so far; also the ackTime slot the next "ACK" fills.
    int acked = 0;
    // When each frame's "ACK" was seen, indexed by frame number; sized to the frame count before
    // connecting.
    std::vector<Clock::time_point> ackTime;
};

struct Result {
    int viewers = 0;
    int connected = 0;
    double setupMs = 0;
    int bursts = 0;
    // Starts at 1 so the minimum over passes can only fall; with no passes it reports 1.
    double servedMin = 1;
    double servedMean = 0;
    // Number of passes in which fewer viewers were served than were eligible.
    int burstsShort = 0;
    double delayMedianMs = 0;
    double delayP99Ms = 0;
    long delivered = 0;
    long wrongFrames = 0;
    double cpuMsPer1000 = 0;
    long baseRssKb = 0;
    long peakRssKb = 0;
    // Total size of all frames, headers included, times the stream count.
    long demoKb = 0;
    double kbPerViewer = 0;
};

// Opens a non-blocking TCP connection to the loopback port and returns before it completes;
// completion shows up later as readable data on epoll. Any failure other than EINPROGRESS ends the
// program.
int Connect(uint16_t port, int sourceIndex) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) Die(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    // Lets bind fix only the source address and leaves the port to connect, so ports are picked
    // per destination instead of being reserved at bind time.
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    // Single-byte replies such as "K" go out at once instead of being held back.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Viewers come from 127.0.0.2 and up, 1,000 per address, so the
    // ephemeral ports of one address never run out.
    sockaddr_in source = {};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7F000002u + static_cast<uint32_t>(sourceIndex));
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        Die(std::string("bind: ") + std::strerror(errno));
    }
    sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 &&
        errno != EINPROGRESS) {
        Die(std::string("connect: ") + std::strerror(errno));
    }
    return fd;
}

// Sends until every byte is out, spinning with a yield while the non-blocking socket is full. It
// returns quietly on a zero send or any other error; MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE.
void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            std::this_thread::yield();
        } else {
            return;
        }
    }
}

// Picks the element at floor(share × n), capped at n − 1, using nth_element, which reorders the
// caller's vector. With 200 values and 0.99 the index is 198; an empty vector gives 0.
double Percentile(std::vector<float>& values, double share) {
    if (values.empty()) return 0;
    const size_t index = std::min(values.size() - 1,
                                  static_cast<size_t>(share * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
    return values[index];
}

// One complete measurement: starts a relay, connects count viewers, runs the senders until every
// frame is delivered or the deadline passes, reads the relay's CPU and memory, then closes
// everything and stops the relay.
Result Run(const Options& options, int count, const std::vector<QByteArray>& frames) {
    Result result;
    result.viewers = count;
    RelayProcess relay;
    // The HTTP port is turned off, then the user's --relay-arg options follow in the order given.
    std::vector<std::string> relayArguments = {"--http-port", "off"};
    relayArguments.insert(relayArguments.end(), options.relayArguments.begin(),
                          options.relayArguments.end());
    if (options.streams > 1) {
        for (int s = 0; s < options.streams; ++s) {
            relayArguments.push_back("--stream");
            relayArguments.push_back("s" + std::to_string(s) + ":0:0");
        }
    }
    // streamPorts comes back filled with one pair per stream: first is the sender port, second the
    // viewer port.
    StartRelay(options.relay, relayArguments, relay, options.streams);
    const int streamCount = static_cast<int>(relay.streamPorts.size());
    // Gives the relay 200 ms to settle before its resident size is taken as the baseline.
    usleep(200000);
    result.baseRssKb = StatusKb(relay.pid, "VmRSS");

    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    std::vector<Viewer> viewers(static_cast<size_t>(count));
    std::vector<epoll_event> events(4096);
    // One 1 MiB receive buffer shared by every socket, since a single thread handles them all.
    std::vector<char> scratch(1 << 20);

    // --- connection set-up, at most connectWindow connections under way at once
    const auto setupStart = Clock::now();
    auto setupEnd = setupStart;
    // waiting counts connections started but neither greeted nor failed; it caps how many are in
    // progress, e.g. 1,000 of 5,000 at a time.
    int started = 0;
    int waiting = 0;
    while (result.connected < count) {
        while (started < count && waiting < options.connectWindow) {
            Viewer& v = viewers[static_cast<size_t>(started)];
            v.stream = started % streamCount;
            v.fd = Connect(relay.streamPorts[static_cast<size_t>(v.stream)].second, started / 1000);
            epoll_event event = {};
            event.events = EPOLLIN;
            event.data.u64 = static_cast<uint64_t>(started);
            epoll_ctl(epoll, EPOLL_CTL_ADD, v.fd, &event);
            ++started;
            ++waiting;
        }
        const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 10000);
        // Ten seconds without any event ends set-up early; the viewers still missing count as
        // unconnected.
        if (ready <= 0) break;
        for (int e = 0; e < ready; ++e) {
            Viewer& v = viewers[events[static_cast<size_t>(e)].data.u64];
            char letter = 0;
            const ssize_t n = recv(v.fd, &letter, 1, 0);
            // Only one byte is read here; the viewer counts as connected on the game letter '3',
            // and setupEnd becomes the time of the last success.
            if (n == 1 && letter == '3' && !v.connected) {
                v.connected = true;
                ++result.connected;
                --waiting;
                setupEnd = Clock::now();
            } else if (n == 0 || (n < 0 && errno != EAGAIN)) {
                v.dead = true;
                epoll_ctl(epoll, EPOLL_CTL_DEL, v.fd, nullptr);
                --waiting;
                // Leaves the inner loop early; the check below then ends set-up.
                if (started >= count && waiting == 0) break;
            }
        }
        if (started >= count && waiting == 0) break;
    }
    result.setupMs = MsSince(setupStart, setupEnd);

    // --- the senders, one per stream, each marked by its index from the top
    std::vector<Sender> senders(static_cast<size_t>(streamCount));
    for (int s = 0; s < streamCount; ++s) {
        Sender& sender = senders[static_cast<size_t>(s)];
        sender.ackTime.resize(frames.size());
        // Senders use source index 250, clear of the viewer addresses for up to 250,000 viewers.
        sender.fd = Connect(relay.streamPorts[static_cast<size_t>(s)].first, 250);
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.u64 = UINT64_MAX - static_cast<uint64_t>(s);
        epoll_ctl(epoll, EPOLL_CTL_ADD, sender.fd, &event);
    }
    usleep(20000);
    for (Sender& sender : senders) WriteAll(sender.fd, "halvik", 6);
    // With three streams, tags UINT64_MAX, UINT64_MAX − 1 and UINT64_MAX − 2 count as senders,
    // since each is above UINT64_MAX − 3.
    auto isSender = [&](uint64_t data) {
        return data > UINT64_MAX - static_cast<uint64_t>(streamCount);
    };

    std::vector<float> delays;
    delays.reserve(static_cast<size_t>(count) * frames.size());
    // CPU of the relay process only, from the first upload on, so connection set-up is left out.
    const int64_t cpuStart = ProcessCpuNs(relay.pid);
    auto nextTick = Clock::now();
    auto lastArrival = Clock::time_point();
    int burst = -1;
    std::vector<int> servedPerBurst;
    std::vector<int> eligiblePerBurst;
    // Three seconds per frame plus a minute, e.g. 150 s for 30 frames.
    const auto deadline = Clock::now() + std::chrono::seconds(options.frames * 3 + 60);
    auto allAccepted = [&] {
        for (const Sender& sender : senders) {
            if (!sender.accepted) return false;
        }
        return true;
    };

    // Done when every sender has all frames acknowledged and every live, connected viewer has
    // received as many frames as its stream's sender has had acknowledged.
    auto allDelivered = [&] {
        for (const Sender& sender : senders) {
            if (sender.acked < static_cast<int>(frames.size())) return false;
        }
        for (const Viewer& v : viewers) {
            if (v.connected && !v.dead && v.received < senders[static_cast<size_t>(v.stream)].acked)
                return false;
        }
        return true;
    };

    while (!allDelivered() && Clock::now() < deadline) {
        // Sender tick: one frame a second, each after the "ACK" of the one before.
        const auto now = Clock::now();
        const bool accepted = allAccepted();
        // No frame goes out until every sender is accepted. A sender still waiting for its last
        // "ACK" skips the tick, while nextTick advances 1 s either way.
        if (accepted && now >= nextTick) {
            for (Sender& sender : senders) {
                if (sender.ready && sender.sent < static_cast<int>(frames.size())) {
                    const QByteArray& frame = frames[static_cast<size_t>(sender.sent)];
                    WriteAll(sender.fd, frame.constData(), vek::kFrameHeaderSize);
                    WriteAll(sender.fd, frame.constData() + vek::kFrameHeaderSize,
                             static_cast<size_t>(frame.size() - vek::kFrameHeaderSize));
                    sender.ready = false;
                    ++sender.sent;
                }
            }
            nextTick += std::chrono::milliseconds(1000);
        }
        // Before acceptance the loop polls every 100 ms; afterwards it sleeps until the next tick,
        // or not at all if that tick has already passed.
        const int waitMs =
            accepted
                ? std::max(0,
                           static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                nextTick - Clock::now())
                                                .count()))
                : 100;
        const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), waitMs);
        // The sender's events first, so an "ACK" is seen before frames that follow it.
        for (int e = 0; e < ready; ++e) {
            const uint64_t data = events[static_cast<size_t>(e)].data.u64;
            if (!isSender(data)) continue;
            // Reverses the tag to recover the stream index.
            Sender& sender = senders[static_cast<size_t>(UINT64_MAX - data)];
            const ssize_t n = recv(sender.fd, scratch.data(), scratch.size(), 0);
            if (n <= 0) Die("the relay closed the sender connection");
            sender.reply.append(scratch.data(), static_cast<size_t>(n));
            // The first three reply bytes must be "OK3"; accepting resets the tick so the first
            // frame leaves at once.
            if (!sender.accepted && sender.reply.size() >= 3) {
                if (sender.reply.compare(0, 3, "OK3") != 0)
                    Die("the relay refused the sender: " + sender.reply);
                sender.accepted = true;
                sender.ready = true;
                sender.reply.erase(0, 3);
                nextTick = Clock::now();
            }
            // Several "ACK"s in one read are each consumed; a partial token stays in reply until
            // more bytes arrive.
            while (sender.reply.size() >= 3 && sender.reply.compare(0, 3, "ACK") == 0) {
                sender.ackTime[static_cast<size_t>(sender.acked)] = Clock::now();
                ++sender.acked;
                sender.ready = true;
                sender.reply.erase(0, 3);
            }
        }
        for (int e = 0; e < ready; ++e) {
            const uint64_t index = events[static_cast<size_t>(e)].data.u64;
            if (isSender(index)) continue;
            Viewer& v = viewers[index];
            const Sender& sender = senders[static_cast<size_t>(v.stream)];
            // EAGAIN is skipped; end of stream or any other error marks the viewer dead and drops
            // it from epoll, which excludes it from later counts.
            const ssize_t n = recv(v.fd, scratch.data(), scratch.size(), 0);
            if (n <= 0) {
                if (n < 0 && errno == EAGAIN) continue;
                v.dead = true;
                epoll_ctl(epoll, EPOLL_CTL_DEL, v.fd, nullptr);
                continue;
            }
            // One timestamp covers every frame completed in this read.
            const auto arrival = Clock::now();
            const char* data = scratch.data();
            ssize_t left = n;
            // Splits the read into header and body bytes, possibly finishing several frames, or
            // only part of one.
            while (left > 0) {
                if (v.bodyLeft < 0) {
                    const int take =
                        std::min<int>(static_cast<int>(left), vek::kFrameHeaderSize - v.headerHave);
                    std::memcpy(v.header + v.headerHave, data, static_cast<size_t>(take));
                    v.headerHave += take;
                    data += take;
                    left -= take;
                    if (v.headerHave == vek::kFrameHeaderSize) {
                        vek::FrameHeader header;
                        if (vek::ParseFrameHeader(reinterpret_cast<const char*>(v.header),
                                                  vek::kFrameHeaderSize,
                                                  header) != vek::HeaderStatus::Valid) {
                            Die("a viewer received a broken header");
                        }
                        v.frameNumber = header.PacketNumber;
                        v.bodyLeft = header.BodyLength;
                        v.bodyOffset = 0;
                        v.headerHave = 0;
                        // In order means the frame number equals the count received so far, lies
                        // within the frame list, and the header bytes match the stored frame's
                        // header exactly.
                        const bool inOrder =
                            v.frameNumber == v.received &&
                            v.frameNumber < static_cast<int>(frames.size()) &&
                            std::memcmp(v.header,
                                        frames[static_cast<size_t>(v.frameNumber)].constData(),
                                        vek::kFrameHeaderSize) == 0;
                        if (!inOrder) ++result.wrongFrames;
                    }
                }
                if (v.bodyLeft >= 0 && left > 0) {
                    const int take = std::min<int>(static_cast<int>(left), v.bodyLeft);
                    // The frame number is capped at the last frame so an out-of-range number still
                    // indexes inside the list; each mismatching chunk adds one to wrongFrames.
                    const QByteArray& expected = frames[static_cast<size_t>(
                        std::min<int>(v.frameNumber, static_cast<int>(frames.size()) - 1))];
                    if (std::memcmp(data,
                                    expected.constData() + vek::kFrameHeaderSize + v.bodyOffset,
                                    static_cast<size_t>(take)) != 0) {
                        ++result.wrongFrames;
                    }
                    v.bodyOffset += take;
                    v.bodyLeft -= take;
                    data += take;
                    left -= take;
                }
                // A header with a zero body length completes here without any body bytes.
                if (v.bodyLeft == 0) {
                    // A whole frame: answer at once, note the pass it came in.
                    v.bodyLeft = -1;
                    WriteAll(v.fd, "K", 1);
                    // Arrivals more than 400 ms apart start a new pass. Eligible viewers are
                    // counted at that moment and include this one, since its received count has
                    // not yet been raised.
                    if (lastArrival == Clock::time_point() || MsSince(lastArrival, arrival) > 400) {
                        // A new pass: who was ready and had a frame waiting.
                        ++burst;
                        int eligible = 0;
                        for (const Viewer& other : viewers) {
                            if (other.connected && !other.dead &&
                                other.received < senders[static_cast<size_t>(other.stream)].acked)
                                ++eligible;
                        }
                        servedPerBurst.push_back(0);
                        eligiblePerBurst.push_back(eligible);
                    }
                    lastArrival = arrival;
                    if (v.lastBurst != burst) {
                        v.lastBurst = burst;
                        ++servedPerBurst.back();
                    }
                    ++v.received;
                    ++result.delivered;
                    // A delay is recorded only when this stream's "ACK" for the frame has already
                    // been seen.
                    if (v.frameNumber < sender.acked) {
                        delays.push_back(static_cast<float>(
                            MsSince(sender.ackTime[static_cast<size_t>(v.frameNumber)], arrival)));
                    }
                }
            }
        }
    }
    const int64_t cpuEnd = ProcessCpuNs(relay.pid);
    // VmHWM is the relay's peak resident size over its whole life, not just this run's delivery
    // phase.
    result.peakRssKb = StatusKb(relay.pid, "VmHWM");
    if (!allDelivered())
        std::fprintf(stderr, "relay_load: not every frame reached every viewer in time\n");

    long demoBytes = 0;
    for (const QByteArray& frame : frames) demoBytes += frame.size() * streamCount;
    result.demoKb = demoBytes / 1024;
    // E.g. peak 200,000 kB, base 20,000 kB, frames 4,000 kB and 1,000 viewers give 176 kB per
    // viewer.
    result.kbPerViewer = static_cast<double>(result.peakRssKb - result.baseRssKb - result.demoKb) /
                         std::max(1, count);
    // Nanoseconds become milliseconds, divided by thousands of frames delivered: 3,000 ms over
    // 30,000 frames gives 100.
    result.cpuMsPer1000 = result.delivered > 0
                              ? static_cast<double>(cpuEnd - cpuStart) / 1e6 /
                                    (static_cast<double>(result.delivered) / 1000.0)
                              : 0;
    result.bursts = static_cast<int>(servedPerBurst.size());
    double sum = 0;
    for (size_t b = 0; b < servedPerBurst.size(); ++b) {
        // A pass with no eligible viewer counts as fully served.
        const double share = eligiblePerBurst[b] > 0
                                 ? static_cast<double>(servedPerBurst[b]) / eligiblePerBurst[b]
                                 : 1.0;
        result.servedMin = std::min(result.servedMin, share);
        if (share < 1.0) ++result.burstsShort;
        sum += share;
    }
    result.servedMean = result.bursts > 0 ? sum / result.bursts : 0;
    // Both calls reorder delays; only the selected values are used.
    result.delayMedianMs = Percentile(delays, 0.5);
    result.delayP99Ms = Percentile(delays, 0.99);

    for (Viewer& v : viewers) close(v.fd);
    for (const Sender& sender : senders) close(sender.fd);
    close(epoll);
    // A non-zero exit status is only reported; the result is still returned.
    if (StopRelay(relay) != 0)
        std::fprintf(stderr, "relay_load: VekRelay did not end with status 0\n");
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    // A write to a closed socket then returns an error instead of ending the program.
    signal(SIGPIPE, SIG_IGN);

    // Room for the viewers' descriptors (the relay inherits the limit too).
    rlimit limit = {};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Raises the soft descriptor limit to the hard one; the largest run needs its viewer count
    // plus 64 spare, e.g. 15,064 for 15,000 viewers.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    const int most = *std::max_element(options.viewers.begin(), options.viewers.end());
    if (static_cast<rlim_t>(most) + 64 > limit.rlim_cur) {
        Die("the descriptor limit " + std::to_string(limit.rlim_cur) + " is too small for " +
            std::to_string(most) + " viewers");
    }

    std::vector<QByteArray> frames;
    if (!options.demo.empty()) {
        // Pieces of a real recording, in order.
        std::ifstream in(options.demo, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (file.empty()) Die("cannot read " + options.demo);
        for (int n = 0; n < options.frames; ++n) {
            const size_t at = static_cast<size_t>(n) * static_cast<size_t>(options.pieceSize);
            if (at >= file.size()) Die("the demo holds fewer than --frames pieces");
            const std::string piece = file.substr(at, static_cast<size_t>(options.pieceSize));
            frames.push_back(vek::BuildFrame(
                '3', n, vek::CompressPiece(QByteArray(piece.data(), qsizetype(piece.size())))));
        }
    } else {
        // Frames of incompressible pieces, so each body is about --body bytes.
        std::mt19937 random(20240601);
        for (int n = 0; n < options.frames; ++n) {
            QByteArray piece(options.bodySize - 20, '\0');
            for (char& c : piece) c = static_cast<char>(random() & 0xFF);
            frames.push_back(vek::BuildFrame('3', n, vek::CompressPiece(piece)));
        }
    }

    // Prints a Markdown table header; each run then adds one row.
    std::printf(
        "| viewers | connected | set-up (ms) | passes | served share min / mean | passes short | "
        "ACK->arrival median / p99 (ms) | frames delivered | wrong | relay CPU ms / 1000 frames | "
        "relay RSS base / peak (MB) | kB per viewer |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    // Each viewer count runs against a fresh relay, and the flush shows each row as soon as it is
    // done.
    for (int count : options.viewers) {
        const Result r = Run(options, count, frames);
        std::printf(
            "| %d | %d | %.0f | %d | %.3f / %.4f | %d | %.0f / %.0f | %ld | %ld | %.1f | %.1f / "
            "%.1f | %.2f |\n",
            r.viewers, r.connected, r.setupMs, r.bursts, r.servedMin, r.servedMean, r.burstsShort,
            r.delayMedianMs, r.delayP99Ms, r.delivered, r.wrongFrames, r.cpuMsPer1000,
            static_cast<double>(r.baseRssKb) / 1024.0, static_cast<double>(r.peakRssKb) / 1024.0,
            r.kbPerViewer);
        std::fflush(stdout);
    }
    return 0;
}
