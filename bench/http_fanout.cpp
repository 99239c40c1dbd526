// Load tool for the stream over HTTP: starts `VekRelay --headless` with its
// HTTP port, a real nginx caching it (as an unprivileged process with its own
// temporary prefix), one sender that uploads a frame per second, and N
// simulated HTTP viewers that do what VekStream does over HTTP through nginx:
// ask for stream.json once a second on a kept connection and fetch the frames
// they do not hold yet, one after the other, checking each byte for byte.
// Reports the viewers served, the requests that reached the relay per frame
// (from its own /metrics), relay and nginx CPU.
//
//   http_fanout [--relay PATH] [--nginx PATH] [--viewers 100,1000,10000]
//               [--frames 30] [--body 4500] [--connect-window 1000]
//
// Linux only: epoll, /proc. One thread drives every socket.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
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
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_relay.h"
#include "relay/listening_line.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Prints the text after the tool's name on standard error and ends the process with status 1.
// Being noreturn lets callers such as FindNginx end without a return.
[[noreturn]] void Die(const std::string& text) {
    std::fprintf(stderr, "http_fanout: %s\n", text.c_str());
    std::exit(1);
}

// The defaults that each command-line option below replaces. An empty nginx path is filled in by
// FindNginx once parsing ends.
struct Options {
    std::string relay = VEK_RELAY_DEFAULT_PATH;
    std::string nginx;
    std::vector<int> viewers = {100, 1000, 10000};
    int frames = 30;
    int bodySize = 4500;
    int connectWindow = 1000;
};

// Returns the first of three usual install paths that this process may execute; if none is
// executable, the tool ends.
std::string FindNginx() {
    for (const char* path : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
        if (access(path, X_OK) == 0) return path;
    }
    Die("nginx is not installed (scripts/install-deps installs it)");
}

// Reads the options in pairs of name and value; an unknown name or a missing value ends the tool.
// std::stoi throws on text that is not a number.
Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as this option's value and moves i past it, so the loop's own
        // increment then lands on the next option name.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Die("missing value for " + arg);
            return argv[++i];
        };
        if (arg == "--relay") {
            options.relay = value();
        } else if (arg == "--nginx") {
            options.nginx = value();
        } else if (arg == "--viewers") {
            options.viewers.clear();
            // A comma list such as "100,1000" becomes one run per count, in the order given.
            std::stringstream list(value());
            for (std::string item; std::getline(list, item, ',');)
                options.viewers.push_back(std::stoi(item));
        } else if (arg == "--frames") {
            options.frames = std::stoi(value());
        } else if (arg == "--body") {
            options.bodySize = std::stoi(value());
        } else if (arg == "--connect-window") {
            options.connectWindow = std::stoi(value());
        } else {
            Die("unknown option " + arg +
                " (options: --relay PATH --nginx PATH --viewers N,N,.. --frames N --body BYTES "
                "--connect-window N)");
        }
    }
    if (options.nginx.empty()) options.nginx = FindNginx();
    return options;
}

// The process and its children (nginx: the master and its workers).
int64_t FamilyCpuNs(pid_t parent) {
    // Scans every numeric /proc entry and adds the CPU time of each process whose PPid line names
    // the parent. Only direct children count, which for nginx are its workers.
    int64_t total = ProcessCpuNs(parent);
    DIR* dir = opendir("/proc");
    if (!dir) return total;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("PPid:", 0) == 0) {
                if (std::atoi(line.c_str() + 5) == parent)
                    total += ProcessCpuNs(std::atoi(entry->d_name));
                break;
            }
        }
    }
    closedir(dir);
    return total;
}

// Builds an IPv4 address from a host-order address and port; port 0 lets the system choose one
// when binding.
sockaddr_in Loopback(uint16_t port, uint32_t address = INADDR_LOOPBACK) {
    sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address);
    return target;
}

// A non-blocking connection from 127.0.0.<2 + sourceIndex>.
int Connect(uint16_t port, int sourceIndex) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) Die(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in source = Loopback(0, 0x7F000002u + static_cast<uint32_t>(sourceIndex));
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        Die(std::string("bind: ") + std::strerror(errno));
    }
    sockaddr_in target = Loopback(port);
    // On a non-blocking socket connect normally gives EINPROGRESS; the result arrives later as
    // EPOLLOUT and is read with SO_ERROR in Run.
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 &&
        errno != EINPROGRESS) {
        Die(std::string("connect: ") + std::strerror(errno));
    }
    return fd;
}

