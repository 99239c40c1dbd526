/*
 * Builds the relay's accept reply and sorts the bytes a sender has gathered so far into accepted,
 * refused, still pending or unable to become a reply.
 */
#include "stream_core/replies.h"

namespace vek {

QByteArray AcceptReply(char gameLetter) {
    QByteArray reply = kAcceptWord;
    reply.append(gameLetter);
    return reply;
}

HandshakeReply ReadHandshakeReply(const QByteArray& replyBuffer, char& gameLetter) {
    // Only a length of exactly three counts as "OK" plus a letter, so a buffer like "OK3x" stays
    // Pending.
    if (replyBuffer.size() == kAcceptWord.size() + 1 && replyBuffer.startsWith(kAcceptWord)) {
        gameLetter = replyBuffer.at(2);
        return HandshakeReply::Accepted;
    }
    if (replyBuffer == kRefuseReply) return HandshakeReply::Refused;
    return HandshakeReply::Pending;
}

bool MayBecomeHandshakeReply(const QByteArray& replyBuffer) {
    // An empty buffer is a start of "BAD"; "O" and "OK3" pass the second test, while "OK3x" fails
    // it by length.
    if (kRefuseReply.startsWith(replyBuffer)) return true;
    return replyBuffer.size() <= kAcceptWord.size() + 1 &&
           kAcceptWord.startsWith(replyBuffer.left(kAcceptWord.size()));
}

}  // namespace vek
