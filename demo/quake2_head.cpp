#include "demo/quake2_head.h"

#include <algorithm>
#include <string>
#include <vector>

#include "demo/demo_error.h"
#include "demo/little_endian.h"
#include "demo/quake2_message.h"
#include "demo/quake2_states.h"

namespace vek::demo::quake2 {
namespace {

// Gathers ops into demo records of at most kHeadMessageLimit bytes.
class HeadWriter {
public:
    // Adds an op to the current message, starting a new one when it would
    // not fit.
    void Add(const MessageWriter& op, const char* what) {
        if (op.Size() > kHeadMessageLimit) TooLong(op.Size(), what);
        if (message_.Size() + op.Size() > kHeadMessageLimit) Flush();
        message_.Data(op.Bytes());
    }
    // Writes one message of its own.
    void AddMessage(const MessageWriter& message, const char* what) {
        if (message.Size() > kHeadMessageLimit) TooLong(message.Size(), what);
        Flush();
        message_.Data(message.Bytes());
        Flush();
    }
    void Flush() {
        if (message_.Size() == 0) return;
        AppendLittle32(records_, int32_t(message_.Size()));
        records_ += message_.Bytes();
        message_.Clear();
    }
    QByteArray Records() {
        Flush();
        return records_;
    }

private:
    [[noreturn]] static void TooLong(qsizetype size, const char* what) {
        throw DemoError(std::string("no head at this point: ") + what + " needs " +
                        std::to_string(size) + " bytes, a head message holds at most " +
                        std::to_string(kHeadMessageLimit));
    }

    MessageWriter message_;
    QByteArray records_;
};

void AddOpening(HeadWriter& head, const DemoState& state) {
    const ServerData& data = state.ServerData;
    MessageWriter op;
    op.Byte(kOpServerData);
    op.Long(kProtocol);
    op.Long(data.ServerCount);
    op.Byte(1);  // attract loop: a demo, as the recorder marks it
    op.String(data.GameDir);
    op.Short(data.PlayerNum);
    op.String(data.LevelName);
    head.Add(op, "the server data");

    // Slot by slot in increasing order: a string that runs on into the next
    // kept is rebuilt as the next kept' ops overwrite its tail.
    for (int i = 0; i < kMaxConfigstrings; ++i) {
        const QByteArray& slot = state.Configstrings[i];
        if (slot.isEmpty()) continue;
        op.Clear();
        op.Byte(kOpConfigstring);
        op.Short(i);
        op.String(slot);
        head.Add(op, "a configstring");
    }

    const EntityState nullState;
    for (int i = 0; i < kMaxEntities; ++i) {
        const EntityState& baseline = state.Baselines[i];
        EntityState unsent;
        unsent.Number = i;
        if (baseline == unsent) continue;
        op.Clear();
        op.Byte(kOpSpawnBaseline);
        WriteDeltaEntity(op, nullState, baseline, true);
        head.Add(op, "a baseline");
    }

    if (!state.Layout.isEmpty()) {
        op.Clear();
        op.Byte(kOpLayout);
        op.String(state.Layout);
        head.Add(op, "the layout");
    }
    if (std::any_of(state.Inventory.begin(), state.Inventory.end(),
                    [](int16_t n) { return n != 0; })) {
        op.Clear();
        op.Byte(kOpInventory);
        for (const int16_t count : state.Inventory) op.Short(count);
        head.Add(op, "the inventory");
    }

    op.Clear();
    op.Byte(kOpStuffText);
    op.String("precache\n");
    head.Add(op, "precache");
    head.Flush();
}

void AddFrames(HeadWriter& head, const DemoState& state) {
    std::vector<const FrameSlot*> kept;
    for (const FrameSlot& slot : state.Frames) {
        if (slot.Frame) kept.push_back(&slot);
    }
    std::sort(kept.begin(), kept.end(),
              [](const FrameSlot* a, const FrameSlot* b) { return a->ReadOrder < b->ReadOrder; });
    const Frame* previous = nullptr;
    for (const FrameSlot* slot : kept) {
        // A base numbered 0 or less would read as "no delta".
        const Frame* base = previous && previous->ServerFrame > 0 ? previous : nullptr;
        MessageWriter message;
        WriteFrame(message, *slot->Frame, base, state.Baselines);
        head.AddMessage(message, "a frame");
        previous = slot->Frame.get();
    }
}

}  // namespace

QByteArray BuildEntryHead(const DemoState& state) {
    if (!state.CanEnter()) throw DemoError("no head: the demo's opening is not complete");
    HeadWriter head;
    AddOpening(head, state);
    AddFrames(head, state);
    return head.Records();
}

}  // namespace vek::demo::quake2
