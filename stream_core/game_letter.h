#pragma once

#include <QLatin1Char>
#include <QString>

// The game a stream carries, as the one byte that names it on the wire: the
// relay's accept reply, the first byte a viewer receives, byte 0 of every
// frame header. '2' is Quake II, '3' Quake III; a relay may carry another
// byte, which is passed on as it is. Before a stream is known there is none.
namespace vek {

class GameLetter {
public:
    constexpr GameLetter() = default;
    constexpr explicit GameLetter(char byte) : byte_(byte) {}

    static constexpr GameLetter Quake2() { return GameLetter('2'); }
    static constexpr GameLetter Quake3() { return GameLetter('3'); }

    // The byte as it travels ('\0' when there is none).
    constexpr char Byte() const { return byte_; }
    constexpr bool IsNone() const { return byte_ == '\0'; }
    constexpr bool IsQuake2() const { return *this == Quake2(); }
    constexpr bool IsQuake3() const { return *this == Quake3(); }
    // One of the two games the programs can play.
    constexpr bool IsKnownGame() const { return IsQuake2() || IsQuake3(); }
    // The letter as text, as in file names and status texts ("2", "3");
    // empty when there is none.
    QString Text() const { return IsNone() ? QString() : QString(QLatin1Char(byte_)); }

    friend constexpr bool operator==(GameLetter, GameLetter) = default;

private:
    char byte_ = '\0';
};

}  // namespace vek
