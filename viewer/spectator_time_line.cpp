#include "viewer/spectator_time_line.h"

#include <algorithm>
#include <array>

#include "demo/match_state.h"
#include "demo/quake2_tracker.h"
#include "demo/quake3_commands.h"
#include "demo/quake3_match.h"
#include "demo/quake3_tracker.h"

namespace vek {
namespace {

// Quake III: an event entity has the type ET_EVENTS + its event; EV_OBITUARY
// names the one who died (otherEntityNum) and the killer (otherEntityNum2,
// the world's number for a death without a killing player).
constexpr int kEntityTypeEvents = 13;
constexpr int kEventObituary = 60;

// Quake II: the server prints each death at the medium level as the victim's
// name, a phrase, and for a kill the killer's name and a phrase after it.
constexpr uint8_t kPrintMedium = 1;

struct KillPhrase {
    const char* Before;  // between the victim and the killer
    const char* After;   // after the killer's name
};

constexpr std::array<KillPhrase, 18> kKillPhrases{{
    {" was blasted by ", ""},
    {" was gunned down by ", ""},
    {" was blown away by ", "'s super shotgun"},
    {" was machinegunned by ", ""},
    {" was cut in half by ", "'s chaingun"},
    {" was popped by ", "'s grenade"},
    {" was shredded by ", "'s shrapnel"},
    {" ate ", "'s rocket"},
    {" almost dodged ", "'s rocket"},
    {" was melted by ", "'s hyperblaster"},
    {" was railed by ", ""},
    {" saw the pretty lights from ", "'s BFG"},
    {" was disintegrated by ", "'s BFG blast"},
    {" couldn't hide from ", "'s BFG"},
    {" caught ", "'s handgrenade"},
    {" didn't see ", "'s handgrenade"},
    {" feels ", "'s pain"},
    {" tried to invade ", "'s personal space"},
}};

// Deaths without a killer: the victim's name, then one of these.
constexpr std::array<const char*, 20> kDeathPhrases{
    " suicides.",
    " cratered.",
    " was squished.",
    " sank like a rock.",
    " melted.",
    " does a back flip into the lava.",
    " blew up.",
    " found a way out.",
    " saw the light.",
    " got blasted.",
    " was in the wrong place.",
    " tripped on his own grenade.",
    " tripped on her own grenade.",
    " tripped on its own grenade.",
    " blew himself up.",
    " blew herself up.",
    " blew itself up.",
    " should have used a smaller gun.",
    " killed himself.",
    " died.",
};

// A Quake II death message as attacker and victim; false for any other text.
bool ReadDeathMessage(QByteArray text, QString& attacker, QString& victim) {
    while (text.endsWith('\n')) text.chop(1);
    for (const KillPhrase& phrase : kKillPhrases) {
        const qsizetype at = text.indexOf(phrase.Before);
        if (at <= 0) continue;
        QByteArray killer = text.mid(at + qstrlen(phrase.Before));
        if (!killer.endsWith(phrase.After)) continue;
        killer.chop(qstrlen(phrase.After));
        if (killer.isEmpty()) continue;
        victim = QString::fromLatin1(text.left(at));
        attacker = QString::fromLatin1(killer);
        return true;
    }
    for (const char* phrase : kDeathPhrases) {
        if (text.size() > static_cast<qsizetype>(qstrlen(phrase)) && text.endsWith(phrase)) {
            victim = QString::fromLatin1(text.left(text.size() - qstrlen(phrase)));
            attacker.clear();
            return true;
        }
    }
    return false;
}

}  // namespace

QString FragMark::Text() const {
    if (Attacker.isEmpty()) return QStringLiteral("%1 died").arg(Victim);
    return QStringLiteral("%1 fragged %2").arg(Attacker, Victim);
}

SpectatorTimeLine::SpectatorTimeLine(char letter)
    : letter_(letter), tracker_(demo::DemoTracker::ForGame(letter)) {
    // The stream's start is its first entry point (the relay starts every
    // stream with a whole demo's start).
    entries_.push_back(EntryPoint{INT32_MIN, 0, QByteArray()});
}

SpectatorTimeLine::~SpectatorTimeLine() = default;

int64_t SpectatorTimeLine::LengthMs() const {
    const auto newest = NewestTime();
    if (!firstTime_ || !newest) return 0;
    return std::max<int64_t>(0, int64_t{*newest} - *firstTime_);
}

int64_t SpectatorTimeLine::PacketStart(int32_t packet) const {
    if (packet < 0) return -1;
    const auto index = static_cast<size_t>(packet);
    if (index < packetStarts_.size()) return packetStarts_[index];
    if (index == packetStarts_.size()) return StreamLength();
    return -1;
}

int64_t SpectatorTimeLine::EntryHeadBytes() const {
    int64_t total = 0;
    for (const EntryPoint& entry : entries_) total += entry.Head.size();
    return total;
}

void SpectatorTimeLine::Feed(int32_t packet, QByteArrayView piece) {
    if (static_cast<size_t>(packet) == packetStarts_.size()) {
        packetStarts_.push_back(StreamLength());
    }
    if (!tracker_->Readable() || tracker_->Ended()) {
        tracker_->Feed(piece);
        return;
    }
    // Whole records go to the reader one at a time, so that every snapshot
    // is looked at.
    incomplete_.append(piece.data(), piece.size());
    const std::vector<int64_t> ends = tracker_->WholeRecordEnds(incomplete_);
    int64_t at = 0;
    for (const int64_t end : ends) {
        ReadRecord(QByteArrayView(incomplete_).sliced(at, end - at));
        at = end;
        if (!tracker_->Readable()) break;
    }
    incomplete_.remove(0, static_cast<qsizetype>(at));
    // An end marker, a header no game writes or a record past any size a
    // demo holds: the reader takes the rest as it comes.
    bool passOn = !tracker_->Readable() ||
                  static_cast<int64_t>(incomplete_.size()) > demo::kMaxBytesWithoutEntry;
    if (!passOn) {
        try {
            passOn = incomplete_.size() >= tracker_->RecordHeaderSize() &&
                     !tracker_->RecordSize(incomplete_);
        } catch (const DataError&) {
            passOn = true;
        }
    }
    if (passOn) {
        tracker_->Feed(incomplete_);
        incomplete_.clear();
    }
}

void SpectatorTimeLine::ReadRecord(QByteArrayView record) {
    tracker_->Feed(record);
    if (!tracker_->Readable()) return;
    if (!firstTime_) firstTime_ = tracker_->LatestTime();
    NoteFrags();
    KeepEntryPoint();
}

void SpectatorTimeLine::NoteFrags() {
    if (!firstTime_) return;
    if (const demo::Quake3Tracker* q3 = demo::Quake3Tracker::Of(*tracker_)) {
        const auto snapshot = q3->NewestSnapshot();
        if (!snapshot || snapshot->MessageNum == lastMessage_) return;
        lastMessage_ = snapshot->MessageNum;
        static const int kType = demo::quake3::EntityFieldIndex("eType");
        static const int kTarget = demo::quake3::EntityFieldIndex("otherEntityNum");
        static const int kAttacker = demo::quake3::EntityFieldIndex("otherEntityNum2");
        std::vector<std::array<int32_t, 3>> obituaries;
        for (const auto& entity : snapshot->Entities) {
            if (entity.Fields[static_cast<size_t>(kType)] != kEntityTypeEvents + kEventObituary)
                continue;
            const std::array<int32_t, 3> obituary{entity.Number,
                                                  entity.Fields[static_cast<size_t>(kTarget)],
                                                  entity.Fields[static_cast<size_t>(kAttacker)]};
            obituaries.push_back(obituary);
            // An event stays in the snapshots for a moment: it counts once.
            if (std::find(lastObituaries_.begin(), lastObituaries_.end(), obituary) !=
                lastObituaries_.end()) {
                continue;
            }
            const auto name = [q3](int32_t client) {
                if (client < 0 || client >= demo::quake3::kMaxClients) return QString();
                return demo::PlainName(QString::fromLatin1(demo::quake3::InfoValue(
                    q3->Configstring(demo::quake3::kCsPlayers + client), "n")));
            };
            FragMark mark;
            mark.TimeMs = MatchTime(snapshot->ServerTime);
            mark.Victim = name(obituary[1]);
            if (obituary[2] != obituary[1]) mark.Attacker = name(obituary[2]);
            if (mark.Victim.isEmpty()) continue;
            frags_.push_back(mark);
        }
        lastObituaries_ = std::move(obituaries);
        return;
    }
    if (const auto* q2 = dynamic_cast<const demo::Quake2Tracker*>(tracker_.get())) {
        for (const auto& print : q2->Prints()) {
            if (print.Level != kPrintMedium) continue;
            FragMark mark;
            if (!ReadDeathMessage(print.Text, mark.Attacker, mark.Victim)) continue;
            if (mark.Attacker == mark.Victim) mark.Attacker.clear();
            mark.TimeMs = MatchTime(tracker_->LatestTime().value_or(*firstTime_));
            frags_.push_back(mark);
        }
    }
}

void SpectatorTimeLine::KeepEntryPoint() {
    const auto newest = tracker_->LatestTime();
    if (!newest || !tracker_->HasEntry() ||
        tracker_->EntryOffset() != tracker_->WholeRecordsEnd()) {
        return;
    }
    const EntryPoint& last = entries_.back();
    if (entries_.size() > 1 && int64_t{*newest} - last.TimeBefore < spacingMs_) return;
    EntryPoint entry;
    entry.TimeBefore = *newest;
    entry.Offset = tracker_->EntryOffset();
    try {
        entry.Head = tracker_->EntryHead();
    } catch (const DataError&) {
        return;  // none here; the next boundary may have one
    }
    entries_.push_back(std::move(entry));
    if (entries_.size() > kMaxEntryPoints) {
        // Every second one goes (the stream's start stays), and the spacing
        // doubles.
        std::vector<EntryPoint> kept;
        kept.reserve(entries_.size() / 2 + 1);
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (i == 0 || i % 2 == 0) kept.push_back(std::move(entries_[i]));
        }
        entries_ = std::move(kept);
        spacingMs_ *= 2;
    }
}

