// delay_memory: what the relay keeps for a delay. OpenArena's
// demo088-test1.dm_71 (3,389 messages, 20 a second: 169 s) is streamed into
// the relay engine at its pace on a simulated clock, one frame a second as
// the camera sends it, one viewer answering every frame at once. For each
// delay S it reports the peak, over the stream, of: the bytes stored (the
// camera's frames, kept whatever the delay), the demo data the delayed view
// holds back, the bytes of the view's own frames, and the process's resident
// set growth; and the CPU time of the whole stream.
//
//   delay_memory [--delays 0,30,90]
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "demo/little_endian.h"
#include "demo/quake3_protocol.h"
#include "relay/relay_engine.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"

namespace {

QByteArray Demo088() {
    QProcess python;
    python.start(
        "python3",
        {"-c",
         "import sys, zipfile\n"
         "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
         "/usr/share/games/openarena/baseoa/pak6-patch088.pk3", "demos/demo088-test1.dm_71"});
    python.waitForFinished(60000);
    return python.readAllStandardOutput();
}

// The offsets after each whole message (before the end marker).
std::vector<qsizetype> MessageEnds(const QByteArray& demo) {
    std::vector<qsizetype> ends;
    qsizetype at = 0;
    while (at + vek::demo::quake3::kRecordHeaderSize <= demo.size()) {
        const int32_t length = vek::demo::ReadLittle32(demo.constData() + at + 4);
        if (length < 0 || at + vek::demo::quake3::kRecordHeaderSize + length > demo.size()) break;
        at += vek::demo::quake3::kRecordHeaderSize + length;
        ends.push_back(at);
    }
    return ends;
}

long ResidentKb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

double CpuSeconds() {
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A world for the engine: a clock moved by hand, sends counted.
class BenchIo : public RelayIo {
public:
    void Send(ConnectionId connection, const QByteArray& bytes) override {
        if (connection == kViewer) sent += bytes.size();
    }
    void Close(ConnectionId) override {}
    bool IsOpen(ConnectionId) const override { return true; }
    QString PeerAddress(ConnectionId) const override { return QStringLiteral("127.0.0.1"); }
    int ViewerConnectionCount() const override { return 1; }
    uint32_t TickCount() const override { return now; }
    void StartTimer(RelayTimer, uint32_t) override {}
    void StopTimer(RelayTimer) override {}
    void SaveSettings(const RelaySettings&) override {}
    void Log(const QString&) override {}
    void ServerStatusChanged(const QString&) override {}
    void PacketsAvailableChanged(const QString&) override {}
    void UserListRefreshed() override {}

    static constexpr ConnectionId kViewer = 2;
    uint32_t now = 1000;
    int64_t sent = 0;  // to the viewer
};

int64_t Bytes(const TPacketList& list) {
    int64_t bytes = 0;
    for (int32_t i = 0; i < list.Count(); ++i) bytes += list.Items(i).Data.size();
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> delays = {0, 30, 90};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--delays") {
            delays.clear();
            for (const QByteArray& d : QByteArray(argv[i + 1]).split(','))
                delays.push_back(d.toInt());
        }
    }
    const QByteArray demo = Demo088();
    const std::vector<qsizetype> ends = MessageEnds(demo);
    if (ends.empty()) {
        std::fprintf(stderr, "delay_memory: cannot read demo088 from OpenArena's pk3\n");
        return 1;
    }
    std::printf("demo088-test1.dm_71: %lld bytes, %zu messages, streamed at 20 a second\n\n",
                static_cast<long long>(demo.size()), ends.size());
    std::printf(
        "| delay S | frames stored | stored peak (kB) | held back peak (kB) | view frames "
        "peak (kB) | RSS growth peak (MB) | CPU (ms) | sent to the viewer (kB) |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const int delay : delays) {
        const long rssBase = ResidentKb();
        const double cpuBase = CpuSeconds();
        BenchIo io;
        int64_t storedPeak = 0, heldPeak = 0, viewPeak = 0;
        long rssPeak = rssBase;
        int frames = 0;
        {
            vek::RelayEngine engine(io);
            RelaySettings settings;
            settings.Password = StoredPassword::FromClearText("halvik");
            settings.Delay = delay;
            engine.StartUp(settings);
            engine.GoOnline();
            engine.OnSenderConnected(1);
            engine.OnSenderBytes(1, "halvik");
            engine.OnViewerConnected(2);
            qsizetype from = 0;
            // One frame a second: the 20 messages the game wrote in it; then
            // the same time again with nothing new, as the camera stays.
            for (size_t next = 20;; next += 20) {
                const bool streaming = from < ends.back();
                if (streaming) {
                    const qsizetype to = ends[std::min(next, ends.size()) - 1];
                    const QByteArray body = vek::CompressPiece(demo.mid(from, to - from));
                    engine.OnSenderBytes(1, vek::BuildFrame('3', frames++, body));
                    from = to;
                } else if (next / 20 > ends.size() / 20 + static_cast<size_t>(delay) + 2) {
                    break;
                }
                if (!streaming && next / 20 == ends.size() / 20 + 2) {
                    engine.OnSenderDisconnected(1);  // the camera leaves
                }
                io.now += 1000;
                engine.Pump();
                // The viewer answers the frame it was sent, if any.
                if (!engine.Viewers().Items(0).Ready) engine.OnViewerBytes(2, "K");
                storedPeak = std::max(storedPeak, Bytes(engine.Packets()));
                if (engine.View()) {
                    heldPeak = std::max(heldPeak, engine.View()->HeldBytes());
                    viewPeak = std::max(viewPeak, Bytes(engine.View()->Frames()));
                }
                rssPeak = std::max(rssPeak, ResidentKb());
            }
        }
        std::printf("| %d | %d | %.0f | %.0f | %.0f | %.1f | %.0f | %.0f |\n", delay, frames,
                    storedPeak / 1024.0, heldPeak / 1024.0, viewPeak / 1024.0,
                    (rssPeak - rssBase) / 1024.0, (CpuSeconds() - cpuBase) * 1000,
                    io.sent / 1024.0);
    }
    return 0;
}
