#pragma once

#include <QByteArray>
#include <cstdint>

#include "demo/quake3_session.h"

namespace vek::demo::quake3 {

// The records that start a demo at a message boundary, for a session that
// has read every message before it, the last one stored with lastSequence.
// Throws DemoError when a message would not fit the game's limit.
QByteArray BuildEntryHead(const Session& session, int32_t lastSequence);

// One message as the game stores it in a demo: sequence, length, body.
QByteArray DemoRecord(int32_t sequence, const QByteArray& message);

// The messages of a head, each a whole message body.
QByteArray GameStateMessage(const Session& session);
QByteArray BaseSnapshotMessage(const Session& session, const Snapshot& snapshot);

}  // namespace vek::demo::quake3
