/*
 * Follows how the game's console splits command lines and reads info strings, and keeps the
 * configstring table a demo-playing game would hold. Server commands are tokenized and then
 * applied; bcs0, bcs1 and bcs2 pieces collect in group_ until bcs2 closes it, after which the
 * assembled text is tokenized again and applied as a cs command. Game-state strings and later
 * changes are each counted against the game's character limit, throwing DemoError when it is
 * passed. Clear must run before a new game state, since it resets both counters.
 */
#include "demo/quake3_commands.h"

#include "demo/demo_error.h"
#include "demo/quake3_message.h"

namespace vek::demo::quake3 {
namespace {

constexpr int kMaxTokens = 1024;

// The game compares plain chars: bytes above 127 count as below the space.
bool IsSpace(char c) {
    // The cast makes bytes 128 to 255 negative: 0xE9 becomes -23, which is <= ' ' and so splits
    // tokens.
    return static_cast<signed char>(c) <= ' ';
}

QByteArray Arg(const QList<QByteArray>& tokens, int index) {
    // A missing argument reads as empty, so "cs" alone takes index from an empty string.
    return index < tokens.size() ? tokens[index] : QByteArray();
}

// The game reads a configstring index with atoi(); anything that is not a
// number from 0 to 1023 stops it.
int ConfigstringIndex(const QByteArray& text) {
    // Leading whitespace is skipped as atoi does; text without digits leaves value 0, so it names
    // index 0 rather than throwing.
    qsizetype at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    int value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Stopping once the value reaches the limit keeps long digit runs from overflowing int;
        // any such value throws below.
        if (value >= kMaxConfigstrings) break;
    }
    // Any nonzero negative becomes -1 so the range check rejects it, while "-0" stays index 0.
    if (negative && value != 0) value = -1;
    if (value < 0 || value >= kMaxConfigstrings) {
        throw DemoError("configstring command with a bad index");
    }
    return value;
}

int StoredChars(const QByteArray& text) {
    // An empty string stores nothing; a set string costs its bytes plus its zero, so "abc" counts
    // 4.
    return text.isEmpty() ? 0 : static_cast<int>(text.size()) + 1;
}

}  // namespace

QList<QByteArray> TokenizeCommand(QByteArrayView line) {
    // The game reads the line as a C string.
    const qsizetype zero = line.indexOf('\0');
    // Everything from the first zero byte on is dropped.
    if (zero >= 0) line = line.first(zero);
    QList<QByteArray> tokens;
    const qsizetype end = line.size();
    qsizetype at = 0;
    auto startsWith = [&](char a, char b) {
        return at + 1 < end && line[at] == a && line[at + 1] == b;
    };
    // Once kMaxTokens tokens are read, the rest of the line is ignored.
    while (tokens.size() < kMaxTokens) {
        for (;;) {
            while (at < end && IsSpace(line[at])) ++at;
            if (at >= end || startsWith('/', '/')) return tokens;
            if (!startsWith('/', '*')) break;
            while (at < end && !startsWith('*', '/')) ++at;
            if (at >= end) return tokens;
            at += 2;
        }
        QByteArray token;
        // No escapes: a quoted token runs to the next quote, or to the end of the line when none
        // follows.
        if (line[at] == '"') {
            ++at;
            while (at < end && line[at] != '"') token.append(line[at++]);
            tokens.append(token);
            if (at >= end) return tokens;
            ++at;
            continue;
        }
        // A quote or comment start ends a bare token, so a"b" yields the two tokens a and b.
        while (at < end && !IsSpace(line[at]) && line[at] != '"' && !startsWith('/', '/') &&
               !startsWith('/', '*')) {
            token.append(line[at++]);
        }
        tokens.append(token);
        if (at >= end) return tokens;
    }
    return tokens;
}

