// Server commands as the game reads them: its command-line tokenizer, info
// strings, and the configstrings changed by "cs" and "bcs" commands.
#include "demo/quake3_commands.h"

#include <gtest/gtest.h>

#include "demo/demo_error.h"

namespace vek::demo::quake3 {
namespace {

// Each case pairs a raw line with its tokens. A closing quote ends a token even with no space
// after it, so "a""b" gives a and b, and "x"y gives x and y. An unclosed quote keeps the rest of
// the line. "//" ends the line even in the middle of a word, while a single slash stays part of
// the token. An unclosed block comment drops everything after it. An empty quoted pair still
// yields one empty token.
TEST(Quake3Commands, TokenizesAsTheGameConsole) {
    struct Case {
        QByteArray Line;
        QList<QByteArray> Tokens;
    };
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"cs 5 \"hello world\"", {"cs", "5", "hello world"}},
        {"print \"a\"\"b\" c", {"print", "a", "b", "c"}},
        {"cs 5 \"unterminated", {"cs", "5", "unterminated"}},
        {"chat \"x\"y", {"chat", "x", "y"}},
        {"a // comment", {"a"}},
        {"a/b//c", {"a/b"}},
        {"a /* skipped */ b", {"a", "b"}},
        {"a /* never closed", {"a"}},
        {"cs 3 \"\"", {"cs", "3", ""}},
        {"tab\tand\nnewline", {"tab", "and", "newline"}},
        // Bytes below the space separate tokens.
        {QByteArray("a\x01"
                    "b"),
         {"a", "b"}},
    };
    // Streaming the line into the failure message shows which case broke.
    for (const Case& c : cases) EXPECT_EQ(TokenizeCommand(c.Line), c.Tokens) << c.Line.constData();
    // At most 1024 tokens.
    QByteArray many;
    // 1100 tokens are written. Only the first 1024 must come back, so the cap drops the rest
    // without failing.
    for (int i = 0; i < 1100; ++i) many += "t ";
    EXPECT_EQ(TokenizeCommand(many).size(), 1024);
}

// Info strings are backslash-separated key and value pairs. Lookup ignores the case of the key.
// The leading backslash is optional, as "noslash\v" shows. A missing key, an empty info string and
// a key with nothing after it all give an empty value.
TEST(Quake3Commands, InfoValues) {
    const QByteArray info = "\\mapname\\oa_shouse\\g_gametype\\0\\Protocol\\71\\empty\\\\last\\x";
    EXPECT_EQ(InfoValue(info, "mapname"), "oa_shouse");
    EXPECT_EQ(InfoValue(info, "protocol"), "71");  // keys without case
    EXPECT_EQ(InfoValue(info, "g_gametype"), "0");
    EXPECT_EQ(InfoValue(info, "empty"), "");
    EXPECT_EQ(InfoValue(info, "last"), "x");
    EXPECT_EQ(InfoValue(info, "missing"), "");
    EXPECT_EQ(InfoValue("", "mapname"), "");
    EXPECT_EQ(InfoValue("noslash\\v", "noslash"), "v");
    EXPECT_EQ(InfoValue("\\dangling", "dangling"), "");
}