// Sends every byte, retrying on EAGAIN or EINTR by yielding the thread. On any other error, or if
// send returns 0, it gives up without reporting. MSG_NOSIGNAL keeps a closed peer from raising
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

// One blocking HTTP/1.0 GET on 127.0.0.1; the body.
std::string BlockingGet(uint16_t port, const std::string& path) {
    // HTTP/1.0 makes the server close the connection after its answer, so reading until recv
    // returns 0 collects the whole answer. A failed connect or an answer with no blank line gives
    // an empty body.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return {};
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    WriteAll(fd, request.data(), request.size());
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        all.append(buffer, static_cast<size_t>(n));
    close(fd);
    const size_t end = all.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : all.substr(end + 4);
}

// True when a blocking connect to the port succeeds, which StartNginx uses to tell that nginx has
// begun listening.
bool Listening(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = Loopback(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    close(fd);
    return ok;
}

// Binds a loopback socket to port 0, reads back the port the system gave it, and closes the socket
// so that nginx can bind that port afterwards.
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = Loopback(0);
    socklen_t length = sizeof any;
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length) != 0) {
        Die("no free port");
    }
    close(fd);
    return ntohs(any.sin_port);
}

// ------------------------------------------------------------------ the programs

struct Relay {
    // Filled in by StartRelay: the child's pid, the ports the relay printed, the temporary
    // settings folder and the thread reading its log.
    pid_t pid = -1;
    uint16_t senderPort = 0;
    uint16_t httpPort = 0;
    std::string folder;
    std::thread drain;
};

// Starts the relay with system-chosen sender, viewer and HTTP ports, using a settings file in a
// new temporary folder. Its output is read until the first listening line, which gives the sender
// and HTTP ports. If the output ends first, httpPort stays 0 and the tool ends.
void StartRelay(const Options& options, Relay& relay) {
    char folder[] = "/tmp/vek-http-fanout-XXXXXX";
    if (!mkdtemp(folder)) Die("mkdtemp failed");
    relay.folder = folder;
    const std::string settings = relay.folder + "/VekComm.ini";
    int out[2];
    if (pipe(out) != 0) Die("pipe failed");
    relay.pid = fork();
    if (relay.pid < 0) Die("fork failed");
    if (relay.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        setenv("VEKCOMM_SETTINGS", settings.c_str(), 1);
        execl(options.relay.c_str(), options.relay.c_str(), "--headless", "--listen", "127.0.0.1",
              "--sender-port", "0", "--viewer-port", "0", "--http-port", "0",
              static_cast<char*>(nullptr));
        std::perror("exec VekRelay");
        _exit(127);
    }
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, stream)) {
        if (const auto listening = vek::FindListeningLine(line)) {
            relay.senderPort = listening->senderPort;
            relay.httpPort = listening->httpPort;
            break;
        }
    }
    if (relay.httpPort == 0) Die("VekRelay did not start listening");
    // The rest of the log is read and thrown away for as long as the relay runs, so the relay
    // never blocks writing to a full pipe.
    relay.drain = std::thread([stream] {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, stream)) {
        }
        std::fclose(stream);
    });
}

// SIGTERM, then waitpid; the drain thread ends once the pipe reaches end of file. Only after that
// are the settings file and its folder removed.
void StopRelay(Relay& relay) {
    kill(relay.pid, SIGTERM);
    int status = 0;
    waitpid(relay.pid, &status, 0);
    if (relay.drain.joinable()) relay.drain.join();
    std::remove((relay.folder + "/VekComm.ini").c_str());
    rmdir(relay.folder.c_str());
}

struct Nginx {
    pid_t pid = -1;
    uint16_t port = 0;
    std::string prefix;
};

// The user and group ids that nginx switches to when this tool runs as root; the chown below uses
// the same number.
constexpr uid_t kNobody = 65534;

