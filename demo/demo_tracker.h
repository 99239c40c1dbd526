#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/engine_error.h"
#include "demo/match_state.h"

namespace vek::demo {

// Data a demo reader cannot take: garbage, a protocol it does not know, a
// record or message that breaks the format. what() says what was wrong.
class DemoError : public vek::DataError {
public:
    using vek::DataError::DataError;
};

// Follows a demo file as it grows, from its first byte: fed the file's bytes
// in order, cut anywhere (a frame of the stream ends wherever the camera's
// read ended), it reads every whole record as it completes, keeps what a
// game needs to start at the newest point where a demo can be entered, and
// can write the head that lets a game play the file from there on.
//
// A record is one server message as the game stored it. An entry point is a
// record boundary M at which a head can be built: head + the file's bytes
// from M on is a demo the game plays, showing from M on what the original
// shows from M on.
//
// Data the tracker cannot read (not a demo of its game, an unknown protocol,
// a damaged record) makes it unreadable for good: Readable() turns false,
// Problem() says why, and there is no entry point any more. It never throws
// from Feed and never crashes on any input; callers then treat the stream as
// opaque bytes.
//
// No I/O; one thread. Memory stays bounded: only the bytes since the newest
// entry point are kept, and the state needed there.
class DemoTracker {
public:
    // The tracker for a game letter: '3' (Quake III Arena and its engines:
    // .dm_66, .dm_67, .dm_68, .dm_71) or '2' (Quake II, protocol 34 .dm2).
    // Any other letter gives a tracker that is unreadable from the start.
    static std::unique_ptr<DemoTracker> ForGame(char gameLetter);

    virtual ~DemoTracker();
    DemoTracker(const DemoTracker&) = delete;
    DemoTracker& operator=(const DemoTracker&) = delete;

    // The next bytes of the file.
    void Feed(QByteArrayView bytes);

    bool Readable() const { return problem_.isEmpty(); }
    // Why the stream is unreadable; empty while it is readable.
    const QString& Problem() const { return problem_; }
    // The file's end marker has been read.
    bool Ended() const { return ended_; }

    // Bytes fed so far, and the file offset just after the last whole record
    // (the bytes behind it are the start of a record still incomplete).
    int64_t BytesFed() const { return bytesFed_; }
    int64_t WholeRecordsEnd() const { return wholeRecordsEnd_; }
    // Whole records read (the end marker not counted).
    int64_t RecordsRead() const { return recordsRead_; }
    // The bytes in front of each message: the least a demo's start holds.
    int RecordHeaderSize() const { return recordHeaderSize_; }
    // The size of the record that starts bytes (its header and message), read
    // from the header alone, so the message may be incomplete in bytes; nothing
    // when bytes are shorter than a record header or start with the end
    // marker. Throws DemoError for a header the game never writes.
    std::optional<int64_t> RecordSize(QByteArrayView bytes) const;
    // Where each whole record at the start of bytes ends (bytes starting at a
    // record boundary), in order; stops at the end marker, at an incomplete
    // record and at a header the game never writes.
    std::vector<int64_t> WholeRecordEnds(QByteArrayView bytes) const;

    // What a demo's game state says about the game it shows, as of the last
    // whole record read: two demos of one match, recorded by one player on
    // one map of one server, say the same at the same point; a new map or a
    // restarted server says something else. Empty before a game state and
    // for a format that tells nothing.
    virtual QByteArray GameIdentity() const { return QByteArray(); }

    // Game time, in milliseconds of the server's clock, over the whole
    // records read: the first snapshot a game would show since the newest
    // game state (a snapshot the game skips, such as one flagged not active,
    // does not count), and the newest snapshot. None before there is one.
    std::optional<int32_t> FirstShownTime() const { return firstShownTime_; }
    std::optional<int32_t> LatestTime() const { return latestTime_; }
    // How long the newest snapshot stands: the time from the one before it
    // to it (0 before there are two).
    int32_t SnapshotInterval() const { return snapshotInterval_; }

    // The newest entry point: present while readable once there is one. The
    // start of the file is an entry point with an empty head.
    bool HasEntry() const { return Readable() && hasEntry_; }
    int64_t EntryOffset() const { return entryOffset_; }
    // The head for the newest entry point (empty at the file's start).
    // Throws DemoError when there is no entry point.
    QByteArray EntryHead() const;
    // A demo that starts at the newest entry point: the head, then the file's
    // whole records from there to WholeRecordsEnd() (once the end marker is
    // read: up to and with the marker, without what follows it).
    QByteArray Entry() const;
    // The file's bytes after WholeRecordsEnd(): an incomplete record.
    QByteArray Pending() const;

    // The match the whole records show (map, game type, time, scores,
    // players), updated record by record and begun afresh by a new game
    // state; null while unreadable or before the stream has named its map.
    const MatchState* Match() const { return Readable() ? CurrentMatch() : nullptr; }

protected:
    // recordHeaderSize: the bytes in front of each message (Quake III: 8,
    // sequence and length; Quake II: 4, length).
    explicit DemoTracker(int recordHeaderSize);

    // One record of the file.
    struct Record {
        int64_t Offset = 0;     // where the record starts in the file
        int32_t Sequence = -1;  // Quake III: the message sequence; Quake II: -1
        QByteArrayView Message;
    };

    // Reads a record header (recordHeaderSize bytes): the message length,
    // or nothing for the file's end marker. Throws DemoError for a length no
    // game writes. sequence is set for formats that have one.
    virtual std::optional<int32_t> ReadRecordHeader(const char* header,
                                                    int32_t& sequence) const = 0;
    // Reads one whole record. Throws DemoError when it cannot be read.
    virtual void OnRecord(const Record& record) = 0;
    // After the last OnRecord: may a demo be entered at this boundary?
    virtual bool CanEnterHere() const = 0;
    // Keeps what the head at this boundary needs (called when it becomes
    // the newest entry point; it must stay cheap).
    virtual void KeepEntryState() = 0;
    // The head for the kept entry state. Throws DemoError when it cannot be
    // built.
    virtual QByteArray BuildHead() const = 0;
    // The match as the reader knows it; null when it knows none.
    virtual const MatchState* CurrentMatch() const { return nullptr; }

    // For OnRecord: a game state starts the game afresh; each snapshot (or
    // Quake II frame) read, with whether a game would show it.
    void NoteGameState();
    void NoteSnapshot(int32_t serverTime, bool shown);
    // Ends reading for good (a reader may call it from its constructor).
    void MakeUnreadable(const QString& why);

private:
    // Bytes read at a time: Feed reads a larger piece slice by slice.
    static constexpr qsizetype kFeedSliceBytes = 1024 * 1024;

    void FeedSlice(QByteArrayView bytes);
    void ReadRecords();

    const int recordHeaderSize_;
    QString problem_;
    bool ended_ = false;
    int64_t bytesFed_ = 0;
    int64_t wholeRecordsEnd_ = 0;
    int64_t recordsRead_ = 0;
    std::optional<int32_t> firstShownTime_;
    std::optional<int32_t> latestTime_;
    int32_t snapshotInterval_ = 0;
    bool hasEntry_ = true;
    int64_t entryOffset_ = 0;
    // The file's bytes from keptFrom_ on: from the newest entry point (or
    // the start) to the last byte fed.
    QByteArray kept_;
    int64_t keptFrom_ = 0;
};

// Most bytes kept after the newest entry point before a stream that offers no
// new one counts as unreadable.
constexpr int64_t kMaxBytesWithoutEntry = 16LL * 1024 * 1024;

}  // namespace vek::demo
