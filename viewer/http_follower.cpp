#include "viewer/http_follower.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cmath>

#include "stream_core/frame.h"

namespace vek {
namespace {

// stream.json: {"demo": ID, "game": "2"|"3", "frames": N}, and while the
// relay offers one "entry": {"frame": K, ...}.
struct StreamState {
    uint64_t demo = 0;
    char game = 0;
    int frames = 0;
    int entry = -1;
};

bool ParseStream(const QByteArray& body, StreamState& state) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
    const QJsonObject object = document.object();
    const QJsonValue demo = object.value(QStringLiteral("demo"));
    const QJsonValue game = object.value(QStringLiteral("game"));
    const QJsonValue frames = object.value(QStringLiteral("frames"));
    if (!demo.isDouble() || !game.isString() || !frames.isDouble()) return false;
    const double id = demo.toDouble();
    const double count = frames.toDouble();
    // Whole numbers a double holds exactly; at most one demo's frames.
    if (id < 0 || id > 9007199254740992.0 || std::floor(id) != id) return false;
    if (count < 0 || count > kMaxPacketsPerDemo || std::floor(count) != count) return false;
    const QString letter = game.toString();
    if (letter.size() > 1 || (letter.size() == 1 && letter.at(0).unicode() > 0x7f)) return false;
    state.demo = static_cast<uint64_t>(id);
    state.game = letter.isEmpty() ? '\0' : static_cast<char>(letter.at(0).unicode());
    state.frames = static_cast<int>(count);
    // The entry's head is fetched under the path the follower makes itself
    // from the demo and the frame, never under one the answer names.
    const QJsonValue entry = object.value(QStringLiteral("entry"));
    if (entry.isObject()) {
        const QJsonValue frame = entry.toObject().value(QStringLiteral("frame"));
        const double k = frame.toDouble(-1);
        if (frame.isDouble() && k >= 1 && k < count && std::floor(k) == k) {
            state.entry = static_cast<int>(k);
        }
    }
    return true;
}

QString FrameName(int number) {
    return QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}

}  // namespace

void HttpStreamFollower::Start() {
    FetchStream();
}

void HttpStreamFollower::OnTimer() {
    if (fetching_ == Fetching::Nothing) FetchStream();
}

void HttpStreamFollower::OnAnswer(int status, const QByteArray& body) {
    const Fetching fetched = fetching_;
    fetching_ = Fetching::Nothing;
    if (fetched == Fetching::Stream) {
        if (status != 200) {
            Fail(QStringLiteral("stream.json: HTTP status %1").arg(status));
            return;
        }
        TakeStream(body);
    } else if (fetched == Fetching::Frame) {
        TakeFrame(status, body);
    } else if (fetched == Fetching::Entry) {
        TakeEntry(status, body);
    }
}

void HttpStreamFollower::OnFailure(const QString& error) {
    if (fetching_ == Fetching::Nothing) return;
    fetching_ = Fetching::Nothing;
    Fail(error);
}

void HttpStreamFollower::TakeStream(const QByteArray& body) {
    StreamState state;
    if (!ParseStream(body, state)) {
        Fail(QStringLiteral("stream.json is not a stream description"));
        return;
    }
    Succeeded();
    // The game letter comes first, once, as the first byte of a TCP
    // connection does.
    if (!letterDelivered_) {
        letterDelivered_ = true;
        io_.Deliver(QByteArray(1, state.game));
    }
    if (haveDemo_ && state.demo < demo_) {
        // Identifiers only grow: this is an older copy (another cache that
        // has not seen the new demo yet). Wait for a newer one.
        WaitForNextPoll();
        return;
    }
    known_ = state.frames;
    if (!haveDemo_ || state.demo != demo_) {
        // The first demo is entered where the relay offers, else its frames
        // from 000 on. A demo that follows one already followed starts at
        // 000: it may go on from where the one before ended.
        const bool first = !haveDemo_;
        haveDemo_ = true;
        demo_ = state.demo;
        next_ = 0;
        base_ = 0;
        entry_ = first ? state.entry : -1;
        if (entry_ > 0) {
            FetchEntry();
            return;
        }
    }
    if (next_ < known_) {
        FetchFrame();
    } else {
        WaitForNextPoll();
    }
}

