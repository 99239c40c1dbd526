#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "camera/cam_io.h"
#include "camera/cam_settings.h"
#include "camera/upload_state.h"
#include "common/default_ports.h"
#include "common/engine_error.h"
#include "common/tick_interval.h"
#include "demo/demo_tracker.h"
#include "stream_core/game_letter.h"

// The camera's upload engine: connects to a relay, authenticates, and every
// tick (a second unless set shorter) sends what the game appended to its
// demo file as one frame (10-byte header, then one zlib stream as the body),
// never more than one frame before the relay's "ACK". It does no I/O of its own: the relay
// connection, the timer and the status line go through CamUploadIo, the recording and its folder
// through CamIo.
//
// A demo holds at most 1000 frames (000 to 999). The camera follows the
// recording with the reader of its game; past frame 999 it goes on in a new
// demo at the relay (a new connection and handshake at the next tick, numbers
// from 000) whose frame 000 is an entry head at a whole message some seconds
// back in what was sent, then the recording from there on: a spectator's
// viewer finds in it messages it already has and goes on without a seam. A
// recording the reader cannot follow stops at frame 999.
//
// Failures. Nothing the relay sends makes a handler throw: a reply the camera
// does not know is shown in the status line and the camera goes on waiting.
// The upload tick throws vek::IoError when the recording cannot be opened or
// read (for the program's error box); the connection and the timer go on,
// the recording stays closed (a failed open) or open at the position read so
// far (a failed read), and the next tick tries again. A connection that
// cannot be started (no address) leaves the attempt waiting for a reply that
// never comes, as a relay that does not answer would. An event the upload
// state does not allow throws vek::StateError (a fault of the caller) and
// changes nothing.
namespace vek {

// Why a relay connection ended; lets a driver (the headless program) decide
// whether to carry on.
enum class CamCloseReason {
    ByRelay,       // the relay (or the network) closed it
    Refused,       // the relay answered "BAD"; the camera closed it
    ByUser,        // Disconnect, or Connect while connected
    PacketLimit,   // the stream reached 1000 frames; the camera closed it
    NewRecording,  // the demo file shrank; the camera reconnects for a new demo
    Continuation,  // the demo reached 1000 frames; the camera reconnects to go on in a new demo
    NotFound,      // the relay's host name did not resolve; no connection was made
};

class CamUploadIo {
public:
    virtual ~CamUploadIo() = default;
    // Starts connecting to address:port without waiting: a numeric IPv4 or
    // IPv6 address at once, a host name once it is looked up (IPv4 and IPv6).
    // Throws vek::IoError when the connection cannot even be started (no
    // address). A name that does not resolve ends the attempt in the
    // engine's OnRelayNotFound.
    virtual void Connect(const QString& address, quint16 port) = 0;
    // True while a connection is being made or is made.
    virtual bool IsConnected() const = 0;
    // Queues bytes on the connection; all of them are sent, in order.
    virtual void Send(const QByteArray& bytes) = 0;
    // Closes the connection after the queued bytes went out. The engine runs
    // its own disconnect handling, so this close is not reported back.
    virtual void Close() = 0;
    // The upload timer (DemoStreamTimer): started, it fires every intervalMs
    // (a running timer goes on as it is); stopped, it fires no more.
    virtual void StartUploadTimer(int intervalMs) = 0;
    virtual void StopUploadTimer() = 0;
    // The status line was set (also when set to the text it already had).
    virtual void StatusChanged(const QString& text) = 0;
    // The connection ended; called at the end of the disconnect handling.
    virtual void ConnectionEnded(CamCloseReason reason) { (void)reason; }
};

class CamUploader {
public:
    // settings: the camera's settings at start; tickMs: the upload tick in
    // milliseconds, 20 to 1000 (kept in range).
    CamUploader(CamUploadIo& io, CamIo& files, const CamSettings& settings,
                int tickMs = kDefaultTickMs);
    ~CamUploader();
    CamUploader(const CamUploader&) = delete;
    CamUploader& operator=(const CamUploader&) = delete;

