#include "camera/upload_state.h"

#include <utility>
#include <vector>

#include "stream_core/frame.h"
#include "stream_core/zpacket.h"

namespace vek {

std::optional<CamUploadState> NextUploadState(CamUploadState state, CamUploadEvent event) {
    using S = CamUploadState;
    switch (event) {
        case CamUploadEvent::ConnectStarted:
            // From awaiting a reply only when the earlier attempt never
            // started (an address that is not one): nothing to close then.
            if (state == S::Idle || state == S::AwaitingReply) return S::AwaitingReply;
            break;
        case CamUploadEvent::Accepted:
            if (state == S::AwaitingReply) return S::Streaming;
            break;
        case CamUploadEvent::Closed:
            if (state == S::AwaitingReply || state == S::Streaming) return S::Idle;
            break;
        case CamUploadEvent::NotFound:
            // Only an attempt still waiting can find that it has no address.
            if (state == S::AwaitingReply) return S::Idle;
            break;
    }
    return std::nullopt;
}

QString ToText(CamUploadState state) {
    switch (state) {
        case CamUploadState::Idle:
            return QStringLiteral("idle");
        case CamUploadState::AwaitingReply:
            return QStringLiteral("awaiting the reply");
        case CamUploadState::Streaming:
            return QStringLiteral("streaming");
    }
    return QString();
}

QString ToText(CamUploadEvent event) {
    switch (event) {
        case CamUploadEvent::ConnectStarted:
            return QStringLiteral("connect");
        case CamUploadEvent::Accepted:
            return QStringLiteral("accepted");
        case CamUploadEvent::Closed:
            return QStringLiteral("closed");
        case CamUploadEvent::NotFound:
            return QStringLiteral("relay not found");
    }
    return QString();
}

// ------------------------------------------------ the recording's next demo

void RecordingContinuation::Start(std::unique_ptr<demo::DemoTracker> reader) {
    Stop();
    reader_ = std::move(reader);
    demos_ = 0;
    continuedFrom_ = 0;
}

void RecordingContinuation::Stop() {
    reader_.reset();
    held_.clear();
    recentPieces_.clear();
    recentBytes_ = 0;
    first_.clear();
}

void RecordingContinuation::Follow(const QByteArray& piece) {
    if (!reader_ || !reader_->Readable()) return;
    held_ += piece;
    recentPieces_.push_back(piece.size());
    recentBytes_ += piece.size();
    while (recentPieces_.size() > overlapFrames_) {
        recentBytes_ -= recentPieces_.front();
        recentPieces_.pop_front();
    }
    const std::vector<int64_t> ends = reader_->WholeRecordEnds(held_);
    const int64_t whole = ends.empty() ? 0 : ends.back();
    try {
        reader_->RecordSize(QByteArrayView(held_).sliced(whole));
    } catch (const DataError&) {
        // A header no game writes: the reader sees it, and stops for good.
        reader_->Feed(held_);
        held_.clear();
        return;
    }
    // The reader gets the whole records that end before the last frames'
    // pieces, but for the last of them, and never the last whole record.
    const int64_t limit = static_cast<int64_t>(held_.size()) - recentBytes_;
    int64_t fed = 0;
    for (size_t i = 0; i + 1 < ends.size() && ends[i + 1] <= limit; ++i) fed = ends[i];
    if (fed == 0) return;
    reader_->Feed(QByteArrayView(held_).first(fed));
    held_.remove(0, static_cast<qsizetype>(fed));
}

bool RecordingContinuation::CanGoOn() const {
    return reader_ && reader_->HasEntry() && reader_->EntryOffset() > 0;
}

QByteArray RecordingContinuation::NextDemoStart() const {
    if (!reader_) return QByteArray();
    try {
        // Entry(): the head and the whole records fed after the entry point;
        // Pending(): anything fed after them; then what was held back, up to
        // the read position.
        const QByteArray first = reader_->Entry() + reader_->Pending() + held_;
        QByteArray body = CompressPiece(first);
        if (body.size() > kMaxBodyLength) return QByteArray();
        return body;
    } catch (const DataError&) {
        // No head can be built there.
        return QByteArray();
    }
}

void RecordingContinuation::Begin(const QByteArray& first) {
    first_ = first;
    attempts_ = 0;
    continuedFrom_ = reader_ ? reader_->EntryOffset() : 0;
}

}  // namespace vek
