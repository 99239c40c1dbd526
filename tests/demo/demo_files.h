/*
 * Loads demo bytes and builds Quake III messages for the demo tests. Fixtures come from the
 * directory named by VEK_DEMOS, and OpenArena demos from its pk3 archives through a python3 child
 * process. Each archive is read once per process into a function-local static map. SplitRecords
 * walks record headers to list records. MessageBuilder writes a body through a BitWriter:
 * construct it, chain GameState, Command, Snapshot or Op, then call Finish once.
 */
#pragma once

// Demo files for the tests: the fixtures, OpenArena's own recordings taken
// out of its pk3 archives, records split from a file, and messages built
// with the library's writer.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <vector>

#include "demo/little_endian.h"
#include "demo/quake3_head.h"
#include "demo/quake3_message.h"
#include "demo/quake3_protocol.h"
#include "demo/quake3_session.h"

namespace vek::demo::testing {

// A missing or unreadable fixture gives an empty array, which callers treat as absent; with
// VEK_DEMOS unset the path starts at "/".
inline QByteArray ReadFixture(const char* name) {
    QFile file(qEnvironmentVariable("VEK_DEMOS") + "/" + name);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

// The demos/ members of an OpenArena pk3 (a zip archive), read once by
// Python's zipfile; empty when the archive is missing.
inline std::map<QString, QByteArray> ReadDemosFromPak(const QString& pak) {
    // For each demos/ member the script prints its name line, its byte count line, then the raw
    // bytes, so binary content needs no escaping.
    QProcess python;
    python.start("python3",
                 {"-c",
                  "import sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "for n in z.namelist():\n"
                  "    if n.startswith('demos/'):\n"
                  "        d = z.read(n)\n"
                  "        sys.stdout.buffer.write(b'%s\\n%d\\n' % (n.encode(), len(d)) + d)\n",
                  pak});
    std::map<QString, QByteArray> demos;
    // A timeout after 60 seconds, a python3 that cannot start, or a nonzero exit yields an empty
    // map.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) return demos;
    const QByteArray out = python.readAllStandardOutput();
    qsizetype at = 0;
    // Each entry is a name up to a newline, a size up to the next newline, then that many bytes.
    // For example, "demos/a.dm_68\n3\nabc" gives demos["demos/a.dm_68"] = "abc", and the next
    // entry starts after "abc". Parsing stops at an entry that lacks both newlines.
    while (at < out.size()) {
        const qsizetype nameEnd = out.indexOf('\n', at);
        const qsizetype sizeEnd = nameEnd < 0 ? -1 : out.indexOf('\n', nameEnd + 1);
        if (sizeEnd < 0) break;
        const QString name = QString::fromUtf8(out.mid(at, nameEnd - at));
        const qsizetype size = out.mid(nameEnd + 1, sizeEnd - nameEnd - 1).toLongLong();
        demos[name] = out.mid(sizeEnd + 1, size);
        at = sizeEnd + 1 + size;
    }
    return demos;
}

inline const QString kOpenArenaData = "/usr/share/games/openarena/baseoa/";

inline QByteArray ReadDemo088() {
    static const auto demos = ReadDemosFromPak(kOpenArenaData + "pak6-patch088.pk3");
    const auto found = demos.find("demos/demo088-test1.dm_71");
    return found == demos.end() ? QByteArray() : found->second;
}

// OpenArena's .dm_70 recordings in pak6-misc.pk3.
inline QStringList Dm70Names() {
    return {"flyby_compromise",  "flyby_hydronex",  "flyby_oa_dm3",
            "flyby_oaspirit",    "flyby_suspended", "stress_bases3",
            "stress_q3dm6ishv2", "stress_sago",     "stress_schism"};
}

inline QByteArray ReadDm70(const QString& name) {
    static const auto demos = ReadDemosFromPak(kOpenArenaData + "pak6-misc.pk3");
    const auto found = demos.find("demos/" + name + ".dm_70");
    return found == demos.end() ? QByteArray() : found->second;
}

// One record of a Quake III demo file.
struct FileRecord {
    // Sequence is the header's first little-endian 32-bit word, and Offset is where the record
    // starts in the file.
    int32_t Sequence = 0;
    qsizetype Offset = 0;
    qsizetype Size = 0;  // header included
};

// The records before the end marker (or before a record that is cut short).
inline std::vector<FileRecord> SplitRecords(const QByteArray& demo) {
    std::vector<FileRecord> records;
    qsizetype at = 0;
    // The body length is the header's 32-bit word at +4. A negative length or a body running past
    // the data stops the split. For example, a length of 10 at offset 0 gives Size
    // kRecordHeaderSize + 10, and the next record starts there.
    while (at + vek::demo::quake3::kRecordHeaderSize <= demo.size()) {
        const int32_t length = vek::demo::ReadLittle32(demo.constData() + at + 4);
        if (length < 0 || at + vek::demo::quake3::kRecordHeaderSize + length > demo.size()) break;
        records.push_back({vek::demo::ReadLittle32(demo.constData() + at), at,
                           vek::demo::quake3::kRecordHeaderSize + length});
        at += vek::demo::quake3::kRecordHeaderSize + length;
    }
    return records;
}

inline QByteArray EndMarker() {
    return QByteArray::fromHex("ffffffffffffffff");
}

// Builds one message body op by op.
class MessageBuilder {
public:
    // Every body starts with the reliable acknowledge as a long, before any op.
    explicit MessageBuilder(int32_t reliableAcknowledge = 0) {
        writer_.WriteLong(reliableAcknowledge);
    }

    quake3::BitWriter& Writer() { return writer_; }

    MessageBuilder& GameState(int32_t commandSequence, const QList<QByteArray>& strings,
                              const std::vector<quake3::EntityState>& baselines = {},
                              int32_t clientNum = 0, int32_t checksumFeed = 0) {
        // Only non-empty strings get a configstring op with their index, so empty slots are
        // absent. Each baseline is delta'd from a default EntityState. kOpEof then closes the
        // list, before clientNum and checksumFeed.
        writer_.WriteByte(quake3::kOpGameState);
        writer_.WriteLong(commandSequence);
        for (int i = 0; i < strings.size(); ++i) {
            if (strings[i].isEmpty()) continue;
            writer_.WriteByte(quake3::kOpConfigstring);
            writer_.WriteShort(i);
            writer_.WriteString(strings[i], quake3::kBigInfoString);
        }
        for (const quake3::EntityState& baseline : baselines) {
            writer_.WriteByte(quake3::kOpBaseline);
            quake3::WriteDeltaEntity(writer_, quake3::EntityState{}, baseline);
        }
        writer_.WriteByte(quake3::kOpEof);
        writer_.WriteLong(clientNum);
        writer_.WriteLong(checksumFeed);
        return *this;
    }

    MessageBuilder& Command(int32_t sequence, const QByteArray& text) {
        writer_.WriteByte(quake3::kOpServerCommand);
        writer_.WriteLong(sequence);
        // The text is written with the kMaxStringChars limit, whereas configstrings use
        // kBigInfoString.
        writer_.WriteString(text, quake3::kMaxStringChars);
        return *this;
    }

    // A snapshot delta'd from `base` (deltaBack messages before; 0 and a
    // null base for none), entities against the base or the baselines.
    MessageBuilder& Snapshot(const quake3::Snapshot& snapshot, int deltaBack = 0,
                             const quake3::Snapshot* base = nullptr,
                             const std::vector<quake3::EntityState>& baselines = {}) {
        writer_.WriteByte(quake3::kOpSnapshot);
        writer_.WriteLong(snapshot.ServerTime);
        writer_.WriteByte(deltaBack);
        writer_.WriteByte(snapshot.SnapFlags);
        writer_.WriteByte(static_cast<int>(snapshot.AreaMask.size()));
        for (const char c : snapshot.AreaMask) writer_.WriteByte(static_cast<uint8_t>(c));
        quake3::WriteDeltaPlayerState(writer_, base ? base->Player : quake3::PlayerState{},
                                      snapshot.Player);
        // By ascending number: each entity against the base's or its
        // baseline, each of the base's that is gone as removed.
        std::map<int, const quake3::EntityState*> olds;
        if (base) {
            for (const quake3::EntityState& old : base->Entities) olds[old.Number] = &old;
        }
        std::map<int, const quake3::EntityState*> news;
        for (const quake3::EntityState& entity : snapshot.Entities) news[entity.Number] = &entity;
        // numbers is the ordered union of old and new entity numbers. For example, with base {3,5}
        // and snapshot {5,8}, 3 is written removed, 5 is delta'd from the base's 5, and 8 from its
        // baseline.
        std::map<int, bool> numbers;
        for (const auto& [number, state] : olds) numbers[number] = true;
        for (const auto& [number, state] : news) numbers[number] = true;
        for (const auto& [number, unused] : numbers) {
            if (!news.count(number)) {
                quake3::WriteRemovedEntity(writer_, number);
                continue;
            }
            quake3::EntityState from;
            if (olds.count(number)) {
                from = *olds[number];
            } else {
                // With no matching baseline, from stays a default EntityState; if several match,
                // the last one wins.
                for (const quake3::EntityState& baseline : baselines) {
                    if (baseline.Number == number) from = baseline;
                }
            }
            quake3::WriteDeltaEntity(writer_, from, *news[number]);
        }
        // kNoEntity, written in kEntityNumberBits bits, ends the entity list.
        writer_.WriteBits(quake3::kNoEntity, quake3::kEntityNumberBits);
        return *this;
    }

    MessageBuilder& Op(int op) {
        writer_.WriteByte(op);
        return *this;
    }

    // Each call appends another kOpEof, so call this once, after the last op.
    QByteArray Finish() {
        writer_.WriteByte(quake3::kOpEof);
        return writer_.Bytes();
    }

private:
    quake3::BitWriter writer_;
};

inline QList<QByteArray> ServerInfoStrings(const QByteArray& serverInfo) {
    // Builds kMaxConfigstrings empty strings with only index 0 set, so GameState writes just that
    // one configstring.
    QList<QByteArray> strings(quake3::kMaxConfigstrings);
    strings[0] = serverInfo;
    return strings;
}

}  // namespace vek::demo::testing
