#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "demo/quake2_message.h"
#include "demo/quake2_protocol.h"
#include "demo/quake2_states.h"

// What a Quake II client holds while it plays a demo: the game state the
// demo's messages build up, message by message.
namespace vek::demo::quake2 {

struct ServerData {
    int32_t Protocol = 0;
    int32_t ServerCount = 0;
    uint8_t AttractLoop = 0;
    QByteArray GameDir;
    int16_t PlayerNum = 0;
    QByteArray LevelName;

    bool operator==(const ServerData&) const = default;
};

// A frame in the client's ring of the last kUpdateBackup frames, with where
// it stood in the order of reading (for the validity of later deltas).
struct FrameSlot {
    std::shared_ptr<const quake2::Frame> Frame;
    int64_t ParseEntitiesStart = 0;  // entities read before this frame's
    int64_t ReadOrder = 0;           // frames read before this one
};

// The game state at a message boundary. Copies share their parts (Qt's
// implicit sharing and shared frames), so keeping one per record is cheap.
struct DemoState {
    DemoState();

    bool ServerDataRead = false;
    quake2::ServerData ServerData;
    // The opening's "precache" command has come since the server data.
    bool PrecacheRead = false;
    // kMaxConfigstrings slots, each the slot's bytes up to its first zero
    // (64 bytes: the string runs on into the next slot).
    QList<QByteArray> Configstrings;
    // kMaxEntities baselines; one never sent is the null state with its number.
    QList<EntityState> Baselines;
    std::array<FrameSlot, kUpdateBackup> Frames;
    std::shared_ptr<const Frame> LatestFrame;  // the newest frame read
    int64_t ParseEntities = 0;
    int64_t FramesRead = 0;
    QByteArray Layout;
    QList<int16_t> Inventory;  // kMaxItems

    // A demo can be entered here: the opening is complete and a frame came.
    bool CanEnter() const { return ServerDataRead && PrecacheRead && LatestFrame != nullptr; }
};

// Reads a Quake II protocol 34 demo message by message as the client does,
// keeping the game state the messages build (see DemoState). Ops that only
// make sound or pictures are read to their end and leave no state.
class Session {
public:
    // What a message did that a demo follower notes, in message order.
    struct Event {
        bool ServerData = false;  // a new game state starts
        int32_t ServerTime = 0;   // else a frame: its server time (ms)
        bool Shown = false;       // and whether the client shows it
    };

    // A text the server printed on the client's console, with its level
    // (0 low, 1 medium: obituaries, 2 high, 3 chat).
    struct Print {
        uint8_t Level = 0;
        QByteArray Text;
    };

    // Reads one whole message. Throws DemoError when it breaks protocol 34
    // (the state is then partly updated and the reader of no further use).
    void ReadMessage(QByteArrayView message);

    const DemoState& State() const { return state_; }
    // What the last message did.
    const std::vector<Event>& Events() const { return events_; }
    // What the last message printed.
    const std::vector<Print>& Prints() const { return prints_; }

private:
    void ReadOp(MessageReader& in, uint8_t op);
    void ReadServerData(MessageReader& in);
    void ReadConfigstring(MessageReader& in);
    void ReadBaseline(MessageReader& in);
    void ReadFrame(MessageReader& in);
    void ReadStuffText(MessageReader& in);

    DemoState state_;
    std::vector<Event> events_;
    std::vector<Print> prints_;
};

// Skips one temp entity's payload after its type byte. Throws DemoError for
// a type the client does not know or a direction out of range.
void SkipTempEntity(MessageReader& in, uint8_t type);

// What differs between two states, or empty when they are the same game
// state: server data (the attract-loop flag aside), configstrings,
// baselines, layout, inventory, the opening flag and every kept frame's
// content (not how it arrived: its delta base and validity).
QString StateDifference(const DemoState& a, const DemoState& b);
// What differs between two frames, or empty. withArrival also compares the
// delta base and validity.
QString FrameDifference(const Frame& a, const Frame& b, bool withArrival);

}  // namespace vek::demo::quake2
