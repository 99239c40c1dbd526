#pragma once

#include <functional>

namespace vek {

// Runs read, work on a demo's bytes as a peer sent them (inflating a frame's
// body, reading the demo, writing a head, building a frame from the result),
// and tells whether it could be done: false when the bytes are not a demo
// the relay can read (zlib refuses them, the demo reader does, or a frame's
// field is out of range: each a vek::DataError). The one place the relay
// catches the errors of the libraries below it; any other error goes on to
// the caller.
bool TryReadDemo(const std::function<void()>& read);

}  // namespace vek