QByteArray SpectatorTimeLine::DemoFrom(int64_t serverTime, const StreamReader& read) const {
    if (!tracker_->Readable() || !firstTime_) return QByteArray();
    // The newest entry point whose snapshots before it are all earlier.
    const EntryPoint* from = &entries_.front();
    for (const EntryPoint& entry : entries_) {
        if (entry.TimeBefore < serverTime) from = &entry;
    }
    const QByteArray bytes = read(from->Offset);
    if (static_cast<int64_t>(bytes.size()) != StreamLength() - from->Offset) {
        return QByteArray();
    }
    // The record that holds the first snapshot at or after serverTime.
    std::unique_ptr<demo::DemoTracker> probe = demo::DemoTracker::ForGame(letter_);
    probe->Feed(from->Head);
    const std::vector<int64_t> ends = probe->WholeRecordEnds(bytes);
    int64_t before = 0;  // where that record starts
    int64_t at = 0;
    for (const int64_t end : ends) {
        probe->Feed(QByteArrayView(bytes).sliced(at, end - at));
        if (!probe->Readable()) return QByteArray();
        if (probe->LatestTime() && *probe->LatestTime() >= serverTime) break;
        at = end;
        before = end;
    }
    // A demo entered just before it.
    std::unique_ptr<demo::DemoTracker> entered = demo::DemoTracker::ForGame(letter_);
    entered->Feed(from->Head);
    entered->Feed(QByteArrayView(bytes).first(before));
    if (!entered->HasEntry()) return QByteArray();
    QByteArray demo;
    try {
        demo = entered->Entry();
    } catch (const DataError&) {
        return QByteArray();
    }
    demo.append(QByteArrayView(bytes).sliced(before));
    return demo;
}

}  // namespace vek
