#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "common/game_choice.h"
#include "viewer/viewer_settings.h"

namespace vek {

// Everything the viewer engine asks of the world. The Qt adapter implements
// it with a TCP client socket (or the HTTP follower), the writer timer, the
// demo file, the file system, the process starter and the settings store;
// the window and the headless runner show what it reports. Tests use a fake.
class ViewerIo {
public:
    virtual ~ViewerIo() = default;

    // --- The connection ----------------------------------------------------

    // True while the connection to the relay is established.
    virtual bool IsConnected() const = 0;
    // Starts connecting to host:port and returns at once. Throws
    // vek::IoError when the attempt cannot start (no address, or an
    // attempt already under way). The attempt then ends in exactly one of the
    // engine's OnAddressNotFound (an address that does not resolve, reported
    // through ShowError) or OnClosed; OnConnected comes first when the relay
    // accepted it.
    virtual void Connect(const QString& host, uint16_t port) = 0;
    // Queues bytes on the connection.
    virtual void Send(const QByteArray& bytes) = 0;
    // Closes the connection; the adapter runs the engine's OnClosed (at once
    // or later, but once).
    virtual void Close() = 0;

    // The writer timer (WriteStreamToFile): started (or started again), it
    // fires once intervalMs from now and on every intervalMs after; stopped,
    // it fires no more.
    virtual void StartWriterTimer(int intervalMs) = 0;
    virtual void StopWriterTimer() = 0;
    // Milliseconds on a steady clock, as an unsigned 32-bit count that wraps.
    virtual uint32_t TickCount() const = 0;

    // --- What the window shows ----------------------------------------------

    // The status panel's text was set.
    virtual void StatusChanged(const QString& text) = 0;
    // The progress bar's position or maximum was set.
    virtual void ProgressChanged(int position, int maximum) = 0;
    // The standard error box (the full stop is added by the box).
    virtual void ShowError(const QString& text) = 0;
    // The clean-up of an ended connection has run (when draining, after the
    // last received packet was written).
    virtual void ConnectionFinished() {}

    // --- Files, folders, programs, settings ------------------------------

    // The demo file: created empty (an existing one truncated) and opened for
    // appending, shared with the game that reads it. Throws vek::IoError
    // ("Cannot create file X" / "Cannot open file X").
    virtual void OpenDemoFile(const QString& path) = 0;
    // Appends to the open demo file, at once (the game reads along).
    virtual void AppendToDemoFile(const QByteArray& bytes) = 0;
    virtual void CloseDemoFile() = 0;
    // True when path is an existing folder.
    virtual bool IsFolder(const QString& path) const = 0;
    // Creates folder with every missing parent; false when it cannot.
    virtual bool MakeFolders(const QString& folder) = 0;
    // The existing file path names, as an absolute path; empty when there is
    // no such file.
    virtual QString ExistingFile(const QString& path) const = 0;
    // The game of a letter for these settings and this run's --game /
    // --game-program: its folders and its program, looked for in the game
    // folder and on PATH.
    virtual ResolvedGame FindGame(char letter, const GameSettings& settings) const = 0;
    // Starts a program without waiting for it. With an empty watchedDemo
    // nothing is reported back. Otherwise the adapter watches it: when it
    // ends it calls the engine's OnGameEnded with gameId, telling whether the
    // program had read watchedDemo to its end shortly before it ended (a game
    // told to quit where its demo runs out does so). False when the program
    // could not be started.
    virtual bool StartProgram(const QString& program, const QStringList& arguments,
                              const QString& workingFolder, const QString& watchedDemo,
                              uint64_t gameId) = 0;
    // Ends a game started with this gameId and watched, without reporting
    // its end (the game is started again on another point of the match).
    virtual void EndProgram(uint64_t gameId) = 0;
    // Writes the settings to the settings store.
    virtual void StoreSettings(const ViewerSettings& settings) = 0;
};

}  // namespace vek
