#pragma once

#include <QByteArray>
#include <cstdint>

#include "demo/quake3_head.h"
#include "demo/quake3_message.h"
#include "demo/quake3_session.h"

// A record bomb: a Quake III demo whose records are the smallest a game
// reads (an 8-byte header and a message holding nothing but an acknowledge
// and the end op), millions of them in one piece: a frame of about 120 kB
// inflates to 60 MB of records.
namespace vek_test {

// The shortest message a Quake III game reads: acknowledge 0, then the end
// op. A writer adds a byte past the last bit, as the game does; a reader
// needs only the bytes that hold bits.
inline QByteArray TinyQuake3Message() {
    vek::demo::quake3::BitWriter writer;
    writer.WriteLong(0);
    writer.WriteByte(vek::demo::quake3::kOpEof);
    return writer.Bytes().left(static_cast<qsizetype>((writer.BitPosition() + 7) / 8));
}

inline QByteArray Quake3Record(int32_t sequence, const QByteArray& message) {
    return vek::demo::quake3::DemoRecord(sequence, message);
}

// The demo's first record: a game state naming protocol 71 and a map.
inline QByteArray RecordBombStart() {
    using namespace vek::demo::quake3;
    BitWriter writer;
    writer.WriteLong(0);
    writer.WriteByte(kOpGameState);
    writer.WriteLong(0);
    writer.WriteByte(kOpConfigstring);
    writer.WriteShort(0);
    writer.WriteString("\\protocol\\71\\mapname\\oa_shouse\\g_gametype\\0", kBigInfoString);
    writer.WriteByte(kOpEof);
    writer.WriteLong(0);  // client number
    writer.WriteLong(0);  // checksum feed
    writer.WriteByte(kOpEof);
    return Quake3Record(1, writer.Bytes());
}

// Tiny records for about bytes bytes (whole records only): numbered on from
// sequence, or all with the same number (a game reads such messages all the
// same, and the piece compresses some 500 to 1).
inline QByteArray RecordBombPiece(int64_t bytes, int32_t& sequence, bool numbered = false) {
    const QByteArray message = TinyQuake3Message();
    const int64_t recordSize = vek::demo::quake3::kRecordHeaderSize + message.size();
    const qsizetype count = static_cast<qsizetype>(bytes / recordSize);
    if (!numbered) return Quake3Record(sequence, message).repeated(count);
    QByteArray piece;
    piece.reserve(static_cast<qsizetype>(bytes));
    for (qsizetype n = 0; n < count; ++n) piece += Quake3Record(++sequence, message);
    return piece;
}

}  // namespace vek_test
