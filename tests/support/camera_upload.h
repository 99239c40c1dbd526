#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

#include "stream_core/frame.h"
#include "stream_core/zpacket.h"
#include "tests/support/wait.h"

namespace vek_test {

// Uploads a demo file to a relay's sender port as the camera does: the
// password, then the file in pieces, each a compressed frame that the relay
// answers with "ACK". False when the relay does not answer so.
inline bool UploadDemoAsCamera(quint16 senderPort, const QByteArray& demo, char game = '3',
                               qsizetype piece = 32000, const QByteArray& password = "halvik") {
    QTcpSocket camera;
    camera.connectToHost(QHostAddress::LocalHost, senderPort);
    QByteArray replies;
    QObject::connect(&camera, &QTcpSocket::readyRead, [&] { replies += camera.readAll(); });
    if (!WaitFor([&] { return camera.state() == QAbstractSocket::ConnectedState; })) return false;
    camera.write(password);
    if (!WaitFor([&] { return replies == QByteArray("OK") + game; })) return false;
    for (qsizetype at = 0, n = 0; at < demo.size(); at += piece, ++n) {
        replies.clear();
        camera.write(vek::BuildFrame(game, int(n), vek::CompressPiece(demo.mid(at, piece))));
        if (!WaitFor([&] { return replies == "ACK"; })) return false;
    }
    camera.disconnectFromHost();
    return true;
}

}  // namespace vek_test
