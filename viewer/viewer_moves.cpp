// The viewer engine moving the spectator's game along the match: a demo file
// made anew from the viewer's own data at the chosen moment, and the game
// started again on it.
#include <algorithm>

#include "common/tick_count.h"
#include "viewer/viewer_engine.h"

namespace vek {
namespace {

// "m:ss" of a count of milliseconds.
QString Clock(int64_t ms) {
    const int64_t seconds = std::max<int64_t>(0, ms) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

void ViewerEngine::FollowOnTimeLine(int32_t index, const QByteArray& written) {
    if (!timeLine_) return;
    // The time line follows the file's stream: across a new demo that goes
    // on from the file too, whose first packet is written from what the
    // file lacked.
    timeLinePieces_.push_back(
        TimeLinePiece{packets_.Items(index).Data, index == 0 ? skipOfFirstPacket_ : 0});
    timeLine_->Feed(static_cast<int32_t>(timeLinePieces_.size() - 1), written);
}

QByteArray ViewerEngine::StreamFrom(int64_t offset) const {
    if (!timeLine_ || offset < 0) return QByteArray();
    const auto count = static_cast<int32_t>(
        std::min<size_t>(timeLinePieces_.size(), static_cast<size_t>(timeLine_->PacketCount())));
    // The piece that holds the offset: the last starting at or before it.
    int32_t first = 0;
    while (first + 1 < count && timeLine_->PacketStart(first + 1) <= offset) ++first;
    QByteArray stream;
    try {
        for (int32_t index = first; index < count; ++index) {
            const TimeLinePiece& piece = timeLinePieces_[static_cast<size_t>(index)];
            QByteArray bytes = InflateBody(piece.Body, maxInflatedSize_);
            bytes.remove(0, static_cast<qsizetype>(std::min<int64_t>(piece.Skip, bytes.size())));
            stream += bytes;
        }
    } catch (const DataError&) {
        return QByteArray();
    }
    const int64_t skip = offset - std::max<int64_t>(0, timeLine_->PacketStart(first));
    if (skip < 0 || skip > stream.size()) return QByteArray();
    stream.remove(0, static_cast<qsizetype>(skip));
    return stream;
}

void ViewerEngine::RewriteFile(const QByteArray& file) {
    io_.CloseDemoFile();
    io_.OpenDemoFile(game_.DemoFilePath());
    file_.Begin(trackerFactory_(gameLetter_.Byte()));
    file_.Write(file);
}

void ViewerEngine::EndRunningGame() {
    if (playback_.Running()) io_.EndProgram(playback_.GameId());
    playback_.Again();
}

int ViewerEngine::StartHoldMs() const {
    return playback_.Moved() ? settings_.StartBufferMs
                             : std::max(settings_.StartBufferMs, settings_.BehindMs);
}

bool ViewerEngine::MoveTo(int64_t matchMs) {
    if (!DemoFileOpen() || writerFailed_ || !Readable() || !timeLine_ || !timeLine_->Readable() ||
        !timeLine_->FirstTime()) {
        return false;
    }
    const int64_t target = std::clamp<int64_t>(matchMs, 0, timeLine_->LengthMs());
    const QByteArray file = timeLine_->DemoFrom(timeLine_->ServerTime(target),
                                                [this](int64_t from) { return StreamFrom(from); });
    if (file.isEmpty()) return false;
    EndRunningGame();
    RewriteFile(file);
    playback_.SetMoved(true);
    if (ReadyToPlay()) {
        playback_.MarkStarted();
        StartPlayback();
    }
    return true;
}

bool ViewerEngine::ReplayLast() {
    const std::optional<int64_t> shown = ShownMatchTime();
    const int64_t from = shown ? *shown : (timeLine_ ? timeLine_->LengthMs() : 0);
    return MoveTo(from - kReplayMs);
}

bool ViewerEngine::PreviousFrag() {
    if (!timeLine_) return false;
    const int64_t shown = ShownMatchTime().value_or(timeLine_->LengthMs());
    const std::vector<FragMark>& frags = timeLine_->Frags();
    for (auto it = frags.rbegin(); it != frags.rend(); ++it) {
        // A frag just moved to counts as the one shown now.
        if (it->TimeMs - kFragLeadMs < shown - 1000) return MoveTo(it->TimeMs - kFragLeadMs);
    }
    return false;
}

bool ViewerEngine::NextFrag() {
    if (!timeLine_) return false;
    const int64_t shown = ShownMatchTime().value_or(timeLine_->LengthMs());
    for (const FragMark& frag : timeLine_->Frags()) {
        if (frag.TimeMs - kFragLeadMs > shown + 500) return MoveTo(frag.TimeMs - kFragLeadMs);
    }
    return false;
}

bool ViewerEngine::BackToLive() {
    if (!DemoFileOpen() || writerFailed_ || !Readable()) return false;
    if (settings_.BehindMs > 0 && timeLine_ && timeLine_->LengthMs() >= settings_.BehindMs) {
        const bool moved = MoveTo(timeLine_->LengthMs() - settings_.BehindMs);
        if (moved) {
            playback_.SetMoved(false);
            ShowLiveStatus();
        }
        return moved;
    }
    if (!file_.Tracker()->HasEntry()) return false;
    EndRunningGame();
    playback_.SetMoved(false);
    if (!RestartAtNewestEntry()) return false;
    SetStatus(game_.WaitingText());
    return true;
}

std::optional<int64_t> ViewerEngine::ShownMatchTime() const {
    if (!playback_.Running() || !timeLine_ || !timeLine_->FirstTime()) {
        return std::nullopt;
    }
    const int64_t shown = playback_.ShownGameTime(io_.TickCount());
    return std::clamp<int64_t>(timeLine_->MatchTime(shown), 0, timeLine_->LengthMs());
}

std::optional<int64_t> ViewerEngine::BehindLiveMs() const {
    if (!playback_.Running() || !file_.Tracker() || !file_.Tracker()->LatestTime()) {
        return std::nullopt;
    }
    // What the game shows: its first snapshot, then game time running with
    // the clock from its start. Live: the newest game time received, aged by
    // the time since it came.
    const uint32_t now = io_.TickCount();
    const int64_t shown = playback_.ShownGameTime(now);
    const int64_t live =
        *file_.Tracker()->LatestTime() + static_cast<int64_t>(TicksSince(now, lastWriteTick_));
    return std::max<int64_t>(0, live - shown);
}

void ViewerEngine::ShowLiveStatus() {
    const std::optional<int64_t> behind = BehindLiveMs();
    if (!behind) return;
    const std::optional<int64_t> shown = ShownMatchTime();
    if (playback_.Moved() && shown) {
        SetStatus(QStringLiteral("%1 \u00b7 %2 behind live").arg(Clock(*shown), Clock(*behind)));
        return;
    }
    SetStatus(QStringLiteral("Watching live, %1 s behind").arg((*behind + 500) / 1000));
}

}  // namespace vek
