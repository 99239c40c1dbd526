#pragma once

#include <QString>
#include <stdexcept>
#include <string>

// The engines' errors, one family. A handler of an engine (relay, camera,
// viewer) either completes or throws one of these; each engine's header
// says what a failure leaves behind. The adapters run every handler through
// their one guard (common/handler_guard.h), which turns an escaped error into
// the error box, a log line or a printed line.
namespace vek {

class EngineError : public std::runtime_error {
public:
    explicit EngineError(const QString& text) : std::runtime_error(text.toStdString()) {}
    explicit EngineError(const char* text) : std::runtime_error(text) {}
    explicit EngineError(const std::string& text) : std::runtime_error(text) {}
    // The text for the user: an error box, a status line or a log line.
    QString Text() const { return QString::fromUtf8(what()); }
};

// The world refused what an engine asked of it through its Io: a file or
// folder that cannot be made, opened or read, a connection that cannot be
// started. Thrown by the Io implementations and by the engines about them.
class IoError : public EngineError {
public:
    using EngineError::EngineError;
};

// What a peer sent breaks the protocol and cannot be read on: the engine
// drops that connection.
class PeerError : public EngineError {
public:
    using EngineError::EngineError;
};

// Bytes that cannot be read as what they must be, or a value that does not
// fit the form it must be written in: a body that is no complete zlib
// stream (vek::ZlibError), a demo record or message no game writes
// (vek::demo::DemoError), a packet number or body length a frame header
// cannot hold (vek::FrameError). Thrown by the libraries below the engines
// (stream_core, demo); each engine's header says what it does with them.
class DataError : public EngineError {
public:
    using EngineError::EngineError;
};

// An event the engine's state does not allow: a fault of the caller (the
// adapter or a test), never of a peer. The state stays as it was.
class StateError : public EngineError {
public:
    using EngineError::EngineError;
};

}  // namespace vek
