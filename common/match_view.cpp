/*
 * Renders a demo::MatchState as Qt rich text and shows it in a read-only text browser. MatchHtml
 * builds a header of map and title plus a status line, then either one table row per player or one
 * flowing line of names. TeamHtml, ScoresHtml and NameHtml supply the coloured parts. MatchView
 * wraps that output, falls back to its empty text when it has no match, and remembers the last
 * HTML it set, so an identical update leaves the view alone.
 */
#include "common/match_view.h"

#include "common/name_html.h"

namespace vek {
namespace {

const QString kBoard = QStringLiteral("#1d2026");      // the players' board, as the game's
const QString kRecording = QStringLiteral("#2c3440");  // the row of the streaming player
const QString kNote = QStringLiteral("#9a9fb0");

// Free players get an empty string, which leaves their team cell blank.
QString TeamHtml(demo::MatchTeam team) {
    switch (team) {
        case demo::MatchTeam::Red:
            return QStringLiteral("<span style=\"color:#ff6060\">red</span>");
        case demo::MatchTeam::Blue:
            return QStringLiteral("<span style=\"color:#7fa2ff\">blue</span>");
        case demo::MatchTeam::Spectator:
            return QStringLiteral("<span style=\"color:%1\">spectating</span>").arg(kNote);
        case demo::MatchTeam::Free:
            break;
    }
    return QString();
}

// Team scores show as coloured team names. Any other score is labelled by place: a Place of 1
// reads "1st" and every other value "2nd". Team games join the parts with a colon, as in "Red 5 :
// Blue 3"; other games with a middle dot, as in "1st: 20 · 2nd: 15".
QString ScoresHtml(const demo::MatchState& match) {
    QStringList parts;
    for (const demo::MatchScore& score : match.Scores) {
        if (score.Team == demo::MatchTeam::Red) {
            parts << QStringLiteral("<span style=\"color:#c00000\">Red %1</span>").arg(score.Score);
        } else if (score.Team == demo::MatchTeam::Blue) {
            parts
                << QStringLiteral("<span style=\"color:#0030c0\">Blue %1</span>").arg(score.Score);
        } else {
            parts << QStringLiteral("%1: %2")
                         .arg(score.Place == 1 ? QStringLiteral("1st") : QStringLiteral("2nd"))
                         .arg(score.Score);
        }
    }
    return parts.join(match.TeamGame ? QStringLiteral(" : ") : QStringLiteral(" &middot; "));
}

}  // namespace

// Minutes never roll over into hours, and seconds are zero-padded to two digits: 125 gives "2:05"
// and 3725 gives "62:05".
QString MatchClock(int seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString MatchHtml(const demo::MatchState& match, MatchPlayers players) {
    // A map with empty text shows as "?". Map, title and game type are HTML-escaped here, while
    // player names go through NameHtml.
    QString html =
        QStringLiteral("<b>%1</b>")
            .arg((match.Map.isEmpty() ? QStringLiteral("?") : match.Map).toHtmlEscaped());
    if (!match.Title.isEmpty()) html += QStringLiteral(" &ndash; ") + match.Title.toHtmlEscaped();
    QStringList line;
    if (!match.GameType.isEmpty()) line << match.GameType.toHtmlEscaped();
    // TimeSeconds is optional, so a stored zero still shows as "0:00". The limit is added only
    // when it is positive, e.g. 125 of 600 gives "2:05 of 10:00".
    if (match.TimeSeconds) {
        QString time = MatchClock(*match.TimeSeconds);
        if (match.TimeLimitSeconds > 0)
            time += QStringLiteral(" of ") + MatchClock(match.TimeLimitSeconds);
        line << time;
    }
    if (match.Warmup) line << QStringLiteral("<b>warmup</b>");
    if (match.Intermission) line << QStringLiteral("<b>intermission</b>");
    if (!match.Scores.empty()) line << QStringLiteral("<b>%1</b>").arg(ScoresHtml(match));
    html += QStringLiteral("<br>") + line.join(QStringLiteral(" &middot; "));

    // Without players the HTML ends after the status line, with no player table.
    if (match.Players.empty()) return html;
    if (players == MatchPlayers::Line) {
        // Names on the dark board, each with its score, one after another.
        QStringList entries;
        for (const demo::MatchPlayer& player : match.Players) {
            QString entry = QStringLiteral("<b>%1</b>").arg(NameHtml(player.Name));
            if (player.Score) {
                entry += QStringLiteral("&nbsp;<span style=\"color:#ffffff\">%1</span>")
                             .arg(*player.Score);
            }
            // In the line layout only red and blue players are marked with a team; spectators and
            // free players show their name and score alone.
            if (player.Team == demo::MatchTeam::Red || player.Team == demo::MatchTeam::Blue) {
                entry += QStringLiteral("&nbsp;") + TeamHtml(player.Team);
            }
            entries << entry;
        }
        html += QStringLiteral(
                    "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"2\" "
                    "bgcolor=\"%1\"><tr><td>%2</td></tr></table>")
                    .arg(kBoard, entries.join(QStringLiteral(" &nbsp; ")));
        return html;
    }
    html += QStringLiteral(
                "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"2\" "
                "bgcolor=\"%1\" style=\"margin-top:3px\">")
                .arg(kBoard);
    for (const demo::MatchPlayer& player : match.Players) {
        QString name = QStringLiteral("<b>%1</b>").arg(NameHtml(player.Name));
        QStringList notes;
        if (player.Bot) notes << QStringLiteral("bot");
        if (player.Recording) notes << QStringLiteral("streaming");
        if (!notes.isEmpty()) {
            name += QStringLiteral(" <span style=\"color:%1\">%2</span>")
                        .arg(kNote, notes.join(QStringLiteral(", ")));
        }
        html += player.Recording ? QStringLiteral("<tr bgcolor=\"%1\">").arg(kRecording)
                                 : QStringLiteral("<tr>");
        html += QStringLiteral("<td>%1</td>").arg(name);
        // The team cell is filled for every player in team games and only for spectators
        // otherwise. Other rows get an empty cell, so the score stays in the third column.
        if (match.TeamGame || player.Team == demo::MatchTeam::Spectator) {
            html += QStringLiteral("<td>%1</td>").arg(TeamHtml(player.Team));
        } else {
            html += QStringLiteral("<td></td>");
        }
        html += QStringLiteral("<td align=\"right\" style=\"color:#ffffff\">%1</td></tr>")
                    .arg(player.Score ? QString::number(*player.Score) : QString());
    }
    html += QStringLiteral("</table>");
    return html;
}

// Links are not followed, so a click never replaces the generated HTML. The first
// ShowMatch(nullptr) runs while the empty text is still empty, which hides the view until
// SetEmptyText or a match arrives.
MatchView::MatchView(QWidget* parent, MatchPlayers players)
    : QTextBrowser(parent), players_(players) {
    setReadOnly(true);
    setOpenLinks(false);
    setFrameShape(QFrame::StyledPanel);
    document()->setDocumentMargin(3);
    ShowMatch(nullptr);
}

// While a match is shown, the new text is only stored; it takes effect on the next
// ShowMatch(nullptr).
void MatchView::SetEmptyText(const QString& text) {
    emptyText_ = text;
    if (!showingMatch_) ShowMatch(nullptr);
}

void MatchView::ShowMatch(const demo::MatchState* match) {
    const QString html = match ? MatchHtml(*match, players_)
                               : QStringLiteral("<span style=\"color:#606060\">%1</span>")
                                     .arg(emptyText_.toHtmlEscaped());
    showingMatch_ = match != nullptr;
    // Visibility is updated on every call, even when the comparison below skips setHtml.
    setVisible(match != nullptr || !emptyText_.isEmpty());
    // shownOnce_ makes the very first call set the HTML whatever shown_ holds.
    if (shownOnce_ && html == shown_) return;
    shownOnce_ = true;
    shown_ = html;
    setHtml(html);
}

}  // namespace vek
