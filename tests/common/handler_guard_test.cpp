// The adapters' guard around engine handlers.
#include "common/handler_guard.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <new>

#include "common/engine_error.h"

namespace {

// Each row gives GuardHandler a handler and the exact texts its report callback must receive. A
// handler that returns gives no report, and each escaped exception gives one report. The rows
// cover engine errors, std::runtime_error, std::bad_alloc, an empty message (reported as "Unknown
// error") and non-ASCII text that must arrive unchanged.
TEST(HandlerGuard, EscapedErrorsAreReportedWithTheirTextAndGoNoFurther) {
    const struct {
        const char* name;
        std::function<void()> handler;
        QStringList reports;
    } rows[] = {
        {"returns", [] {}, {}},
        {"io",
         [] { throw vek::IoError(QStringLiteral("Cannot create file x")); },
         {"Cannot create file x"}},
        {"peer",
         [] { throw vek::PeerError("frame header is not a valid header"); },
         {"frame header is not a valid header"}},
        {"state",
         [] { throw vek::StateError("sender gone while idle"); },
         {"sender gone while idle"}},
        {"below the engine", [] { throw std::runtime_error("buffer error"); }, {"buffer error"}},
        {"memory", [] { throw std::bad_alloc(); }, {"std::bad_alloc"}},
        {"no text", [] { throw std::runtime_error(""); }, {"Unknown error"}},
        {"UTF-8",
         [] { throw vek::IoError(QString::fromUtf8("Datei gr\xc3\xbc\xc3\x9f")); },
         {QString::fromUtf8("Datei gr\xc3\xbc\xc3\x9f")}},
    };
    // reports is fresh for each row, so each list is compared against that row alone.
    // EXPECT_NO_THROW checks that nothing escapes the guard.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList reports;
        EXPECT_NO_THROW(
            vek::GuardHandler(row.handler, [&](const QString& text) { reports << text; }));
        EXPECT_EQ(reports, row.reports);
    }
}

// An engine's error keeps its text for the user.
TEST(HandlerGuard, EngineErrorTextIsWhatItWasMadeWith) {
    // Text() returns the message unchanged, both for a QString built from UTF-8 and for a plain C
    // string.
    EXPECT_EQ(vek::IoError(QString::fromUtf8("Datei gr\xc3\xbc\xc3\x9f")).Text(),
              QString::fromUtf8("Datei gr\xc3\xbc\xc3\x9f"));
    EXPECT_EQ(vek::PeerError("frame header is not a valid header").Text(),
              "frame header is not a valid header");
}

}  // namespace