QByteArray InfoValue(QByteArrayView info, QByteArrayView key) {
    qsizetype at = 0;
    const qsizetype end = info.size();
    // The leading backslash is optional; keys are read from the start either way.
    if (at < end && info[at] == '\\') ++at;
    for (;;) {
        const qsizetype keyStart = at;
        while (at < end && info[at] != '\\') ++at;
        // A key not followed by a backslash has no value and counts as absent.
        if (at >= end) return QByteArray();
        const QByteArrayView name = info.sliced(keyStart, at - keyStart);
        ++at;
        const qsizetype valueStart = at;
        while (at < end && info[at] != '\\') ++at;
        // The first matching key wins; later duplicates are never reached.
        if (name.compare(key, Qt::CaseInsensitive) == 0) {
            return info.sliced(valueStart, at - valueStart).toByteArray();
        }
        if (at >= end) return QByteArray();
        ++at;
    }
}

Configstrings::Configstrings() : strings_(kMaxConfigstrings) {}

void Configstrings::Clear() {
    strings_ = QList<QByteArray>(kMaxConfigstrings);
    gameStateChars_ = 1;
    storedChars_ = 0;
    group_.clear();
    groupOpen_ = false;
}

void Configstrings::SetFromGameState(int index, const QByteArray& text) {
    if (index < 0 || index >= kMaxConfigstrings) throw DemoError("configstring index out of range");
    // The game stores every string of the game state one after the other.
    gameStateChars_ += static_cast<int>(text.size()) + 1;
    if (gameStateChars_ > kMaxGameStateChars) {
        throw DemoError("game state strings exceed the limit");
    }
    // storedChars_ adds the new string's cost and removes the old one's, so setting an index twice
    // does not count twice.
    storedChars_ += StoredChars(text) - StoredChars(strings_[index]);
    strings_[index] = text;
}

void Configstrings::ApplyServerCommand(QByteArrayView command) {
    ApplyTokens(TokenizeCommand(command));
}

void Configstrings::ApplyTokens(const QList<QByteArray>& first) {
    QList<QByteArray> tokens = first;
    // A finished group is read again as the "cs" command it spells.
    for (;;) {
        const QByteArray name = Arg(tokens, 0);
        if (name == "bcs0") {
            group_ = "cs " + Arg(tokens, 1) + " \"" + Arg(tokens, 2);
            // The group begins as a cs command with an open quote, cut to fit below
            // kBigInfoString.
            group_.truncate(kBigInfoString - 1);
            groupOpen_ = true;
            return;
        }
        if (name == "bcs1" || name == "bcs2") {
            const QByteArray piece = Arg(tokens, 2);
            const int closing = name == "bcs2" ? 1 : 0;
            // The limit check includes the closing quote that bcs2 is about to add.
            if (group_.size() + piece.size() + closing >= kBigInfoString) {
                throw DemoError("big configstring exceeds the limit");
            }
            group_ += piece;
            // After bcs1 the group stays open and waits for further pieces.
            if (!closing) return;
            group_ += '"';
            groupOpen_ = false;
            // The finished text loops back as a new command, so it can itself be cs or bcs0.
            tokens = TokenizeCommand(group_);
            // A group that spells another "bcs2" would grow by a quote on
            // every reading until it passes the limit: the game stops there.
            if (Arg(tokens, 0) == "bcs2") throw DemoError("big configstring exceeds the limit");
            continue;
        }
        if (name == "cs") {
            const int index = ConfigstringIndex(Arg(tokens, 1));
            QByteArray text;
            for (qsizetype i = 2; i < tokens.size(); ++i) {
                // Arguments are joined with single spaces, so the original spacing and quotes are
                // not kept.
                if (i > 2) text += ' ';
                text += tokens[i];
            }
            Modify(index, text);
        }
        // Any command other than those above changes nothing.
        return;
    }
}

void Configstrings::Modify(int index, const QByteArray& text) {
    // An unchanged string returns before the limit check, so it can never throw.
    if (strings_[index] == text) return;
    // The game rebuilds its buffer from the set strings.
    const int stored = storedChars_ + StoredChars(text) - StoredChars(strings_[index]);
    // The one extra character matches gameStateChars_, which also starts at 1.
    if (1 + stored > kMaxGameStateChars) throw DemoError("configstrings exceed the limit");
    // The table changes only after the check passes, so a throw leaves the strings and counter
    // untouched.
    strings_[index] = text;
    storedChars_ = stored;
}

}  // namespace vek::demo::quake3
