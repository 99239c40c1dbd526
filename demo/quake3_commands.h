#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include "demo/quake3_protocol.h"

namespace vek::demo::quake3 {

// Splits a command line as the game's console does: tokens end at bytes up
// to the space, "quoted text" is one token (no escapes), // ends the line and
// /* ... */ is skipped; at most 1024 tokens.
QList<QByteArray> TokenizeCommand(QByteArrayView line);

// The value of `key` in an info string (\key\value\key\value...), keys
// compared without case as the game does; empty when the key is absent.
QByteArray InfoValue(QByteArrayView info, QByteArrayView key);

// The configstrings as a game holds them while it plays a demo: set by the
// game state, then changed by the server commands "cs <index> <text>" and by
// the big-configstring groups "bcs0", "bcs1", ..., "bcs2" once complete.
// Copies share the strings (a copy costs a reference count).
class Configstrings {
public:
    Configstrings();

    const QByteArray& At(int index) const { return strings_[index]; }
    const QList<QByteArray>& All() const { return strings_; }
    // A group of big-configstring chunks has begun and not yet ended.
    bool GroupOpen() const { return groupOpen_; }

    // Empties every string and forgets an unfinished group (a new game state).
    void Clear();
    // A configstring of a game state message. Throws DemoError past the
    // game's limits (index, total size).
    void SetFromGameState(int index, const QByteArray& text);
    // A server command, applied as the game applies it; commands that are
    // not about configstrings change nothing. Throws DemoError where the
    // game stops with an error.
    void ApplyServerCommand(QByteArrayView command);

private:
    void ApplyTokens(const QList<QByteArray>& tokens);
    void Modify(int index, const QByteArray& text);

    QList<QByteArray> strings_;
    // The game state's characters as the game counts them while reading
    // it, and the set strings' characters with their zeros.
    int gameStateChars_ = 1;
    int storedChars_ = 0;
    // The configstring command being assembled from a group.
    QByteArray group_;
    bool groupOpen_ = false;
};

}  // namespace vek::demo::quake3
