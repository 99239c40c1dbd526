#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "demo/demo_tracker.h"

namespace vek {

// A frag of the match: when it happened (match time, ms) and who fragged
// whom, names without colour codes. Attacker is empty for a death without a
// killing player (the world, a fall, oneself).
struct FragMark {
    int64_t TimeMs = 0;
    QString Attacker;
    QString Victim;

    bool operator==(const FragMark&) const = default;
    // The text shown when the mark is hovered: "A fragged B" or "B died".
    QString Text() const;
};

// The match of one demo as a time line: it follows the stream the viewer
// writes (every packet's inflated bytes, in order) with a reader of its own,
// and keeps
// - the match's extent: its first snapshot and the newest (match time 0 is
//   the first snapshot);
// - a mark for every frag (Quake III: the obituary events of the snapshots;
//   Quake II: the frag messages the server prints);
// - entry points at spaced game times: the stream offset and the entry head
//   there, so that a demo that starts at any moment can be built from the
//   nearest one before it and the stream from there, without reading the
//   match from its start. Their number is bounded: when there are too many,
//   every second one goes and the spacing doubles.
// It keeps none of the stream's bytes but an incomplete record; a demo is
// built from bytes the caller reads back (the viewer inflates its packets
// again). No I/O; one thread.
class SpectatorTimeLine {
public:
    // The letter of the stream's game ('3' or '2'; any other: nothing is read).
    explicit SpectatorTimeLine(char letter);
    ~SpectatorTimeLine();
    SpectatorTimeLine(const SpectatorTimeLine&) = delete;
    SpectatorTimeLine& operator=(const SpectatorTimeLine&) = delete;

    // The next piece of the stream: the inflated bytes of packet number
    // packet (packets come in order, each once).
    void Feed(int32_t packet, QByteArrayView piece);

    bool Readable() const { return tracker_->Readable(); }
    // Server time of the first and the newest snapshot; none before one.
    std::optional<int32_t> FirstTime() const { return firstTime_; }
    std::optional<int32_t> NewestTime() const { return tracker_->LatestTime(); }
    // The match's length so far: newest less first (0 before a snapshot).
    int64_t LengthMs() const;
    // A server time as match time, and back.
    int64_t MatchTime(int64_t serverTime) const { return serverTime - firstTime_.value_or(0); }
    int64_t ServerTime(int64_t matchTime) const { return matchTime + firstTime_.value_or(0); }
    const std::vector<FragMark>& Frags() const { return frags_; }

    // The stream offset where packet's bytes start (the stream's length
    // for the packet after the last fed); -1 for one not fed.
    int64_t PacketStart(int32_t packet) const;
    // Packets fed so far.
    int32_t PacketCount() const { return static_cast<int32_t>(packetStarts_.size()); }
    // Bytes fed so far.
    int64_t StreamLength() const { return tracker_->BytesFed() + incomplete_.size(); }

    // Reads the stream back from an offset to its end (every byte fed).
    using StreamReader = std::function<QByteArray(int64_t from)>;
    // A demo whose game shows the match from the first snapshot at or after
    // serverTime on (the first entry point when serverTime is before it): an
    // entry head, then the stream from there to its end, the incomplete
    // record after the last whole one included. Empty when the stream cannot
    // be entered (unreadable, or no snapshot yet) or read back.
    QByteArray DemoFrom(int64_t serverTime, const StreamReader& read) const;

    // Entry points kept now, and the spacing of their game times.
    size_t EntryPointCount() const { return entries_.size(); }
    int64_t EntrySpacingMs() const { return spacingMs_; }
    // Bytes held by the kept entry heads.
    int64_t EntryHeadBytes() const;

    static constexpr int64_t kFirstSpacingMs = 5000;
    static constexpr size_t kMaxEntryPoints = 96;

private:
    struct EntryPoint {
        int32_t TimeBefore = 0;  // the newest snapshot before the entry point
        int64_t Offset = 0;
        QByteArray Head;
    };
    void ReadRecord(QByteArrayView record);
    void NoteFrags();
    void KeepEntryPoint();

    const char letter_;
    std::unique_ptr<demo::DemoTracker> tracker_;
    QByteArray incomplete_;  // an incomplete record at the stream's end
    std::vector<int64_t> packetStarts_;
    std::optional<int32_t> firstTime_;
    std::vector<FragMark> frags_;
    std::vector<EntryPoint> entries_;
    int64_t spacingMs_ = kFirstSpacingMs;
    // Quake III: the newest snapshot looked at and the obituary events it
    // held (an event stays in the snapshots for a moment: counted once).
    int32_t lastMessage_ = -1;
    std::vector<std::array<int32_t, 3>> lastObituaries_;
};

}  // namespace vek
