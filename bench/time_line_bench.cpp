// The spectator's time line on OpenArena's demo088-test1.dm_71 (1 MB, 3,389
// messages, about 170 s of match): the cost of following the stream (every
// message decoded, frags noted, an entry head kept every few seconds), the
// memory of its entry heads, and a move to mid-match built from the nearest
// entry head against the same demo built by reading the stream from its
// start (the way without entry heads).
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QProcess>

#include "demo/quake3_huffman.h"
#include "demo/quake3_tracker.h"
#include "viewer/spectator_time_line.h"

namespace {

QByteArray Demo088() {
    static const QByteArray demo = [] {
        QProcess python;
        python.start(
            "python3",
            {"-c",
             "import sys, zipfile\n"
             "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
             "/usr/share/games/openarena/baseoa/pak6-patch088.pk3", "demos/demo088-test1.dm_71"});
        python.waitForFinished(60000);
        return python.readAllStandardOutput();
    }();
    return demo;
}

constexpr qsizetype kPiece = 5000;  // about a second of this match

void Follow(vek::SpectatorTimeLine& line, const QByteArray& demo) {
    int32_t packet = 0;
    for (qsizetype at = 0; at < demo.size(); at += kPiece) {
        line.Feed(packet++, QByteArrayView(demo).sliced(at, std::min(kPiece, demo.size() - at)));
    }
}

void FollowTheMatch(benchmark::State& state) {
    const QByteArray demo = Demo088();
    if (demo.isEmpty()) {
        state.SkipWithError("demo088-test1.dm_71 not found (install openarena)");
        return;
    }
    vek::demo::quake3::TheHuffmanCode();
    for (auto _ : state) {
        vek::SpectatorTimeLine line('3');
        Follow(line, demo);
        state.counters["entry_points"] = static_cast<double>(line.EntryPointCount());
        state.counters["head_bytes"] = static_cast<double>(line.EntryHeadBytes());
        state.counters["frags"] = static_cast<double>(line.Frags().size());
        state.counters["match_s"] = static_cast<double>(line.LengthMs()) / 1000;
    }
    state.SetBytesProcessed(state.iterations() * demo.size());
}
BENCHMARK(FollowTheMatch)->Unit(benchmark::kMillisecond);

// A move to the middle of the match: from the nearest entry head.
void MoveFromEntryHead(benchmark::State& state) {
    const QByteArray demo = Demo088();
    if (demo.isEmpty()) {
        state.SkipWithError("demo088-test1.dm_71 not found (install openarena)");
        return;
    }
    vek::SpectatorTimeLine line('3');
    Follow(line, demo);
    const int64_t middle = line.ServerTime(line.LengthMs() / 2);
    const auto read = [&demo](int64_t from) { return demo.mid(from); };
    for (auto _ : state) {
        const QByteArray file = line.DemoFrom(middle, read);
        if (file.isEmpty()) state.SkipWithError("no demo built");
        benchmark::DoNotOptimize(file.size());
    }
}
BENCHMARK(MoveFromEntryHead)->Unit(benchmark::kMillisecond);

// The same move by reading the stream from its start up to the middle.
void MoveByReadingFromTheStart(benchmark::State& state) {
    const QByteArray demo = Demo088();
    if (demo.isEmpty()) {
        state.SkipWithError("demo088-test1.dm_71 not found (install openarena)");
        return;
    }
    vek::SpectatorTimeLine line('3');
    Follow(line, demo);
    const int64_t middle = line.ServerTime(line.LengthMs() / 2);
    for (auto _ : state) {
        vek::demo::Quake3Tracker reader;
        int64_t at = 0;
        for (const int64_t end : reader.WholeRecordEnds(demo)) {
            reader.Feed(QByteArrayView(demo).sliced(at, end - at));
            at = end;
            if (reader.LatestTime() && *reader.LatestTime() >= middle) break;
        }
        benchmark::DoNotOptimize(reader.Entry().size());
    }
}
BENCHMARK(MoveByReadingFromTheStart)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
