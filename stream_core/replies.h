#pragma once

#include <QByteArray>

// The short control words of the stream protocol. They travel with no
// terminator; receivers accumulate what arrives and compare it whole,
// exactly and case-sensitively.
namespace vek {

inline const QByteArray kRefuseReply = QByteArrayLiteral("BAD");
inline const QByteArray kAckReply = QByteArrayLiteral("ACK");
inline const QByteArray kViewerAck = QByteArrayLiteral("K");

// The relay's accept word; the reply is this followed by the game letter.
inline const QByteArray kAcceptWord = QByteArrayLiteral("OK");

// "OK" followed by the game letter.
QByteArray AcceptReply(char gameLetter);

enum class HandshakeReply {
    Pending,   // keep the bytes and wait for more
    Accepted,  // "OK" + letter: streaming may start
    Refused,   // "BAD"
};

// The sender's reading of its accumulated reply buffer while it waits for the
// relay's verdict: exactly three bytes starting "OK" accept (the third byte is
// the game letter, stored in gameLetter); exactly "BAD" refuses; anything else
// waits for more bytes.
HandshakeReply ReadHandshakeReply(const QByteArray& replyBuffer, char& gameLetter);

// True while the accumulated reply buffer may still become a handshake
// reply: a start of "BAD", or of "OK" followed by any letter.
bool MayBecomeHandshakeReply(const QByteArray& replyBuffer);

// The sender's acknowledgement test while streaming: the buffer equals "ACK".
inline bool IsAck(const QByteArray& replyBuffer) {
    return replyBuffer == kAckReply;
}

// The relay's test of one read from a viewer: exactly the single byte "K".
inline bool IsViewerAck(const QByteArray& read) {
    return read == kViewerAck;
}

}  // namespace vek