void HttpStreamFollower::TakeFrame(int status, const QByteArray& body) {
    const QString name = QStringLiteral("frame %1").arg(FrameName(next_));
    if (status == 404 || status == 410) {
        // Not stored yet (a cache may know more than the relay had), or the
        // demo is over: the next stream.json tells what comes next.
        Succeeded();
        WaitForNextPoll();
        return;
    }
    if (status != 200) {
        Fail(QStringLiteral("%1: HTTP status %2").arg(name).arg(status));
        return;
    }
    // Exactly one whole frame with the number asked for, or nothing: a part
    // of a frame would join the next one.
    FrameHeader header;
    if (ParseFrameHeader(body.constData(), body.size(), header) != HeaderStatus::Valid ||
        header.PacketNumber != next_ || kFrameHeaderSize + header.BodyLength != body.size()) {
        Fail(QStringLiteral("%1 is not the frame asked for").arg(name));
        return;
    }
    Succeeded();
    if (base_ == 0) {
        io_.Deliver(body);
    } else {
        io_.Deliver(WithPacketNumber(body, next_ - base_));
    }
    ++next_;
    if (next_ < known_) {
        FetchFrame();
    } else {
        WaitForNextPoll();
    }
}

void HttpStreamFollower::TakeEntry(int status, const QByteArray& body) {
    if (status == 404 || status == 410) {
        // No longer offered: the next stream.json decides afresh.
        Succeeded();
        haveDemo_ = false;
        WaitForNextPoll();
        return;
    }
    FrameHeader header;
    if (status != 200 ||
        ParseFrameHeader(body.constData(), body.size(), header) != HeaderStatus::Valid ||
        header.PacketNumber != 0 || kFrameHeaderSize + header.BodyLength != body.size()) {
        haveDemo_ = false;
        Fail(status != 200 ? QStringLiteral("entry %1: HTTP status %2").arg(entry_).arg(status)
                           : QStringLiteral("entry %1 is not an entry frame").arg(entry_));
        return;
    }
    Succeeded();
    io_.Deliver(body);
    base_ = entry_;
    next_ = entry_ + 1;
    if (next_ < known_) {
        FetchFrame();
    } else {
        WaitForNextPoll();
    }
}

void HttpStreamFollower::FetchEntry() {
    fetching_ = Fetching::Entry;
    io_.Fetch(QStringLiteral("stream/%1/entry/%2").arg(demo_).arg(entry_));
}

void HttpStreamFollower::FetchStream() {
    fetching_ = Fetching::Stream;
    io_.Fetch(QStringLiteral("stream.json"));
}

void HttpStreamFollower::FetchFrame() {
    fetching_ = Fetching::Frame;
    io_.Fetch(QStringLiteral("stream/%1/%2").arg(demo_).arg(FrameName(next_)));
}

void HttpStreamFollower::WaitForNextPoll() {
    io_.StartTimer(kPollMs);
}

void HttpStreamFollower::Succeeded() {
    if (!reached_) {
        reached_ = true;
        io_.Reached();
    }
    if (failures_ > 0) {
        failures_ = 0;
        io_.Trouble(QString());
    }
}

void HttpStreamFollower::Fail(const QString& text) {
    ++failures_;
    const int shift = std::min(failures_ - 1, 5);
    const int delay = std::min(kPollMs << shift, kMaxBackOffMs);
    io_.Trouble(QStringLiteral("%1; retrying in %2 s").arg(text).arg(delay / 1000));
    io_.StartTimer(delay);
}

}  // namespace vek
