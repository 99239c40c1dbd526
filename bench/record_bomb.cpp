// A record bomb against the demo reading of the relay and the viewer: a frame
// whose body of about 100 kB inflates to 60 MB of the smallest records a
// Quake III game reads (tests/support/record_bomb.h), sent three times after
// a small start. Reports:
//
// - the tracker's CPU per byte on the bomb's records, next to its CPU per byte
//   on a real recording (OpenArena's demo088-test1.dm_71 in 7 kB pieces);
// - the relay engine's time to take each bomb frame (it reads at most
//   RelayEngine::kMaxFollowedBodyBytes of a frame), and to take the largest
//   frame of tiny records it still reads;
// - the viewer engine's resident memory before the frames, after each one is
//   written, and at its peak (VmHWM), and the records its file tail holds.
#include "tests/support/record_bomb.h"

#include <sys/resource.h>
#include <time.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "demo/quake3_huffman.h"
#include "demo/quake3_tracker.h"
#include "relay/relay_engine.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"
#include "tests/relay/fake_relay_io.h"
#include "tests/viewer/fake_viewer_io.h"
#include "viewer/viewer_engine.h"

namespace {

double CpuSeconds() {
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A field of /proc/self/status in kB (VmRSS, VmHWM).
long StatusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)) + 1).trimmed().split(' ')[0].toLong();
    }
    return -1;
}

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

// CPU seconds per MB for a fresh tracker fed bytes in pieces of piece bytes.
double TrackerSecondsPerMb(const QByteArray& bytes, qsizetype piece, bool& readable) {
    const double before = CpuSeconds();
    vek::demo::Quake3Tracker tracker;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        tracker.Feed(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
    }
    readable = tracker.Readable();
    return (CpuSeconds() - before) / (double(bytes.size()) / 1e6);
}

}  // namespace

int main() {
    vek::demo::quake3::TheHuffmanCode();
    int32_t sequence = 1;
    const QByteArray start =
        vek_test::RecordBombStart() + vek_test::RecordBombPiece(10000, sequence, true);
    const QByteArray bomb = vek_test::RecordBombPiece(60000000, sequence);
    const QByteArray body = vek::CompressPiece(bomb);
    const int recordSize =
        vek::demo::quake3::kRecordHeaderSize + int(vek_test::TinyQuake3Message().size());
    std::printf("bomb: %lld bytes of %d-byte records in a body of %lld bytes\n",
                static_cast<long long>(bomb.size()), recordSize,
                static_cast<long long>(body.size()));

    // The tracker, per byte.
    const QByteArray demo = Demo088();
    bool readable = false;
    if (!demo.isEmpty()) {
        const double real = TrackerSecondsPerMb(demo, 7000, readable);
        std::printf("tracker, demo088 in 7 kB pieces: %.1f ms CPU per MB (readable %d)\n",
                    real * 1000, readable);
    }
    const QByteArray bombFile = start + bomb;
    const double tiny = TrackerSecondsPerMb(bombFile, bombFile.size(), readable);
    std::printf("tracker, start + bomb in one piece: %.1f ms CPU per MB (readable %d)\n",
                tiny * 1000, readable);
    const double tinyPieces = TrackerSecondsPerMb(bombFile, 60000, readable);
    std::printf("tracker, start + bomb in 60 kB pieces: %.1f ms CPU per MB (readable %d)\n",
                tinyPieces * 1000, readable);

    // What reading a whole bomb frame costs (inflating it and following its
    // records), as a relay without a reading share would spend it in one go.
    {
        vek::demo::Quake3Tracker tracker;
        tracker.Feed(start);
        const double before = CpuSeconds();
        tracker.Feed(vek::InflateBody(body));
        std::printf("a whole bomb frame inflated and read: %.0f ms CPU (readable %d)\n",
                    (CpuSeconds() - before) * 1000, tracker.Readable());
    }

    // The relay engine.
    {
        FakeRelayIo io;
        vek::RelayEngine engine(io);
        RelaySettings settings;
        settings.Password = StoredPassword::FromClearText(RelaySettings::kDefaultPassword);
        engine.StartUp(settings);
        engine.GoOnline();
        const ConnectionId sender = io.NewConnection(QStringLiteral("10.0.0.5"));
        engine.OnSenderConnected(sender);
        engine.OnSenderBytes(sender, "halvik");
        engine.OnSenderBytes(sender, vek::BuildFrame('3', 0, vek::CompressPiece(start)));
        // The largest piece of tiny records the relay still reads.
        const QByteArray most = vek_test::RecordBombPiece(
            vek::RelayEngine::kMaxFollowedBodyBytes - recordSize, sequence);
        const QByteArray mostFrame = vek::BuildFrame('3', 1, vek::CompressPiece(most));
        double before = CpuSeconds();
        engine.OnSenderBytes(sender, mostFrame);
        std::printf(
            "relay, a frame of %lld bytes of tiny records (read): %.1f ms CPU (reading: %d)\n",
            static_cast<long long>(most.size()), (CpuSeconds() - before) * 1000,
            engine.Tracker() != nullptr);
        for (int n = 2; n <= 4; ++n) {
            before = CpuSeconds();
            engine.OnSenderBytes(sender, vek::BuildFrame('3', n, body));
            std::printf("relay, bomb frame %d: %.1f ms CPU (reading: %d)\n", n,
                        (CpuSeconds() - before) * 1000, engine.Tracker() != nullptr);
        }
    }

    // The viewer engine.
    {
        QTemporaryDir temp;
        FakeViewerIo io;
        vek::ViewerEngine engine(io);
        io.engine = &engine;
        vek::GameRun run;
        run.Environment = vek::GameEnvironment{{}, temp.path()};
        io.run = run;
        vek::ViewerSettings settings;
        settings.Quake3Dir = temp.filePath("q3") + "/";
        engine.LoadSettings(settings);
        engine.Connect("relay.example");
        io.Accept();
        const QByteArray bodyCopy = body;
        const long base = StatusKb("VmRSS:");
        std::printf("viewer, resident before: %.1f MB\n", base / 1024.0);
        engine.OnRelayBytes("3" + vek::BuildFrame('3', 0, vek::CompressPiece(start)));
        for (int n = 1; n <= 3; ++n) {
            engine.OnRelayBytes(vek::BuildFrame('3', n, bodyCopy));
            const double before = CpuSeconds();
            for (int tick = 0; tick < 10 && engine.WriteIndex() < engine.Packets().Count();
                 ++tick) {
                io.now += 1000;
                if (io.timer) engine.OnWriterTick();
            }
            std::printf(
                "viewer, after bomb frame %d: resident %.1f MB (+%.1f), %.0f ms CPU to write it, "
                "tail records %zu, readable %d\n",
                n, StatusKb("VmRSS:") / 1024.0, (StatusKb("VmRSS:") - base) / 1024.0,
                (CpuSeconds() - before) * 1000, engine.Tail().Records(),
                engine.FileTracker() && engine.FileTracker()->Readable());
        }
        std::printf("viewer, peak resident (VmHWM, whole process): %.1f MB\n",
                    StatusKb("VmHWM:") / 1024.0);
    }
    return 0;
}
