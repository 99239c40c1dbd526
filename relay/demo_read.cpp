#include "relay/demo_read.h"

#include <stdexcept>

#include "demo/demo_tracker.h"
#include "stream_core/zpacket.h"

namespace vek {

bool TryReadDemo(const std::function<void()>& read) {
    try {
        read();
        return true;
    } catch (const demo::DemoError&) {
    } catch (const ZlibError&) {
    } catch (const std::out_of_range&) {
    }
    return false;
}

}  // namespace vek
