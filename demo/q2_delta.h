#pragma once

#include <QList>
#include <cstdint>
#include <vector>

#include "demo/q2_message.h"
#include "demo/q2_state.h"

// Delta encodings of Quake II protocol 34: entities (from a baseline or the
// same entity in an earlier frame), the player state and a frame's entity
// list. Reading follows the client exactly; writing picks the bits and
// widths that make the client's reading give back exactly the state given.
namespace vek::demo::q2 {

// An entity's header: its delta bits and number.
struct EntityHeader {
    uint32_t bits = 0;
    int32_t number = 0;
};
EntityHeader ReadEntityHeader(MessageReader& in);

// The entity `from` becomes under a delta: every field as in `from` but
// those the bits name; the old origin is `from`'s origin unless sent, and
// the event is cleared unless sent.
EntityState ReadEntityDelta(MessageReader& in, const EntityState& from, const EntityHeader& header);
// Writes the delta that turns `from` into `to`. With nothing to send it
// writes nothing, unless force (an entity that must be named).
void WriteEntityDelta(MessageWriter& out, const EntityState& from, const EntityState& to,
                      bool force);
// What an entity of the base frame becomes when a frame does not name it.
EntityState Unchanged(const EntityState& from);

PlayerState ReadPlayerState(MessageReader& in, const PlayerState& from);
void WritePlayerState(MessageWriter& out, const PlayerState& from, const PlayerState& to);

// A frame's entity list after svc_packetentities, up to its terminating
// entity 0: each named entity delta'd from the base frame's (when it has
// one) or its baseline, removals dropped, the base's other entities kept.
// base is null for a frame that is not delta'd. Throws DemoError on an entity
// number out of range or out of order.
std::vector<EntityState> ReadPacketEntities(MessageReader& in, const Frame* base,
                                            const QList<EntityState>& baselines);

// Writes a whole svc_frame op for frame, delta'd from base (null: from
// nothing, delta frame -1) with the given baselines.
void WriteFrame(MessageWriter& out, const Frame& frame, const Frame* base,
                const QList<EntityState>& baselines);

}  // namespace vek::demo::q2
