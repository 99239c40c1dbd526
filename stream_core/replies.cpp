#include "stream_core/replies.h"

namespace vek {

QByteArray AcceptReply(char gameLetter) {
    QByteArray reply("OK");
    reply.append(gameLetter);
    return reply;
}

HandshakeReply ReadHandshakeReply(const QByteArray& replyBuffer, char& gameLetter) {
    if (replyBuffer.size() == 3 && replyBuffer.startsWith("OK")) {
        gameLetter = replyBuffer.at(2);
        return HandshakeReply::Accepted;
    }
    if (replyBuffer == kRefuseReply) return HandshakeReply::Refused;
    return HandshakeReply::Pending;
}

}  // namespace vek
