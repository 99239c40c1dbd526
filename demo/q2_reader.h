#pragma once

#include <QByteArrayView>
#include <cstdint>
#include <vector>

#include "demo/q2_message.h"
#include "demo/q2_state.h"

namespace vek::demo::q2 {

// Reads a Quake II protocol 34 demo message by message as the client does,
// keeping the game state the messages build (see DemoState). Ops that only
// make sound or pictures are read to their end and leave no state.
class DemoReader {
public:
    // What a message did that a demo follower notes, in message order.
    struct Event {
        bool serverData = false;  // a new game state starts
        int32_t serverTime = 0;   // else a frame: its server time (ms)
        bool shown = false;       // and whether the client shows it
    };

    // A text the server printed on the client's console, with its level
    // (0 low, 1 medium: obituaries, 2 high, 3 chat).
    struct Print {
        uint8_t level = 0;
        QByteArray text;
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
    void ReadConfigString(MessageReader& in);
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

}  // namespace vek::demo::q2
