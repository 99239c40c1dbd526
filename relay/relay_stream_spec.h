#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// One stream of a relay that carries several: its name, its ports (0: a
// free one the system picks) and, when given, its game ('2' or '3'; else
// the game type of its settings).
struct RelayStreamSpec {
    QString name;
    quint16 senderPort = 0;
    quint16 viewerPort = 0;
    std::optional<char> game;
};

// The stream a relay started without streams carries, on the ports it is
// given.
inline const QString kMainStreamName = QStringLiteral("main");

// 1 to 32 characters of A-Z, a-z, 0-9, '-' and '_'.
inline bool IsStreamName(const QString& name) {
    if (name.isEmpty() || name.size() > 32) return false;
    for (const QChar c : name) {
        const bool ok = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
                        c == QLatin1Char('_');
        if (!ok) return false;
    }
    return true;
}

// "NAME:SENDERPORT:VIEWERPORT[:GAME]"; nothing, with error set, for a text
// that is not one.
std::optional<RelayStreamSpec> ParseStreamSpec(const QString& text, QString& error);

// The streams of a run: the --stream options in the order given, then every
// "Stream NAME" section of the settings that no option names, in the store's
// order; an option naming a section gives that stream its ports and game
// (the section still gives its password, game type, join and delay). False, with
// error set, when a section's ports are missing or bad, or when two streams
// would share a port.
bool RunStreams(const std::vector<RelayStreamSpec>& options, std::vector<RelayStreamSpec>& streams,
                QString& error);
