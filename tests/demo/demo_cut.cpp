// demo_cut IN SECONDS OUT: writes a demo that starts at the first message
// boundary at or after SECONDS of game time (counted from the first
// snapshot the game shows) where the tracker can enter: the entry head,
// then the rest of IN from that boundary. A developer tool for checking
// heads on a real game.
#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "demo/demo_tracker.h"
#include "demo/little_endian.h"
#include "demo/quake3_protocol.h"

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "demo_cut: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return Fail("usage: demo_cut IN SECONDS OUT");
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) return Fail("cannot read the input");
    const QByteArray demo = in.readAll();
    const double seconds = std::atof(argv[2]);
    const auto tracker = vek::demo::DemoTracker::ForGame('3');

    // Fed one record at a time, the tracker's newest entry point is the
    // boundary just read whenever it can enter there.
    int64_t at = 0;
    bool found = false;
    while (at + vek::demo::quake3::kRecordHeaderSize <= demo.size() && !tracker->Ended()) {
        const int32_t length = vek::demo::ReadLittle32(demo.constData() + at + 4);
        const int64_t size = length < 0
                                 ? vek::demo::quake3::kRecordHeaderSize
                                 : std::min<int64_t>(vek::demo::quake3::kRecordHeaderSize + length,
                                                     demo.size() - at);
        tracker->Feed(QByteArrayView(demo).sliced(at, size));
        at += size;
        if (!tracker->Readable()) return Fail(qPrintable(tracker->Problem()));
        const auto first = tracker->FirstShownTime();
        const auto latest = tracker->LatestTime();
        if (first && latest && *latest - *first >= seconds * 1000 && tracker->HasEntry() &&
            tracker->EntryOffset() == at && !tracker->Ended()) {
            found = true;
            break;
        }
    }
    if (!found) return Fail("no entry point that late in the demo");

    QFile out(QString::fromLocal8Bit(argv[3]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Fail("cannot write the output");
    const QByteArray head = tracker->EntryHead();
    out.write(head);
    out.write(demo.mid(static_cast<qsizetype>(tracker->EntryOffset())));
    std::printf("cut at byte %lld, game time %.3f s, head %lld bytes\n",
                static_cast<long long>(tracker->EntryOffset()),
                (*tracker->LatestTime() - *tracker->FirstShownTime()) / 1000.0,
                static_cast<long long>(head.size()));
    return 0;
}
