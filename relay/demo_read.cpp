#include "relay/demo_read.h"

#include "common/engine_error.h"

namespace vek {

bool TryReadDemo(const std::function<void()>& read) {
    try {
        read();
        return true;
    } catch (const DataError&) {
        // zlib's (ZlibError), the demo reader's (demo::DemoError) and the
        // frame builder's (FrameError) refusals alike.
    }
    return false;
}

}  // namespace vek
