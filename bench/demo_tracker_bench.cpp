// The Quake III demo tracker's cost on OpenArena's demo088-test1.dm_71
// (1 MB, 3,389 messages, 15 players, 20 messages a second): CPU per MB fed
// in 7 kB pieces (every message decoded, an entry point kept after each),
// and the entry head at a mid-match boundary: its size and build time.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QProcess>
#include <cstdio>

#include "demo/little_endian.h"
#include "demo/quake3_huffman.h"
#include "demo/quake3_protocol.h"
#include "demo/quake3_tracker.h"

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

// The offset of the first message boundary at or after `fraction` of the file.
int64_t BoundaryAt(const QByteArray& demo, double fraction) {
    int64_t at = 0;
    while (at + vek::demo::quake3::kRecordHeaderSize <= demo.size() &&
           at < demo.size() * fraction) {
        at += vek::demo::quake3::kRecordHeaderSize +
              vek::demo::ReadLittle32(demo.constData() + at + 4);
    }
    return at;
}

void FeedIn7kPieces(benchmark::State& state) {
    const QByteArray demo = Demo088();
    if (demo.isEmpty()) {
        state.SkipWithError("demo088-test1.dm_71 not found (install openarena)");
        return;
    }
    vek::demo::quake3::TheHuffmanCode();  // built once per process, measured below
    for (auto _ : state) {
        vek::demo::Quake3Tracker tracker;
        for (qsizetype at = 0; at < demo.size(); at += 7000) {
            tracker.Feed(
                QByteArrayView(demo).sliced(at, std::min<qsizetype>(7000, demo.size() - at)));
        }
        if (!tracker.Readable() || !tracker.Ended()) state.SkipWithError("demo088 did not read");
        benchmark::DoNotOptimize(tracker.LatestTime());
    }
    state.SetBytesProcessed(state.iterations() * demo.size());
    state.counters["messages"] = 3389;
}
BENCHMARK(FeedIn7kPieces)->Unit(benchmark::kMillisecond);

void HeadAtMidMatch(benchmark::State& state) {
    const QByteArray demo = Demo088();
    if (demo.isEmpty()) {
        state.SkipWithError("demo088-test1.dm_71 not found (install openarena)");
        return;
    }
    vek::demo::Quake3Tracker tracker;
    tracker.Feed(QByteArrayView(demo).first(BoundaryAt(demo, 0.5)));
    int64_t size = 0;
    for (auto _ : state) {
        const QByteArray head = tracker.EntryHead();
        size = head.size();
        benchmark::DoNotOptimize(head.constData());
    }
    state.counters["head_bytes"] = static_cast<double>(size);
    state.counters["entities"] = static_cast<double>(tracker.NewestSnapshot()->Entities.size());
}
BENCHMARK(HeadAtMidMatch)->Unit(benchmark::kMicrosecond);

// The Huffman code's one-time build (replaying the engine's priming), paid
// by the first tracker of a process.
void BuildHuffmanCode(benchmark::State& state) {
    for (auto _ : state) {
        const vek::demo::quake3::HuffmanCode code = vek::demo::quake3::BuildHuffmanCode();
        benchmark::DoNotOptimize(code.Lookup.data());
    }
}
BENCHMARK(BuildHuffmanCode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