// Writes an nginx configuration that keeps its pid file, logs, temp paths and cache all inside a
// new prefix folder, so nginx needs no system folder. proxy_cache_lock lets a single request fill
// a missing cache entry while others for the same key wait, so many viewers asking for a new frame
// reach the relay only a few times. HTTP/1.1 with an empty Connection header keeps up to 8
// upstream connections open. The listen backlog and worker_connections are sized for the burst of
// viewer connects.
void StartNginx(const Options& options, uint16_t relayHttpPort, Nginx& nginx) {
    char prefix[] = "/tmp/vek-nginx-XXXXXX";
    if (!mkdtemp(prefix)) Die("mkdtemp failed");
    nginx.prefix = prefix;
    nginx.port = FreePort();
    const std::string p = nginx.prefix;
    for (const char* folder : {"/cache", "/temp", "/logs"}) mkdir((p + folder).c_str(), 0755);
    std::ofstream conf(p + "/nginx.conf");
    conf << "daemon off;\nworker_processes 1;\nworker_rlimit_nofile 20000;\npid " << p
         << "/nginx.pid;\n"
         << "error_log " << p << "/logs/error.log warn;\n"
         << "events { worker_connections 16000; }\n"
         << "http {\n    access_log off;\n    keepalive_requests 1000000;\n    keepalive_timeout "
            "300s;\n"
         << "    client_body_temp_path " << p << "/temp/body;\n    proxy_temp_path " << p
         << "/temp/proxy;\n"
         << "    fastcgi_temp_path " << p << "/temp/fastcgi;\n    uwsgi_temp_path " << p
         << "/temp/uwsgi;\n"
         << "    scgi_temp_path " << p << "/temp/scgi;\n"
         << "    proxy_cache_path " << p
         << "/cache levels=1:2 keys_zone=vek:10m max_size=256m inactive=1h "
         << "use_temp_path=off;\n"
         << "    upstream relay { server 127.0.0.1:" << relayHttpPort << "; keepalive 8; }\n"
         << "    server {\n        listen 127.0.0.1:" << nginx.port << " backlog=16384;\n"
         << "        location / {\n            proxy_pass http://relay;\n            "
            "proxy_http_version 1.1;\n"
         << "            proxy_set_header Connection \"\";\n"
         << "            proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
         << "            proxy_cache vek;\n            proxy_cache_lock on;\n"
         << "            proxy_cache_use_stale updating;\n        }\n    }\n}\n";
    conf.close();
    const bool root = geteuid() == 0;
    // nginx will run as nobody and must still write its cache, temp files and logs, so the whole
    // prefix is handed to that user first.
    if (root) {
        const std::string command = "chown -R 65534:65534 " + p;
        if (std::system(command.c_str()) != 0) Die("chown failed");
    }
    nginx.pid = fork();
    if (nginx.pid < 0) Die("fork failed");
    if (nginx.pid == 0) {
        // Runs unprivileged: as nobody when this tool runs as root.
        if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            std::perror("drop privileges");
            _exit(127);
        }
        const std::string confPath = p + "/nginx.conf";
        const std::string errorLog = p + "/logs/error.log";
        execl(options.nginx.c_str(), options.nginx.c_str(), "-p", p.c_str(), "-c", confPath.c_str(),
              "-e", errorLog.c_str(), static_cast<char*>(nullptr));
        std::perror("exec nginx");
        _exit(127);
    }
    // Waits up to 200 × 20 ms = 4 s for the port to accept connections.
    for (int i = 0; i < 200 && !Listening(nginx.port); ++i) usleep(20000);
    if (!Listening(nginx.port)) Die("nginx did not start listening (see " + p + "/logs/error.log)");
}

// Stops the nginx master with SIGTERM, waits for it, then removes the prefix with its cache and
// logs; a failed removal is reported but does not end the tool.
void StopNginx(Nginx& nginx) {
    kill(nginx.pid, SIGTERM);
    int status = 0;
    waitpid(nginx.pid, &status, 0);
    const std::string command = "rm -rf " + nginx.prefix;
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "http_fanout: could not remove %s\n", nginx.prefix.c_str());
}

// ------------------------------------------------------------------ viewers

enum class Waiting { Connect, Stream, Frame, Poll };