    // The time between two upload ticks.
    int TickMs() const { return tickMs_; }

    // The settings changed (the Setup page, or the start sequence taking the
    // stored ones): the next tick reads with their packet size, the next
    // accepted connection finds the recording with their game folders.
    void OnSettingsChanged(const CamSettings& settings) { settings_ = settings; }
    const CamSettings& Settings() const { return settings_; }

    // Makes the reader that follows each recording (by default the reader of
    // the relay's game).
    using TrackerFactory = std::function<std::unique_ptr<demo::DemoTracker>(char letter)>;
    void SetTrackerFactory(TrackerFactory factory) { trackerFactory_ = std::move(factory); }

    // The relay's sender port used by the next connect.
    void SetRelayPort(quint16 port) { relayPort_ = port; }
    quint16 RelayPort() const { return relayPort_; }

    // Connect: closes a connection first, deletes the recordings left from
    // it and connects to relayIP; password is sent once connected.
    void Connect(const QString& relayIP, const QByteArray& password);
    // Disconnect: closes the connection, if there is one.
    void Disconnect();
    // The socket's events: connected, bytes arrived, closed (not reported
    // for a close the engine made itself).
    void OnConnected();
    void OnRelayBytes(const QByteArray& bytes);
    void OnClosed();
    // The relay's host name did not resolve: the attempt ends, no connection
    // having been made, and the status line says so.
    void OnRelayNotFound();
    // The upload tick (DemoStreamTimer): reads, compresses and sends the
    // next piece of the recording.
    void OnUploadTick();
    // Derives DemoPath, the recordings to wait for and WaitingText from
    // GameLetter and the chosen game, and creates the demo folder.
    void DeriveGamePaths();

    // State.
    CamUploadState UploadState() const { return uploadState_; }
    const QByteArray& ReplyText() const { return replyText_; }
    vek::GameLetter GameLetter() const { return gameLetter_; }
    // The recording streamed: until one is found, the path of the game's
    // usual recording; then the one opened.
    const QString& DemoPath() const { return demoPath_; }
    // Every recording the chosen game may write: "streamrecord" + each
    // extension it records, in its demos folder.
    const QStringList& Recordings() const { return recordings_; }
    const QString& WaitingText() const { return waitingText_; }
    bool DemoFileOpen() const { return demoFileOpen_; }
    bool CanSend() const { return canSend_; }
    int32_t PacketNumber() const { return packetNumber_; }
    int32_t RawTotal() const { return rawTotal_; }
    int32_t CompressedTotal() const { return compressedTotal_; }
    const QString& StatusText() const { return statusText_; }
    // The demos the current recording has been streamed in so far (0 before
    // its first frame), and the recording's offset at which the newest one
    // was entered (0 for the first).
    int DemosOfRecording() const { return continuation_.Demos(); }
    int64_t ContinuedFrom() const { return continuation_.ContinuedFrom(); }

    // Cap: the most demo bytes read in a second, BytesPerSecond x 1.5,
    // halves rounded to the even neighbour (3000 -> 4500, 3 -> 4, 5 -> 8).
    static int64_t UploadCap(int bytesPerSecond);
    // The most demo bytes one tick of tickMs reads, so that the bytes read
    // in a second stay within Cap: Cap itself for a tick of a second, else
    // BytesPerSecond x 1.5 x tickMs / 1000 rounded up (never 0 for a
    // positive BytesPerSecond).
    static int64_t TickCap(int bytesPerSecond, int tickMs);

