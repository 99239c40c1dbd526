#pragma once

// The real VekRelay --headless for the load tools: started on free loopback
// ports with a fresh settings file, its log drained, and its CPU time,
// memory and descriptors read from /proc (Linux only).

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "relay/listening_line.h"

[[noreturn]] inline void BenchDie(const char* tool, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", tool, text.c_str());
    std::exit(1);
}

struct RelayProcess {
    pid_t pid = -1;
    uint16_t senderPort = 0;
    uint16_t viewerPort = 0;
    // Every stream's ports, in the relay's order (a relay without streams:
    // its one pair).
    std::vector<std::pair<uint16_t, uint16_t>> streamPorts;
    std::string folder;
    std::thread drain;
    std::atomic<long> lines{0};
    // Log lines that begin with one of these texts (after the time) are
    // counted in matched.
    std::vector<std::string> watched;
    std::atomic<long> matched{0};
};

// Starts path --headless on 127.0.0.1 with the sender and viewer ports the
// system picks, and extraArguments; returns once it listens (with streams
// among the arguments: once each of the streams listens).
inline void StartRelay(const std::string& path, const std::vector<std::string>& extraArguments,
                       RelayProcess& relay, int streams = 1) {
    char folder[] = "/tmp/vek-relay-bench-XXXXXX";
    if (!mkdtemp(folder)) BenchDie("bench", "mkdtemp failed");
    relay.folder = folder;
    const std::string settings = relay.folder + "/VekComm.ini";

    int out[2];
    if (pipe(out) != 0) BenchDie("bench", "pipe failed");
    relay.pid = fork();
    if (relay.pid < 0) BenchDie("bench", "fork failed");
    if (relay.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);  // the ports in use are printed there
        close(out[0]);
        close(out[1]);
        setenv("VEKCOMM_SETTINGS", settings.c_str(), 1);
        std::vector<const char*> arguments = {
            path.c_str(),    "--headless", "--listen",      "127.0.0.1",
            "--sender-port", "0",          "--viewer-port", "0"};
        for (const std::string& argument : extraArguments) arguments.push_back(argument.c_str());
        arguments.push_back(nullptr);
        execv(path.c_str(), const_cast<char* const*>(arguments.data()));
        std::perror("exec VekRelay");
        _exit(127);
    }
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, stream)) {
        if (const auto listening = vek::FindListeningLine(line)) {
            if (relay.streamPorts.empty()) {
                relay.senderPort = listening->senderPort;
                relay.viewerPort = listening->viewerPort;
            }
            relay.streamPorts.emplace_back(listening->senderPort, listening->viewerPort);
            if (static_cast<int>(relay.streamPorts.size()) >= streams) break;
        }
    }
    if (relay.senderPort == 0) BenchDie("bench", "VekRelay did not start listening");
    // Its log must be read all the time, or it would wait on a full pipe.
    relay.drain = std::thread([stream, &relay] {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, stream)) {
            relay.lines++;
            const char* text = std::strlen(buffer) > 9 ? buffer + 9 : buffer;
            for (const std::string& watched : relay.watched) {
                if (std::strncmp(text, watched.c_str(), watched.size()) == 0) relay.matched++;
            }
        }
        std::fclose(stream);
    });
}

// Ends it with SIGTERM; returns its exit status (-1: it did not end normally).
inline int StopRelay(RelayProcess& relay) {
    kill(relay.pid, SIGTERM);
    int status = 0;
    waitpid(relay.pid, &status, 0);
    if (relay.drain.joinable()) relay.drain.join();
    std::remove((relay.folder + "/VekComm.ini").c_str());
    rmdir(relay.folder.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// CPU time of every thread of the process, in nanoseconds.
inline int64_t ProcessCpuNs(pid_t pid) {
    int64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        int64_t onCpu = 0;
        if (stat >> onCpu) total += onCpu;
    }
    closedir(dir);
    return total;
}

// A "VmHWM"/"VmRSS"/"RssAnon" value of /proc/<pid>/status, in kB.
inline long StatusKb(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    }
    return 0;
}

// Size of the process's heap (the "[heap]" mapping of /proc/<pid>/smaps), in
// kB: what the allocator has taken from the system there, resident or not.
inline long HeapKb(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    bool inHeap = false;
    while (std::getline(smaps, line)) {
        if (line.find(" [heap]") != std::string::npos) {
            inHeap = true;
        } else if (inHeap && line.compare(0, 5, "Size:") == 0) {
            return std::atol(line.c_str() + 5);
        }
    }
    return 0;
}

// Descriptors the process has open.
inline int DescriptorCount(pid_t pid) {
    int count = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) return -1;
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}
