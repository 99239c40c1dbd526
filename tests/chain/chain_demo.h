#pragma once

// Helpers of the chain tests that play real recordings: the fixtures, their
// record boundaries, recording at a pace, and the check that a file entering
// a recording plays the original from there.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <vector>

#include "demo/little_endian.h"
#include "demo/quake3_protocol.h"
#include "demo/quake3_tracker.h"
#include "tests/support/chain.h"

namespace vek_test::chain_demo {

using vek::demo::Quake3Tracker;

inline QByteArray Fixture(const char* name) {
    QFile file(qEnvironmentVariable("VEK_DEMOS") + "/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The record boundaries of a Quake III demo file (before its end marker).
inline std::vector<qsizetype> RecordOffsets(const QByteArray& demo) {
    std::vector<qsizetype> offsets;
    qsizetype at = 0;
    while (at + vek::demo::quake3::kRecordHeaderSize <= demo.size()) {
        const int32_t length = vek::demo::ReadLittle32(demo.constData() + at + 4);
        if (length < 0 || at + vek::demo::quake3::kRecordHeaderSize + length > demo.size()) break;
        offsets.push_back(at);
        at += vek::demo::quake3::kRecordHeaderSize + length;
    }
    return offsets;
}

// The recording as the player's game writes it: pieces every interval of
// simulated time, the chain running in between.
inline void RecordAtPace(Chain& chain, const QByteArray& recording, qsizetype from, qsizetype to,
                         int piece, int intervalMs) {
    for (qsizetype at = from; at < to; at += piece) {
        chain.Camera().Record(recording.mid(at, std::min<qsizetype>(piece, to - at)));
        chain.Run(intervalMs);
    }
}

// The camera connected and accepted (the relay answered "OK3").
inline void ConnectCamera(Chain& chain) {
    chain.Camera().Connect();
    ASSERT_TRUE(chain.RunUntil(
        [&] { return chain.Camera().Engine().UploadState() == vek::CamUploadState::Streaming; },
        5000));
}

// Where the original's bytes start in a file that is an entry into it: the
// record boundary M of the original such that the file ends with all of the
// original from M on, preceded by a head. -1 when there is none.
inline qsizetype EntryPoint(const QByteArray& file, const QByteArray& original) {
    for (const qsizetype offset : RecordOffsets(original)) {
        const qsizetype rest = original.size() - offset;
        if (offset > 0 && file.size() > rest && file.endsWith(original.mid(offset))) return offset;
    }
    return -1;
}

// A file that enters original at entry (head, then original's bytes from
// entry on) shows, message for message, what the original shows from there:
// the same configstrings, server commands and snapshots.
inline ::testing::AssertionResult PlaysTheOriginalFrom(const QByteArray& file,
                                                       const QByteArray& original,
                                                       qsizetype entry) {
    const qsizetype headSize = file.size() - (original.size() - entry);
    Quake3Tracker entered;
    entered.Feed(QByteArrayView(file.constData(), headSize));
    if (!entered.Readable())
        return ::testing::AssertionFailure() << "head: " << entered.Problem().toStdString();
    if (entered.FirstShownTime())
        return ::testing::AssertionFailure() << "the head shows a snapshot of its own";
    Quake3Tracker reference;
    reference.Feed(QByteArrayView(original.constData(), entry));
    if (entered.State().Strings().All() != reference.State().Strings().All())
        return ::testing::AssertionFailure() << "the head's configstrings differ";
    if (entered.State().ServerCommandSequence() != reference.State().ServerCommandSequence())
        return ::testing::AssertionFailure() << "the head's command sequence differs";
    int compared = 0;
    std::vector<qsizetype> offsets = RecordOffsets(original);
    offsets.push_back(original.size());
    for (size_t i = 0; i + 1 < offsets.size(); ++i) {
        if (offsets[i] < entry) continue;
        const QByteArrayView record(original.constData() + offsets[i], offsets[i + 1] - offsets[i]);
        entered.Feed(record);
        reference.Feed(record);
        if (!entered.Readable())
            return ::testing::AssertionFailure()
                   << "record at " << offsets[i] << ": " << entered.Problem().toStdString();
        if (entered.State().Strings().All() != reference.State().Strings().All())
            return ::testing::AssertionFailure() << "configstrings differ at " << offsets[i];
        const auto shown = entered.NewestSnapshot();
        const auto expected = reference.NewestSnapshot();
        // The head's own copies stand until the first snapshot after the entry.
        if (!shown || !expected || shown->MessageNum != expected->MessageNum) continue;
        if (!(*shown == *expected))
            return ::testing::AssertionFailure() << "snapshot " << shown->MessageNum << " differs";
        ++compared;
    }
    if (compared == 0) return ::testing::AssertionFailure() << "no snapshot compared";
    if (entered.LatestTime() != reference.LatestTime())
        return ::testing::AssertionFailure() << "the newest game time differs";
    return ::testing::AssertionSuccess() << compared << " snapshots compared";
}

}  // namespace vek_test::chain_demo
