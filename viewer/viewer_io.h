#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace vek {

// Everything the viewer engine asks of the world. The Qt adapter implements
// it with a TCP client socket, a 1,000 ms timer and the process starter; the
// window and the headless runner show what it reports. Tests use a fake.
class ViewerIo {
public:
    virtual ~ViewerIo() = default;

    // True while the connection to the relay is established.
    virtual bool IsConnected() const = 0;
    // Starts connecting to host:port and returns at once. Throws
    // std::runtime_error when the attempt cannot start (no address, or an
    // attempt already under way). An address that turns out not to resolve
    // is reported through ShowError and ends the attempt without a closed
    // event; any other attempt that started ends with the engine's
    // DemoClientSessionClosed, called exactly once.
    virtual void Connect(const QString& host, uint16_t port) = 0;
    // Queues bytes on the connection.
    virtual void Send(const QByteArray& bytes) = 0;
    // Closes the connection; the adapter runs DemoClientSessionClosed (at
    // once or later, but once).
    virtual void Close() = 0;

    // Switches the 1,000 ms writer timer (WriteStreamToFile) on or off; on
    // restarts its interval.
    virtual void SetWriterTimer(bool enabled) = 0;

    // The status panel's text was set.
    virtual void StatusChanged(const QString& text) = 0;
    // The progress bar's position or maximum was set.
    virtual void ProgressChanged(int position, int maximum) = 0;
    // The standard error box (the full stop is added by the box).
    virtual void ShowError(const QString& text) = 0;
    // Starts a program without waiting for it; nothing is reported back.
    virtual void StartProgram(const QString& program, const QStringList& arguments,
                              const QString& workingFolder) = 0;

    // The clean-up of an ended connection has run (when draining, after the
    // last received packet was written).
    virtual void ConnectionFinished() {}
};

}  // namespace vek