// One simulated viewer. waiting moves from Connect to Poll once connected, then to Stream while
// stream.json is asked for, Frame while a frame is fetched, and back to Poll when nothing new is
// left to fetch.
struct Viewer {
    int fd = -1;
    Waiting waiting = Waiting::Connect;
    bool dead = false;
    std::string buffer;  // bytes of the answer being read
    // The stream id this viewer follows; when stream.json names a different id, held starts again
    // at 0.
    uint64_t demo = 0;
    int known = 0;  // frames stream.json said are stored
    int held = 0;   // frames received, in order, byte for byte
    // When the latest stream.json request was sent; the next poll is due one second after it.
    Clock::time_point lastPoll;
};

// The counts one run reports for one number of viewers.
struct Result {
    int viewers = 0;
    int served = 0;  // viewers that received every frame in order, byte for byte
    long delivered = 0;
    // Frame answers with status 200 whose body differs from the frame sent, or that arrive after
    // every frame is already held.
    long wrong = 0;
    // Every request the viewers sent to nginx, both stream.json and frames.
    long nginxRequests = 0;
    long relayFrameRequests = 0;
    long relayStreamRequests = 0;
    // Frames the relay acknowledged to the sender.
    int frames = 0;
    double relayCpuMs = 0;
    double nginxCpuMs = 0;
};

// Parses one whole answer at the front of buffer: status and body. False
// while it is not complete.
bool CutAnswer(std::string& buffer, int& status, std::string& body) {
    // Only the headers are looked at up to the blank line. The status is read at offset 9, just
    // past "HTTP/1.1 ", and the Content-Length value at 18 characters past the start of
    // "\r\nContent-Length: ". For example "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"
    // yields 200 and "hello" and removes all 43 bytes, leaving any following answer at the front.
    // With no Content-Length the body is empty.
    const size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t length = 0;
    const size_t at = buffer.find("\r\nContent-Length: ");
    if (at != std::string::npos && at < end)
        length = std::strtoul(buffer.c_str() + at + 18, nullptr, 10);
    if (buffer.size() < end + 4 + length) return false;
    status = std::atoi(buffer.c_str() + 9);
    body = buffer.substr(end + 4, length);
    buffer.erase(0, end + 4 + length);
    return true;
}

