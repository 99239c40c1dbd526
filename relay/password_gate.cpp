/*
 * Tracks the sender port's password attempts from connection to verdict. Adopt adds a candidate
 * with its deadline, Take gathers its bytes until the password length is reached and then queues
 * it, and NextCheck hands queued candidates out one at a time, no sooner than the check spacing
 * allows. TakeTimedOut and TakeDepartedTimeOuts report attempts whose time ran out, and NextDue
 * gives the earliest of all these times, so one timer can drive them. Settle and Clear differ only
 * in whether the departed time-outs are kept.
 */
#include "relay/password_gate.h"

#include <algorithm>

#include "common/tick_count.h"

namespace vek {

bool PasswordGate::HasRoomFor(const QString& address) const {
    // Both limits are checked together. With two candidates already from this address, a third
    // from it is refused while another address still gets in; with eight in all, every address is
    // refused.
    const auto fromAddress =
        std::count_if(candidates_.begin(), candidates_.end(),
                      [&](const SenderCandidate& c) { return c.Address == address; });
    return candidates_.size() < size_t(kMaxAuthorising) && fromAddress < kMaxAuthorisingPerAddress;
}

// Checks no limit itself: callers ask HasRoomFor first.
void PasswordGate::Adopt(ConnectionId connection, const QString& address, uint32_t deadline) {
    SenderCandidate candidate;
    candidate.Client = connection;
    candidate.Address = address;
    candidate.Deadline = deadline;
    candidates_.push_back(candidate);
}

// The pointer points into candidates_, so any Adopt, Remove or erase can invalidate it.
SenderCandidate* PasswordGate::Find(ConnectionId connection) {
    for (SenderCandidate& candidate : candidates_) {
        if (candidate.Client == connection) return &candidate;
    }
    return nullptr;
}

void PasswordGate::Remove(ConnectionId connection) {
    candidates_.erase(
        std::remove_if(candidates_.begin(), candidates_.end(),
                       [connection](const SenderCandidate& c) { return c.Client == connection; }),
        candidates_.end());
    // A completed candidate also waits in the check queue; dropping its id here keeps NextDue from
    // waking for a check that no longer exists.
    checkQueue_.erase(std::remove(checkQueue_.begin(), checkQueue_.end(), connection),
                      checkQueue_.end());
}

bool PasswordGate::Depart(ConnectionId connection) {
    const SenderCandidate* candidate = Find(connection);
    if (candidate == nullptr) return false;
    // Its time-out still ends in "AUTH TIMEOUT", though nothing is sent.
    if (!candidate->Complete && departedTimeOuts_.size() < kMaxDepartedTimeOuts) {
        // When kMaxDepartedTimeOuts already wait, this one is never counted. The deque keeps
        // departure order, and only its front is looked at later.
        departedTimeOuts_.push_back(candidate->Deadline);
    }
    Remove(connection);
    return true;
}

PasswordGate::Intake PasswordGate::Take(ConnectionId connection, const QByteArray& bytes,
                                        int passwordLength) {
    SenderCandidate* candidate = Find(connection);
    if (candidate == nullptr) return Intake::NotCandidate;
    if (candidate->Complete) return Intake::Taken;
    candidate->PasswordBuffer.append(bytes);
    // If the last chunk overshoots, it still goes in whole. With passwordLength 16, chunks of 10
    // and 10 give Taken and then Completed, with 20 bytes buffered.
    if (candidate->PasswordBuffer.size() < passwordLength) return Intake::Taken;
    candidate->Complete = true;
    checkQueue_.push_back(connection);
    return Intake::Completed;
}

SenderCandidate* PasswordGate::NextCheck(uint32_t now) {
    while (!checkQueue_.empty()) {
        // The spacing applies only after the first check. With a spacing of 500 and a check at
        // 1000, a call at 1200 returns null and leaves the queue as it is; a call at 1500 goes on.
        if (checkSpacingMs_ > 0 && checkMade_ && !TickReached(now, nextCheckAt_)) return nullptr;
        const ConnectionId connection = checkQueue_.front();
        checkQueue_.pop_front();
        SenderCandidate* candidate = Find(connection);
        // An id whose candidate is gone is skipped without using up the spacing.
        if (candidate == nullptr) continue;
        checkMade_ = true;
        // Counted from this call's now, so a late call does not allow a burst of checks.
        nextCheckAt_ = now + checkSpacingMs_;
        ++checks_;
        return candidate;
    }
    return nullptr;
}

std::vector<ConnectionId> PasswordGate::TakeTimedOut(uint32_t now) {
    // One completed in time waits for its check however long that takes.
    std::vector<ConnectionId> timedOut;
    // i advances only when nothing is erased, because erasing moves the next candidate into slot
    // i.
    for (size_t i = 0; i < candidates_.size();) {
        const SenderCandidate& candidate = candidates_[i];
        if (candidate.Complete || !TickReached(now, candidate.Deadline)) {
            ++i;
            continue;
        }
        timedOut.push_back(candidate.Client);
        candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return timedOut;
}

int PasswordGate::TakeDepartedTimeOuts(uint32_t now) {
    int due = 0;
    while (!departedTimeOuts_.empty() && TickReached(now, departedTimeOuts_.front())) {
        departedTimeOuts_.pop_front();
        ++due;
    }
    return due;
}

// Complete candidates no longer have a time-out, so their deadlines are left out. The departed
// time-outs count only by their front, as TakeDepartedTimeOuts pops them.
std::optional<uint32_t> PasswordGate::NextDue() const {
    std::optional<uint32_t> next;
    auto consider = [&](uint32_t at) {
        if (!next || TickBefore(at, *next)) next = at;
    };
    for (const SenderCandidate& candidate : candidates_) {
        if (!candidate.Complete) consider(candidate.Deadline);
    }
    if (!departedTimeOuts_.empty()) consider(departedTimeOuts_.front());
    if (!checkQueue_.empty()) consider(nextCheckAt_);
    return next;
}

// The check spacing state and the Checks counter remain, so a new candidate's first check still
// waits out the spacing.
void PasswordGate::Settle() {
    candidates_.clear();
    checkQueue_.clear();
}

// Leaves the spacing state and the counter as they are.
void PasswordGate::Clear() {
    candidates_.clear();
    checkQueue_.clear();
    departedTimeOuts_.clear();
}

}  // namespace vek