// The tracker is seeded through SetFromGameState at indices 0 and 5. Each step then applies one
// server command and checks two things: the string at the step's index, and whether a bcs group is
// still open.
TEST(Quake3Commands, ConfigstringCommands) {
    Configstrings strings;
    strings.SetFromGameState(0, "\\protocol\\68");
    strings.SetFromGameState(5, "old");
    struct Step {
        QByteArray Command;
        int Index;
        QByteArray Value;
        bool Open;
    };
    // The command word must be exactly "cs", so "CS" is ignored. A "cs" inside a quoted print
    // argument changes nothing. The tokens after the index are joined with single spaces, which is
    // why "several words  here" loses its double space. "007" reads as 7. A bcs0 opens a group,
    // bcs1 appends, and bcs2 appends and then sets the string. The middle piece is optional, so
    // bcs0 "a" and bcs2 "b" give "ab".
    const Step steps[] = {
        {"cs 5 \"new value\"", 5, "new value", false},
        {"cs 6 several words  here", 6, "several words here", false},
        {"cs 5 \"\"", 5, "", false},
        {"print \"cs 7 x\"", 7, "", false},
        {"CS 7 upper", 7, "", false},  // the game compares names with case
        {"cs 007 padded", 7, "padded", false},
        // A big configstring arrives in pieces and is set once complete.
        {"bcs0 9 \"first \"", 9, "", true},
        {"bcs1 9 \"middle \"", 9, "", true},
        {"bcs2 9 \"last\"", 9, "first middle last", false},
        {"bcs0 10 \"a\"", 10, "", true},
        {"bcs2 10 \"b\"", 10, "ab", false},
        // The game reads the index with atoi(): no number is 0.
        {"cs x \"\\protocol\\68\"", 0, "\\protocol\\68", false},
    };
    for (const Step& step : steps) {
        strings.ApplyServerCommand(step.Command);
        // Streaming the command into the message names the failing step, since the loop gives no
        // other context.
        EXPECT_EQ(strings.At(step.Index), step.Value) << step.Command.constData();
        EXPECT_EQ(strings.GroupOpen(), step.Open) << step.Command.constData();
    }
    // Index 0 ends up holding the text the last step wrote, which is the same as the game-state
    // value.
    EXPECT_EQ(strings.At(kCsServerInfo), "\\protocol\\68");
    // Copies share and do not see later changes.
    const Configstrings copy = strings;
    strings.ApplyServerCommand("cs 0 changed");
    EXPECT_EQ(copy.At(kCsServerInfo), "\\protocol\\68");
    EXPECT_EQ(strings.At(kCsServerInfo), "changed");
    // A new game state forgets everything, an open group included.
    strings.ApplyServerCommand("bcs0 11 \"x\"");
    strings.Clear();
    EXPECT_FALSE(strings.GroupOpen());
    EXPECT_EQ(strings.At(kCsServerInfo), "");
}

// Each case runs on a fresh Configstrings and must throw DemoError at some command. Valid indices
// stop below 1024, and negative ones are rejected. Two 7000-byte strings fit within the total but
// a third does not. A bcs group of 7000+900+900 = 8800 bytes passes its own limit. A lone bcs2
// with no group open, whose text is itself "bcs2", must also fail.
TEST(Quake3Commands, WhereTheGameStopsSoDoesTheReader) {
    const QByteArray nearlyFull(7000, 'x');
    struct Case {
        const char* What;
        QList<QByteArray> Commands;
    };
    const Case cases[] = {
        {"index past the last", {"cs 1024 x"}},
        {"negative index", {"cs -1 x"}},
        {"strings past the game's total",
         {"cs 1 \"" + nearlyFull + "\"", "cs 2 \"" + nearlyFull + "\"",
          "cs 3 \"" + nearlyFull + "\""}},
        {"big configstring past its limit",
         {"bcs0 4 \"" + nearlyFull + "\"", "bcs1 4 \"" + QByteArray(900, 'y') + "\"",
          "bcs2 4 \"" + QByteArray(900, 'z') + "\""}},
        {"group that spells another bcs2", {"bcs2 4 \"bcs2\""}},
    };
    for (const Case& c : cases) {
        Configstrings strings;
        EXPECT_THROW(
            {
                for (const QByteArray& command : c.Commands) strings.ApplyServerCommand(command);
            },
            DemoError)
            << c.What;
    }
    Configstrings strings;
    // The game-state path keeps the same index limit and the same total size limit as the command
    // path.
    EXPECT_THROW(strings.SetFromGameState(1024, "x"), DemoError);
    EXPECT_THROW(
        {
            for (int i = 0; i < 3; ++i) strings.SetFromGameState(i, nearlyFull);
        },
        DemoError);
}

}  // namespace
}  // namespace vek::demo::quake3