// One complete run for count viewers, in three stages: connect every viewer to nginx, stream the
// frames from one sender while the viewers poll and fetch, then read CPU times and the relay's own
// request counts. A new relay and a new nginx are started for each run and stopped at its end.
Result Run(const Options& options, int count, const std::vector<QByteArray>& frames) {
    Result result;
    result.viewers = count;
    Relay relay;
    StartRelay(options, relay);
    Nginx nginx;
    StartNginx(options, relay.httpPort, nginx);

    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    std::vector<Viewer> viewers(static_cast<size_t>(count));
    std::vector<epoll_event> events(4096);
    std::vector<char> scratch(1 << 20);
    // Seeded with the count, so the spread of first polls is the same on every run with the same
    // number of viewers.
    std::mt19937 random(static_cast<unsigned>(count));
    using Due = std::pair<Clock::time_point, size_t>;
    // A min-heap of (due time, viewer index): the top is always the poll due soonest.
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> polls;

    auto send = [&](Viewer& v, const std::string& path, Waiting what) {
        // HTTP/1.1 with a Host header keeps the viewer's connection open for every later request.
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: relay\r\n\r\n";
        WriteAll(v.fd, request.data(), request.size());
        v.waiting = what;
        ++result.nginxRequests;
    };
    auto fetchNext = [&](Viewer& v, size_t index) {
        if (v.held < v.known) {
            char path[64];
            // For example, stream 7 with 3 frames held asks for "/stream/7/003".
            std::snprintf(path, sizeof path, "/stream/%llu/%03d",
                          static_cast<unsigned long long>(v.demo), v.held);
            send(v, path, Waiting::Frame);
        } else {
            // The next poll a second after the last one began.
            v.waiting = Waiting::Poll;
            // The poll waits in the heap; it is sent only if the viewer is still in Poll when its
            // time comes.
            polls.push({v.lastPoll + std::chrono::milliseconds(1000), index});
        }
    };
    auto poll = [&](Viewer& v) {
        v.lastPoll = Clock::now();
        send(v, "/stream.json", Waiting::Stream);
    };

    // --- connections, at most connectWindow under way at once
    int started = 0;
    int connecting = 0;
    int connected = 0;
    // Each pass starts connects until connectWindow are in progress, then handles the completions
    // epoll reports; 10 seconds with no event at all ends the tool.
    while (connected < count) {
        while (started < count && connecting < options.connectWindow) {
            Viewer& v = viewers[static_cast<size_t>(started)];
            v.fd = Connect(nginx.port, started / 1000);
            epoll_event event = {};
            // EPOLLOUT reports when the non-blocking connect finishes; once it has, the viewer
            // only needs EPOLLIN.
            event.events = EPOLLIN | EPOLLOUT;
            event.data.u64 = static_cast<uint64_t>(started);
            epoll_ctl(epoll, EPOLL_CTL_ADD, v.fd, &event);
            ++started;
            ++connecting;
        }
        const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 10000);
        if (ready <= 0) Die("viewers could not connect to nginx");
        for (int e = 0; e < ready; ++e) {
            const size_t index = events[static_cast<size_t>(e)].data.u64;
            Viewer& v = viewers[index];
            // Viewers that are already connected may still be reported here and are skipped.
            if (v.waiting != Waiting::Connect) continue;
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(v.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) Die(std::string("connect to nginx: ") + std::strerror(error));
            epoll_event event = {};
            event.events = EPOLLIN;
            event.data.u64 = index;
            epoll_ctl(epoll, EPOLL_CTL_MOD, v.fd, &event);
            v.waiting = Waiting::Poll;
            // Polls spread over the second, as viewers started at different times.
            polls.push({Clock::now() + std::chrono::milliseconds(random() % 1000), index});
            --connecting;
            ++connected;
        }
    }

    // --- the sender, and the stream
    const int sender = Connect(relay.senderPort, 250);
    {
        epoll_event event = {};
        event.events = EPOLLIN;
        // UINT64_MAX cannot be a viewer index, so it marks the sender's events in the loop below.
        event.data.u64 = UINT64_MAX;
        epoll_ctl(epoll, EPOLL_CTL_ADD, sender, &event);
    }
    usleep(20000);
    // The sender first sends the relay's password; the relay is expected to answer "OK3" and then
    // "ACK" after each frame.
    WriteAll(sender, "halvik", 6);
    std::string reply;
    bool accepted = false;
    bool ready = false;
    int sent = 0;
    int acked = 0;
    uint64_t demoAtAccept = 0;
    // Baselines are taken after every viewer has connected, so the connection burst does not count
    // in the CPU times.
    const int64_t relayCpuStart = ProcessCpuNs(relay.pid);
    const int64_t nginxCpuStart = FamilyCpuNs(nginx.pid);
    auto nextTick = Clock::now();
    // For example 30 frames allow 30 × 3 + 120 = 210 s before the loop stops whatever remains.
    const auto deadline = Clock::now() + std::chrono::seconds(options.frames * 3 + 120);
    const int total = static_cast<int>(frames.size());
    // The run is complete when the relay has acknowledged every frame and each viewer that is
    // still connected holds them all; disconnected viewers do not hold it up.
    auto allServed = [&] {
        if (acked < total) return false;
        for (const Viewer& v : viewers) {
            if (!v.dead && v.held < total) return false;
        }
        return true;
    };

    while (!allServed() && Clock::now() < deadline) {
        auto now = Clock::now();
        // Once a second, a frame is sent only if the previous one has been acknowledged, so at
        // most one frame is in flight. A tick that finds no acknowledgement is skipped, not made
        // up later.
        if (accepted && now >= nextTick) {
            if (ready && sent < total) {
                const QByteArray& frame = frames[static_cast<size_t>(sent)];
                WriteAll(sender, frame.constData(), static_cast<size_t>(frame.size()));
                ready = false;
                ++sent;
            }
            nextTick += std::chrono::milliseconds(1000);
        }
        while (!polls.empty() && polls.top().first <= now) {
            Viewer& v = viewers[polls.top().second];
            polls.pop();
            if (!v.dead && v.waiting == Waiting::Poll) poll(v);
        }
        // Sleeps until the next tick or the earliest due poll. Before the sender is accepted there
        // is no tick yet, so it wakes every 50 ms.
        auto wake = accepted ? nextTick : now + std::chrono::milliseconds(50);
        if (!polls.empty()) wake = std::min(wake, polls.top().first);
        const int waitMs = std::max(
            0, static_cast<int>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now())
                       .count()));
        const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), waitMs);
        for (int e = 0; e < n; ++e) {
            const uint64_t index = events[static_cast<size_t>(e)].data.u64;
            if (index == UINT64_MAX) {
                const ssize_t got = recv(sender, scratch.data(), scratch.size(), 0);
                if (got <= 0) Die("the relay closed the sender connection");
                reply.append(scratch.data(), static_cast<size_t>(got));
                // The first three bytes decide whether the relay accepts the sender; anything
                // other than "OK3" ends the tool.
                if (!accepted && reply.size() >= 3) {
                    if (reply.compare(0, 3, "OK3") != 0)
                        Die("the relay refused the sender: " + reply);
                    accepted = true;
                    ready = true;
                    reply.erase(0, 3);
                    nextTick = Clock::now();
                    // Asks the relay directly, not through nginx, for the id of the stream that
                    // begins now. The strtoull reads the number after the "{\"demo\":" prefix.
                    // This request is why one stream.json request is subtracted from the metrics
                    // later.
                    demoAtAccept =
                        std::strtoull(BlockingGet(relay.httpPort, "/stream.json").c_str() +
                                          std::strlen("{\"demo\":"),
                                      nullptr, 10);
                }
                // Each "ACK" confirms one frame and permits the next; "ACK"s that arrive together
                // in one read are each counted.
                while (reply.size() >= 3 && reply.compare(0, 3, "ACK") == 0) {
                    ++acked;
                    ready = true;
                    reply.erase(0, 3);
                }
                continue;
            }
            Viewer& v = viewers[index];
            const ssize_t got = recv(v.fd, scratch.data(), scratch.size(), 0);
            if (got <= 0) {
                // EAGAIN only means no data yet. End of file or any other error marks the viewer
                // dead and takes it out of epoll; its socket is closed at the end of the run.
                if (got < 0 && errno == EAGAIN) continue;
                v.dead = true;
                epoll_ctl(epoll, EPOLL_CTL_DEL, v.fd, nullptr);
                continue;
            }
            v.buffer.append(scratch.data(), static_cast<size_t>(got));
            int status = 0;
            std::string body;
            // A single read may hold several answers, or only part of one; the loop handles each
            // whole answer and leaves any remainder in the buffer.
            while (CutAnswer(v.buffer, status, body)) {
                if (v.waiting == Waiting::Stream) {
                    // {"demo":ID,"frames":N,"game":"3"}
                    const char* demo = std::strstr(body.c_str(), "\"demo\":");
                    const char* known = std::strstr(body.c_str(), "\"frames\":");
                    if (status == 200 && demo && known) {
                        const uint64_t id = std::strtoull(demo + 7, nullptr, 10);
                        // Only the demo this run streams counts (the relay's
                        // start-up demo comes before it).
                        if (id == demoAtAccept && id != 0) {
                            if (v.demo != id) {
                                v.demo = id;
                                v.held = 0;
                            }
                            v.known = std::atoi(known + 9);
                        }
                    }
                    // Whether or not the answer was usable, the viewer either fetches its next
                    // missing frame or waits for its next poll.
                    fetchNext(v, index);
                } else if (v.waiting == Waiting::Frame) {
                    if (status == 200) {
                        // The index is capped at the last frame so that a frame beyond the stream
                        // is compared against something valid and counted as wrong.
                        const QByteArray& expected =
                            frames[static_cast<size_t>(std::min(v.held, total - 1))];
                        if (v.held >= total ||
                            body.size() != static_cast<size_t>(expected.size()) ||
                            std::memcmp(body.data(), expected.constData(), body.size()) != 0) {
                            // held stays where it was, so fetchNext asks for the same frame again.
                            ++result.wrong;
                        } else {
                            ++v.held;
                            ++result.delivered;
                        }
                        fetchNext(v, index);
                    } else {
                        v.known = v.held;  // not there yet: wait for the next poll
                        fetchNext(v, index);
                    }
                }
            }
        }
    }
    // CPU time is in nanoseconds; dividing by 1e6 gives milliseconds.
    const int64_t relayCpuEnd = ProcessCpuNs(relay.pid);
    const int64_t nginxCpuEnd = FamilyCpuNs(nginx.pid);
    result.relayCpuMs = static_cast<double>(relayCpuEnd - relayCpuStart) / 1e6;
    result.nginxCpuMs = static_cast<double>(nginxCpuEnd - nginxCpuStart) / 1e6;
    result.frames = acked;
    for (const Viewer& v : viewers) {
        if (!v.dead && v.held == total) ++result.served;
    }
    if (!allServed())
        std::fprintf(stderr, "http_fanout: not every frame reached every viewer in time\n");

    // The requests that reached the relay, by its own count.
    std::istringstream metrics(BlockingGet(relay.httpPort, "/metrics"));
    for (std::string line; std::getline(metrics, line);) {
        char route[32] = {};
        long value = 0;
        // Matches lines such as vek_http_requests_total{route="frame",code="200"} 57, taking the
        // route and the count and skipping the code, so the counts for every code of a route are
        // added together. Each matched line is also echoed to standard error.
        if (std::sscanf(line.c_str(),
                        "vek_http_requests_total{route=\"%31[^\"]\",code=\"%*d\"} %ld", route,
                        &value) == 2) {
            std::fprintf(stderr, "http_fanout: %d viewers: relay %s\n", count, line.c_str());
            if (std::strcmp(route, "frame") == 0) result.relayFrameRequests += value;
            if (std::strcmp(route, "stream.json") == 0) result.relayStreamRequests += value;
        }
    }
    // The tool's own stream.json requests above do not count.
    result.relayStreamRequests = std::max(0L, result.relayStreamRequests - 1);

    // Every viewer socket is closed here, including those of viewers already marked dead.
    for (Viewer& v : viewers) close(v.fd);
    close(sender);
    close(epoll);
    StopNginx(nginx);
    StopRelay(relay);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    // Ignores SIGPIPE for the whole process, so writing to a connection the peer has closed does
    // not end the tool.
    signal(SIGPIPE, SIG_IGN);
    rlimit limit = {};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Raises the soft descriptor limit to the hard one. The largest run needs a descriptor per
    // viewer plus 64 more, so 10000 viewers need a limit of at least 10064.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    const int most = *std::max_element(options.viewers.begin(), options.viewers.end());
    if (static_cast<rlim_t>(most) + 64 > limit.rlim_cur) {
        Die("the descriptor limit " + std::to_string(limit.rlim_cur) + " is too small for " +
            std::to_string(most) + " viewers");
    }

    // Frames of incompressible pieces, so each body is about --body bytes.
    std::mt19937 random(20240601);
    std::vector<QByteArray> frames;
    for (int n = 0; n < options.frames; ++n) {
        QByteArray piece(options.bodySize - 20, '\0');
        for (char& c : piece) c = static_cast<char>(random() & 0xFF);
        // Frames are numbered from 0 in the order the sender sends them, which is also the order
        // viewers fetch them.
        frames.push_back(vek::BuildFrame('3', n, vek::CompressPiece(piece)));
    }

    std::printf(
        "| HTTP viewers | served | frames delivered | wrong | requests at nginx | relay requests: "
        "frame / stream.json | relay requests per frame | relay CPU ms | relay CPU ms / 1000 "
        "frames | "
        "nginx CPU ms / 1000 frames |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (int count : options.viewers) {
        const Result r = Run(options, count, frames);
        // Costs are given per thousand frames delivered, with a floor of 1. For example 1000
        // viewers × 30 frames = 30000 delivered, so 600 ms of relay CPU gives 20 ms per 1000
        // frames.
        const double thousands = std::max(1.0, static_cast<double>(r.delivered) / 1000.0);
        // Relay requests per frame are the relay's frame and stream.json requests over the
        // acknowledged frames, at least 1. For example 45 + 300 requests over 30 frames gives
        // 11.50.
        std::printf("| %d | %d | %ld | %ld | %ld | %ld / %ld | %.2f | %.0f | %.2f | %.1f |\n",
                    r.viewers, r.served, r.delivered, r.wrong, r.nginxRequests,
                    r.relayFrameRequests, r.relayStreamRequests,
                    static_cast<double>(r.relayFrameRequests + r.relayStreamRequests) /
                        std::max(1, r.frames),
                    r.relayCpuMs, r.relayCpuMs / thousands, r.nginxCpuMs / thousands);
        // Flushing after each row makes every result visible as soon as its run ends.
        std::fflush(stdout);
    }
    return 0;
}
