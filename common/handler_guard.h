#pragma once

#include <QString>
#include <functional>

// The adapters' one guard around the engines' handlers.
namespace vek {

// Runs one engine handler for an adapter (a socket, timer or window event).
// An error that escapes it (an EngineError, or an error of the libraries
// below an engine: zlib, the demo reader, memory) goes no further: report
// gets its text ("Unknown error" when it has none) and the event loop goes
// on with the next event. What the handler did before it failed stays done;
// each engine's header says what that leaves behind.
void GuardHandler(const std::function<void()>& handler,
                  const std::function<void(const QString& text)>& report);

}  // namespace vek
