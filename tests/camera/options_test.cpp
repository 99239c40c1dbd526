// VekCam's command line: what each line sets, and the words of every error.
#include <gtest/gtest.h>

#include "camera/cam_options.h"
#include "common/game_lookup.h"

namespace {

// Puts a program name first, as on a real command line, so every test argument is parsed as an
// option.
vek::CamOptions Parse(const QStringList& arguments) {
    return vek::ParseCamOptions(QStringList{"VekCam"} + arguments);
}

// Each row's error must match word for word; the --game row takes its text from the game lookup's
// own check, so it follows that wording.
TEST(CamOptions, ErrorsInTheCamerasOwnWords) {
    // The rows also show that switches such as --headless and --list-games refuse an attached
    // value, that a single dash never starts a known option, and that a relay of only spaces
    // counts as missing.
    const struct {
        QStringList arguments;
        QString error;
    } cases[] = {
        {{"--headless"}, "--headless needs --relay ADDRESS"},
        {{"--headless", "--relay", ""},
         "--relay needs the relay's host name or numeric address, such as 127.0.0.1"},
        {{"--relay=  "},
         "--relay needs the relay's host name or numeric address, such as 127.0.0.1"},
        {{"--relay", "127.0.0.1", "--sender-port", "70000"},
         "--sender-port needs a port number from 1 to 65535"},
        {{"--sender-port=0"}, "--sender-port needs a port number from 1 to 65535"},
        {{"--sender-port", "x1"}, "--sender-port needs a port number from 1 to 65535"},
        {{"--relay", "127.0.0.1", "--bogus"}, "unknown option --bogus"},
        {{"--bogus=3"}, "unknown option --bogus=3"},
        {{"-x"}, "unknown option -x"},
        {{"-relay", "127.0.0.1"}, "unknown option -relay"},
        {{"--headless=1", "--relay", "127.0.0.1"}, "unknown option --headless=1"},
        {{"--list-games=yes"}, "unknown option --list-games=yes"},
        {{"word"}, "unknown option word"},
        {{"--relay", "127.0.0.1", "--"}, "unknown option --"},
        {{"--relay"}, "--relay needs a value"},
        {{"--headless", "--relay", "127.0.0.1", "--game"}, "--game needs a value"},
        {{"--game="}, "--game needs a game name"},
        {{"--game", "doom"}, vek::GameRun::CheckOptions("doom", "")},
        {{"--game-program", "/usr/games/openarena"}, "--game-program needs --game NAME"},
        {{"--tick-ms", "19"},
         "--tick-ms needs a number of milliseconds from 20 to 1000, not \"19\""},
        {{"--tick-ms=1001"},
         "--tick-ms needs a number of milliseconds from 20 to 1000, not \"1001\""},
        {{"--tick-ms", "0"}, "--tick-ms needs a number of milliseconds from 20 to 1000, not \"0\""},
        {{"--tick-ms", "soon"},
         "--tick-ms needs a number of milliseconds from 20 to 1000, not \"soon\""},
        {{"--tick-ms="}, "--tick-ms needs a number of milliseconds from 20 to 1000, not \"\""},
        {{"--relay", "127.0.0.1", "--tick-ms"}, "--tick-ms needs a value"},
        // The value of --tick-ms is never taken for an option of its own.
        {{"--tick-ms", "-relay"},
         "--tick-ms needs a number of milliseconds from 20 to 1000, not \"-relay\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // Guards the table itself: an empty expected error would pass for a parse that succeeded.
        ASSERT_FALSE(c.error.isEmpty());
        EXPECT_EQ(Parse(c.arguments).Error, c.error);
    }
}

TEST(CamOptions, WhatALineSets) {
    const vek::CamOptions none = Parse({});
    EXPECT_TRUE(none.Error.isEmpty());
    EXPECT_FALSE(none.Headless);
    EXPECT_EQ(none.SenderPort, vek::kDefaultSenderPort);
    EXPECT_TRUE(none.Relay.isEmpty());
    EXPECT_EQ(none.TickMs, 0);  // not given: the setting counts

    // Both NAME VALUE and NAME=VALUE are accepted, and a repeated option keeps its last value, as
    // SenderPort 40001 shows.
    const vek::CamOptions all =
        Parse({"--headless", "--relay=127.0.0.1", "--sender-port", "40000", "--game", "openarena",
               "--game-program=/opt/oa/openarena", "--sender-port=40001"});
    EXPECT_TRUE(all.Error.isEmpty()) << all.Error.toStdString();
    EXPECT_TRUE(all.Headless);
    EXPECT_EQ(all.Relay, "127.0.0.1");
    EXPECT_EQ(all.SenderPort, 40001);  // the last one counts
    EXPECT_EQ(all.Game, "openarena");
    EXPECT_EQ(all.GameProgram, "/opt/oa/openarena");

    // The bounds 20 and 1000 are accepted, and of two tick values the later one wins.
    for (const auto& [arguments, tickMs] :
         {std::pair<QStringList, int>{{"--tick-ms", "50"}, 50},
          {{"--tick-ms=20"}, 20},
          {{"--tick-ms", "1000"}, 1000},
          {{"--tick-ms", "30", "--headless", "--relay", "127.0.0.1", "--tick-ms", "40"}, 40}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const vek::CamOptions options = Parse(arguments);
        EXPECT_TRUE(options.Error.isEmpty()) << options.Error.toStdString();
        EXPECT_EQ(options.TickMs, tickMs);
    }

    // The relay by name (looked up when connecting) or by IPv4 or IPv6 address.
    for (const char* relay : {"relay.example.org", "localhost", "::1", "10.0.0.7"}) {
        const vek::CamOptions options = Parse({"--headless", "--relay", relay});
        EXPECT_TRUE(options.Error.isEmpty()) << relay << ": " << options.Error.toStdString();
        EXPECT_EQ(options.Relay, relay);
    }

    // --list-games and --help parse without error and need no relay; --help with --headless
    // reports no error, although --headless alone asks for --relay.
    EXPECT_TRUE(Parse({"--list-games"}).ListGames);
    EXPECT_TRUE(Parse({"--list-games"}).Error.isEmpty());
    EXPECT_TRUE(Parse({"-h"}).Help);
    EXPECT_TRUE(Parse({"--help", "--headless"}).Help);
    EXPECT_TRUE(Parse({"--help", "--headless"}).Error.isEmpty());
}

}  // namespace
