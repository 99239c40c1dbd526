// The Quake II demo tracker on arbitrary bytes, fed in two pieces cut
// inside: it never crashes, counts every byte, and whenever it offers an
// entry, a fresh tracker reads that entry as a demo whose final game state is
// the original's.
#include <cstdio>
#include <cstdlib>

#include "demo/quake2_session.h"
#include "demo/quake2_tracker.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = bytes.size() / 2;
    vek::demo::Quake2Tracker original;
    original.Feed(QByteArrayView(bytes).first(cut));
    original.Feed(QByteArrayView(bytes).sliced(cut));
    FUZZ_CHECK(original.BytesFed() == bytes.size());
    FUZZ_CHECK(original.WholeRecordsEnd() <= original.BytesFed());
    if (!original.Readable()) {
        FUZZ_CHECK(!original.Problem().isEmpty());
        FUZZ_CHECK(!original.HasEntry());
        FUZZ_CHECK(original.WholeRecordsEnd() == original.BytesFed());
        return 0;
    }
    FUZZ_CHECK(original.HasEntry());
    QByteArray entry;
    try {
        entry = original.Entry();
    } catch (const vek::demo::DemoError&) {
        // A kept frame does not fit in one message: no head at this point.
        return 0;
    }
    vek::demo::Quake2Tracker copy;
    copy.Feed(entry);
    if (!copy.Readable()) {
        std::fprintf(stderr, "the entry does not read: %s\n", qPrintable(copy.Problem()));
    }
    FUZZ_CHECK(copy.Readable());
    FUZZ_CHECK(copy.Pending().isEmpty());
    FUZZ_CHECK(copy.Ended() == original.Ended());
    FUZZ_CHECK(copy.LatestTime() == original.LatestTime());
    const QString difference = vek::demo::quake2::StateDifference(copy.State(), original.State());
    if (!difference.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(difference));
    FUZZ_CHECK(difference.isEmpty());
    return 0;
}
