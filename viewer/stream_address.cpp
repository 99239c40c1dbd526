/*
 * Turns the text a spectator gives into a StreamAddress, choosing the kind by the scheme before
 * "://". Text without "://" passes through untouched as a Plain host on the given viewer port.
 * "vek" goes to ParseVek, which splits host and port and checks each by hand. "http" and "https"
 * go to ParseHttp, which lets QUrl judge the address and keeps the trimmed text as Url even when
 * it rejects it. Each rejection is built by Invalid, so Error starts with the offending text and
 * gives the reason in parentheses.
 */
#include "viewer/stream_address.h"

#include <QUrl>

namespace vek {
namespace {

// Quoted only in the unknown-scheme error, to show the forms that are accepted.
const char* const kForms = "give vek://HOST[:PORT] or http://HOST:PORT/streams/NAME/";

StreamAddress Invalid(const QString& text, const QString& reason) {
    StreamAddress address;
    address.Error = QStringLiteral("Not a stream address: %1 (%2)").arg(text, reason);
    return address;
}

// A host name or an IPv4 address: letters, digits, '-', '.' and '_'.
bool IsHostName(const QString& host) {
    // QChar::isLetterOrNumber is Unicode-aware, so non-ASCII letters pass too; "relay-1.lan"
    // passes, while "relay:1" or "a b" fails.
    if (host.isEmpty()) return false;
    for (const QChar c : host) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.') &&
            c != QLatin1Char('_')) {
            return false;
        }
    }
    return true;
}

// The inside of an IPv6 host's brackets: hex digits, ':' and the dots of an
// embedded IPv4 address.
bool IsIpv6Host(const QString& host) {
    if (!host.contains(QLatin1Char(':'))) return false;
    for (const QChar c : host) {
        const char16_t u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex && u != ':' && u != '.') return false;
    }
    return true;
}

// 1 to 65535, digits only; 0 when it is not.
uint16_t ParsePort(const QString& text) {
    // Capping at five characters keeps value below 100000, so it cannot overflow; "00080" gives
    // 80, while "0" and "65536" give 0.
    if (text.isEmpty() || text.size() > 5) return 0;
    uint value = 0;
    for (const QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9') return 0;
        value = value * 10 + (c.unicode() - '0');
    }
    return value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

StreamAddress ParseVek(const QString& text, QString rest) {
    // A browser may hand the link on with a slash after the authority.
    if (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
    if (rest.isEmpty()) return Invalid(text, QStringLiteral("no host"));
    // Path, query, fragment, user info and whitespace are refused before splitting, so the code
    // below sees only a host and a port.
    for (const QChar c : rest) {
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') ||
            c == QLatin1Char('@') || c.isSpace()) {
            return Invalid(text, QStringLiteral("vek:// takes a host and a port only"));
        }
    }
    QString host;
    QString port;
    bool hasPort = false;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0) return Invalid(text, QStringLiteral("no closing bracket"));
        // For "[::1]:38960", close is 4, host is "::1" and after is ":38960"; "[::1]" alone keeps
        // the default port.
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':'))) {
                return Invalid(text, QStringLiteral("vek:// takes a host and a port only"));
            }
            hasPort = true;
            port = after.mid(1);
        }
        if (host.isEmpty()) return Invalid(text, QStringLiteral("no host"));
        if (!IsIpv6Host(host)) return Invalid(text, QStringLiteral("not an IPv6 address"));
    } else {
        const qsizetype colons = rest.count(QLatin1Char(':'));
        // Without brackets an IPv6 host such as "::1" cannot be told apart from host:port, so more
        // than one colon is refused.
        if (colons > 1) {
            return Invalid(text,
                           QStringLiteral("an IPv6 host goes in brackets: vek://[HOST]:PORT"));
        }
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            hasPort = true;
            port = rest.mid(colon + 1);
        }
        if (host.isEmpty()) return Invalid(text, QStringLiteral("no host"));
        if (!IsHostName(host)) return Invalid(text, QStringLiteral("not a host name"));
    }
    StreamAddress address;
    address.AddressKind = StreamAddress::Kind::Vek;
    address.Host = host;
    address.Port = kDefaultViewerPort;
    if (hasPort) {
        // A colon with nothing after it, as in "relay:", gives an empty port, which ParsePort
        // turns into 0 and so into an error rather than the default.
        address.Port = ParsePort(port);
        if (address.Port == 0) {
            return Invalid(text, QStringLiteral("the port must be a number from 1 to 65535"));
        }
    }
    return address;
}

StreamAddress CheckHttp(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // Kind Http is set without Url; ParseHttp fills Url for valid and invalid results alike.
    if (!url.isValid() || url.hasQuery() || url.hasFragment()) {
        return Invalid(text, QStringLiteral("not a usable HTTP address"));
    }
    if (url.host().isEmpty()) return Invalid(text, QStringLiteral("no host"));
    // QUrl::port() is -1 when no port is written, so only an explicit ":0" reaches this error.
    if (url.port() == 0) {
        return Invalid(text, QStringLiteral("the port must be a number from 1 to 65535"));
    }
    StreamAddress address;
    address.AddressKind = StreamAddress::Kind::Http;
    return address;
}

StreamAddress ParseHttp(const QString& text) {
    StreamAddress address = CheckHttp(text);
    address.Url = text;
    return address;
}

}  // namespace

StreamAddress ParseStreamAddress(const QString& text, uint16_t viewerPort) {
    // "://" is searched for in the trimmed text, but a Plain address keeps the text exactly as
    // given.
    const QString trimmed = text.trimmed();
    const qsizetype separator = trimmed.indexOf(QLatin1String("://"));
    if (separator < 0) {
        // A host as the address field has always taken it.
        StreamAddress address;
        address.AddressKind = StreamAddress::Kind::Plain;
        address.Host = text;
        address.Port = viewerPort;
        return address;
    }
    const QString scheme = trimmed.left(separator).toLower();
    if (scheme == QLatin1String("vek")) return ParseVek(trimmed, trimmed.mid(separator + 3));
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        return ParseHttp(trimmed);
    }
    return Invalid(trimmed, QStringLiteral("unknown scheme \"%1\"; %2")
                                .arg(trimmed.left(separator), QLatin1String(kForms)));
}

}  // namespace vek
