#include "camera/upload_state.h"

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

}  // namespace vek