    // The status texts.
    static QString CompressedText(int32_t rawTotal, int32_t compressedTotal);
    // The status once the recording has grown faster than Cap bytes a second
    // for kFallingBehindMs in a row; behind: the bytes not yet read.
    static QString FallingBehindText(int32_t rawTotal, int32_t compressedTotal, int64_t behind);
    static constexpr int kFallingBehindMs = 10000;
    static QString PacketLimitText();
    static QString NewRecordingText();
    static QString ContinuationText();
    // How long the camera keeps trying to connect for the next demo when the
    // relay closes those connections before it answers.
    static constexpr int kContinuationTryMs = 10000;
    // The next demo's frame 000 repeats what the frames of this many
    // milliseconds of ticks carried (and at least the last whole message):
    // a viewer whose relay delivered the old demo up to that far behind the
    // camera still finds in it what it already has. Measured at a tick of 50
    // ms, viewers were 37 frames (1.9 s) behind at frame 999.
    static constexpr int kContinuationOverlapMs = 10000;
    static QString RelayNotFoundText(const QString& name);

private:
    // Applies event to UploadState; an event the state does not allow is a
    // fault of the caller and throws vek::StateError.
    void Move(CamUploadEvent event);
    // newRecording: the recording was found already; continuation: it stays
    // open and the totals go on.
    void StartConnecting(bool newRecording, bool continuation = false);
    // Adds received bytes to the reply buffer, which stays small: a reply
    // that can no longer be one the camera knows is shown in the status line.
    void TakeReplyBytes(const QByteArray& bytes);
    void CloseConnection(CamCloseReason reason);
    void DisconnectHandling(CamCloseReason reason);
    void CloseDemoFile();
    // Opens the newest recording from its start (the counts and the growth
    // measure start again); false when there is none yet. Throws
    // vek::IoError when it cannot be opened.
    bool OpenNewestRecording();
    // Frames whose data the next demo repeats: kContinuationOverlapMs of ticks.
    static size_t OverlapFrames(int tickMs);
    // Closes the connection and reconnects for the next demo of the
    // recording, which begins with first.
    void StartContinuation(const QByteArray& first);
    void StopAtPacketLimit();
    // Sends body as the next frame (counted, and dropped when not connected).
    void SendBody(const QByteArray& body);
    void SetStatus(const QString& text);
    void DeleteRecordings();
    // The newest recording that exists, or empty.
    QString NewestRecording() const;
    // Measures the recording's growth over spans of at least a second (whole
    // ticks) and counts the time in a row it grew faster than Cap a second.
    void NoteGrowth();
    bool FallingBehind() const { return fastMs_ >= kFallingBehindMs; }

    CamUploadIo& io_;
    CamIo& files_;
    CamSettings settings_;
    const int tickMs_;
    quint16 relayPort_ = kDefaultSenderPort;

    CamUploadState uploadState_ = CamUploadState::Idle;
    QByteArray replyText_;
    bool unexpectedReplyShown_ = false;
    vek::GameLetter gameLetter_;
    QString demoPath_;
    QStringList recordings_;
    QString waitingText_;
    bool demoFileOpen_ = false;
    int64_t readPosition_ = 0;
    // The recording's size when the current span began, the ticks in that
    // span so far, and how long in a row (in whole spans) it grew faster than
    // Cap a second.
    int64_t spanStartSize_ = 0;
    int spanMs_ = 0;
    int fastMs_ = 0;
    bool canSend_ = false;
    int32_t packetNumber_ = 0;

    TrackerFactory trackerFactory_ = &demo::DemoTracker::ForGame;
    // The open recording's next demo past frame 999.
    RecordingContinuation continuation_;
    int32_t rawTotal_ = 0;
    int32_t compressedTotal_ = 0;
    QString statusText_;

    // What was typed at Connect, kept for the reconnect of a new recording.
    QString relayIP_;
    QByteArray password_;
    // The connection was made for a recording already being written: the
    // acceptance must not delete the demo file.
    bool keepDemoOnAccept_ = false;
    // Guards against the socket layer reporting a close made by the engine.
    bool closing_ = false;
};

}  // namespace vek
