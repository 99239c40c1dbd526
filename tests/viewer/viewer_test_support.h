#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <vector>

#include "common/paths.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"
#include "tests/support/qt_application.h"
#include "tests/support/wait.h"

namespace viewer_test {

using vek_test::WaitFor;

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

// A real demo recording from tests/fixtures/demos.
inline QByteArray SharedDemo(const QString& name) {
    return ReadFile(QDir(qEnvironmentVariable("VEK_DEMOS")).filePath(name));
}

// The demo cut into count pieces of about equal size.
inline std::vector<QByteArray> Pieces(const QByteArray& demo, int count) {
    std::vector<QByteArray> pieces;
    const qsizetype size = (demo.size() + count - 1) / count;
    for (qsizetype offset = 0; offset < demo.size(); offset += size) {
        pieces.push_back(demo.mid(offset, size));
    }
    return pieces;
}

// A stand-in for the game: a script named like the game program in folder
// that appends its working folder and arguments to <folder>/started.txt,
// one per line, each start closed by a line "--".
inline bool MakeStandInGame(const QString& folder, const QString& program) {
    QDir().mkpath(folder);
    const QString record = QDir(folder).filePath("started.txt");
    QFile script(vek::JoinPath({vek::WithTrailingSeparator(folder), program}));
    if (!script.open(QIODevice::WriteOnly)) return false;
    script.write(
        "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --; } >> '" +
        record.toUtf8() + "'\n");
    script.close();
    return script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ExeOwner);
}

// The starts the stand-in recorded: each is the working folder followed by
// the arguments.
inline std::vector<QStringList> RecordedStarts(const QString& folder) {
    std::vector<QStringList> starts;
    QStringList current;
    const QString text = QString::fromUtf8(ReadFile(QDir(folder).filePath("started.txt")));
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        if (line == "--") {
            starts.push_back(current);
            current.clear();
        } else {
            current << line;
        }
    }
    return starts;
}

// A relay played by the test: accepts one viewer, sends the game letter and
// then each frame only after the viewer's "K" for the previous one.
class ScriptedRelay {
public:
    ScriptedRelay() { server_.listen(QHostAddress::LocalHost, 0); }

    quint16 Port() const { return server_.serverPort(); }
    bool WaitForViewer() {
        if (!WaitFor([&] { return server_.hasPendingConnections() || viewer_; })) return false;
        if (!viewer_) viewer_ = server_.nextPendingConnection();
        QObject::connect(viewer_, &QTcpSocket::readyRead, [this] { acks_ += viewer_->readAll(); });
        return true;
    }
    void Send(const QByteArray& bytes) {
        viewer_->write(bytes);
        viewer_->flush();
    }
    // Sends one frame and waits for its "K".
    bool SendFrame(char letter, int number, const QByteArray& piece) {
        const qsizetype before = acks_.size();
        Send(vek::BuildFrame(letter, number, vek::CompressPiece(piece)));
        return WaitFor([&] { return acks_.size() > before; });
    }
    // Closes the viewer's connection, as a relay that shuts down does.
    void CloseViewer() {
        viewer_->disconnectFromHost();
        if (viewer_->state() != QAbstractSocket::UnconnectedState)
            viewer_->waitForDisconnected(5000);
    }
    bool ViewerClosed() const {
        return viewer_ && viewer_->state() == QAbstractSocket::UnconnectedState;
    }
    const QByteArray& Acks() const { return acks_; }
    QTcpSocket* Viewer() const { return viewer_; }

private:
    QTcpServer server_;
    QTcpSocket* viewer_ = nullptr;
    QByteArray acks_;
};

}  // namespace viewer_test
