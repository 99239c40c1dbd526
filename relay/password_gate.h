#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "stream_core/socketlist.h"

namespace vek {

// A sender-port connection trying the password.
struct SenderCandidate {
    ConnectionId Client = 0;
    QString Address;
    QByteArray PasswordBuffer;
    uint32_t Deadline = 0;  // tick count at which its time-out ends
    bool Complete = false;  // the password is complete and waits for its check
};

// The sender port's door: the connections trying the password, their
// time-outs (also of those that left before theirs), and the checks of the
// completed passwords, spaced so that a peer cannot keep the relay busy with
// them. It decides what is due; the engine says and sends the verdicts.
class PasswordGate {
public:
    // Connections authorising at once, in all and from one source address: a
    // peer that holds some of them (by reconnecting in a loop, say) cannot
    // keep the camera out.
    static constexpr int kMaxAuthorising = 8;
    static constexpr int kMaxAuthorisingPerAddress = 2;
    // Departed connections whose time-out is still to be logged.
    static constexpr size_t kMaxDepartedTimeOuts = 64;

    // What bytes from a sender-port connection did.
    enum class Intake {
        NotCandidate,  // the connection is not trying the password
        Taken,         // added to its password, or ignored while it waits its check
        Completed,     // they completed its password: it waits for its check
    };

    // The connections authorising, in the order they were adopted.
    const std::vector<SenderCandidate>& Candidates() const { return candidates_; }
    // Room for one more connection from address.
    bool HasRoomFor(const QString& address) const;
    void Adopt(ConnectionId connection, const QString& address, uint32_t deadline);
    SenderCandidate* Find(ConnectionId connection);
    // The candidate and its waiting check go.
    void Remove(ConnectionId connection);
    // A candidate left: the time-out of an incomplete password is still
    // logged when due. False when the connection was no candidate.
    bool Depart(ConnectionId connection);
    // Bytes of a connection's password, complete at passwordLength bytes.
    // Bytes after that are ignored: the verdict is on the password as it was
    // completed.
    Intake Take(ConnectionId connection, const QByteArray& bytes, int passwordLength);
    // The candidate whose check is to be made now, in the order the passwords
    // were completed (the check counted); null when none waits or the
    // spacing since the last check is not over.
    SenderCandidate* NextCheck(uint32_t now);
    // The candidates whose password is still incomplete when their time is
    // up, removed, in order.
    std::vector<ConnectionId> TakeTimedOut(uint32_t now);
    // How many time-outs of departed candidates fell due (each is logged).
    int TakeDepartedTimeOuts(uint32_t now);
    // When the authentication timer is to fire next: the next time-out due,
    // or the next check when one waits its turn; none: nothing to wait for.
    std::optional<uint32_t> NextDue() const;
    // A sender was accepted: the candidates and their checks go (departed
    // time-outs are still logged).
    void Settle();
    // Start-up: nothing at all.
    void Clear();

    // The least time between two checks (each takes a salted digest, which
    // is slow on purpose); 0: no limit.
    void SetCheckSpacingMs(uint32_t ms) { checkSpacingMs_ = ms; }
    uint32_t CheckSpacingMs() const { return checkSpacingMs_; }
    // Checks made since start.
    uint64_t Checks() const { return checks_; }

private:
    std::vector<SenderCandidate> candidates_;
    // Completed passwords waiting for their check, in order.
    std::deque<ConnectionId> checkQueue_;
    // Time-outs of candidates that disconnected before them.
    std::deque<uint32_t> departedTimeOuts_;
    uint32_t checkSpacingMs_ = 0;
    // When the next check may be made (once one has been made).
    uint32_t nextCheckAt_ = 0;
    bool checkMade_ = false;
    uint64_t checks_ = 0;
};

}  // namespace vek
