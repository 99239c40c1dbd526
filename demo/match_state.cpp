#include "demo/match_state.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace vek::demo {
namespace {

constexpr QChar kColourEscape = QLatin1Char('^');
constexpr int kDefaultColour = 7;  // white, the colour of a name without codes

bool IsControl(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

}  // namespace

QString MatchTeamName(MatchTeam team) {
    switch (team) {
        case MatchTeam::Free:
            return QStringLiteral("free");
        case MatchTeam::Red:
            return QStringLiteral("red");
        case MatchTeam::Blue:
            return QStringLiteral("blue");
        case MatchTeam::Spectator:
            return QStringLiteral("spectator");
    }
    return QString();
}

int MatchState::PlayingCount() const {
    return static_cast<int>(std::count_if(Players.begin(), Players.end(), [](const MatchPlayer& p) {
        return p.Team != MatchTeam::Spectator;
    }));
}

QString PlainName(const QString& name) {
    QString plain;
    plain.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c == kColourEscape && i + 1 < name.size()) {
            ++i;  // the code's character
        } else if (!IsControl(c)) {
            plain += c;
        }
    }
    return plain;
}

int ColourIndex(QChar code) {
    return (static_cast<int>(code.unicode()) - '0') & 7;
}

QString ColourHex(int index) {
    static const std::array<const char*, 8> kColours = {"#000000", "#ff0000", "#00ff00", "#ffff00",
                                                        "#0000ff", "#00ffff", "#ff00ff", "#ffffff"};
    return QLatin1String(kColours[static_cast<size_t>(index & 7)]);
}

QString NameHtml(const QString& name) {
    QString html;
    QString run;
    int colour = kDefaultColour;
    auto flush = [&] {
        if (run.isEmpty()) return;
        // Black stays readable on a dark board on a light ground of its own.
        html += colour == 0 ? QStringLiteral("<span style=\"color:%1;background-color:#b0b0b0\">")
                                  .arg(ColourHex(colour))
                            : QStringLiteral("<span style=\"color:%1\">").arg(ColourHex(colour));
        html += run.toHtmlEscaped() + QStringLiteral("</span>");
        run.clear();
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c == kColourEscape && i + 1 < name.size()) {
            flush();
            colour = ColourIndex(name[++i]);
        } else if (!IsControl(c)) {
            run += c;
        }
    }
    flush();
    return html;
}

void SortPlayers(std::vector<MatchPlayer>& players) {
    auto key = [](const MatchPlayer& p) {
        return std::make_tuple(p.Team == MatchTeam::Spectator, !p.Score.has_value(),
                               -p.Score.value_or(0), p.Client);
    };
    std::stable_sort(players.begin(), players.end(),
                     [&](const MatchPlayer& a, const MatchPlayer& b) { return key(a) < key(b); });
}

}  // namespace vek::demo
