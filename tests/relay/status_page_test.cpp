// The relay's status page in a real browser (headless Chromium) while a demo
// streams: it shows the match (map, game type, time, scores, players with
// their names in their colours) at a phone's width, runs without a script
// error, and is saved as pictures beside the window screenshots.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <map>

#include "relay_process.h"
#include "tests/demo/demo_files.h"
#include "tests/support/camera_upload.h"

namespace {

using vek::demo::testing::MessageBuilder;

struct BrowserRun {
    bool ran = false;
    QString dom;
    QStringList console;  // the page's console messages
    QString errors;       // the browser's own output, for a failure message
};

// Loads url in headless Chromium at the given size, with a few seconds for
// the page's scripts; saves a screenshot when screenshot is set, otherwise
// dumps the page as its scripts left it.
BrowserRun RunBrowser(const QString& url, const QSize& size, const QString& screenshot = {}) {
    BrowserRun run;
    QString program = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("chromium-browser"));
    if (program.isEmpty()) {
        run.errors = QStringLiteral("chromium is not installed (scripts/install-deps installs it)");
        return run;
    }
    QTemporaryDir profile;
    QStringList arguments = {
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--hide-scrollbars",
        "--user-data-dir=" + profile.path(),
        "--enable-logging=stderr",
        "--v=0",
        "--virtual-time-budget=4000",
        QStringLiteral("--window-size=%1,%2").arg(size.width()).arg(size.height())};
    arguments << (screenshot.isEmpty() ? QStringLiteral("--dump-dom")
                                       : QStringLiteral("--screenshot=") + screenshot);
    arguments << url;
    QProcess browser;
    browser.start(program, arguments);
    if (!browser.waitForFinished(120000)) {
        browser.kill();
        browser.waitForFinished();
        run.errors = QStringLiteral("chromium did not finish");
        return run;
    }
    run.ran = browser.exitStatus() == QProcess::NormalExit && browser.exitCode() == 0;
    run.dom = QString::fromUtf8(browser.readAllStandardOutput());
    run.errors = QString::fromUtf8(browser.readAllStandardError());
    for (const QString& line : run.errors.split('\n')) {
        if (line.contains(":CONSOLE")) run.console << line;
    }
    return run;
}

// What the element with this id holds (up to its own closing tag), and
// the same as text: tags taken out.
QString ElementHtml(const QString& dom, const QString& id) {
    const qsizetype at = dom.indexOf("id=\"" + id + "\"");
    if (at < 0) return QString();
    const qsizetype open = dom.lastIndexOf('<', at);
    const QString tag = dom.mid(open + 1).section(QRegularExpression("[ >]"), 0, 0);
    const qsizetype start = dom.indexOf('>', at) + 1;
    const QRegularExpression tags("<(/?)" + tag + "[ >]");
    int depth = 1;
    for (QRegularExpressionMatchIterator it = tags.globalMatch(dom, start); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        depth += m.captured(1).isEmpty() ? 1 : -1;
        if (depth == 0) return dom.mid(start, m.capturedStart() - start);
    }
    return QString();
}

std::string ElementText(const QString& dom, const QString& id) {
    return ElementHtml(dom, id).remove(QRegularExpression("<[^>]*>")).toStdString();
}

// A team game whose players' names carry colour codes, one snapshot in.
QByteArray ColouredTeamGame() {
    QList<QByteArray> strings = vek::demo::testing::ServerInfoStrings(
        "\\protocol\\68\\mapname\\q3ctf4\\g_gametype\\4\\capturelimit\\8\\timelimit\\15");
    strings[3] = "Space CTF";
    strings[6] = "3";
    strings[7] = "1";
    strings[21] = "1000";
    strings[544] = "n\\^1Red^7Dragon\\t\\1";
    strings[545] = "n\\^4Blue^3Bird\\t\\2\\skill\\4";
    strings[546] = "n\\^0Shadow\\t\\2\\skill\\2";
    strings[547] = "n\\^2Look^5er\\t\\3";
    QByteArray demo =
        vek::demo::quake3::DemoRecord(7, MessageBuilder().GameState(0, strings).Finish());
    vek::demo::quake3::Snapshot snapshot;
    snapshot.ServerTime = 135500;
    snapshot.Player.Persistant[0] = 12;
    demo += vek::demo::quake3::DemoRecord(8, MessageBuilder().Snapshot(snapshot).Finish());
    return demo;
}

class StatusPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        folder_ = qEnvironmentVariable("VEK_SCREENSHOT_DIR");
        ASSERT_FALSE(folder_.isEmpty()) << "VEK_SCREENSHOT_DIR is not set";
        ASSERT_TRUE(QDir().mkpath(folder_));
        relay_ = std::make_unique<RelayProcess>(dir_.filePath("VekComm.ini"));
        relay_->Start(RelayArguments());
        ASSERT_NE(relay_->httpPort, 0);
        url_ = QStringLiteral("http://127.0.0.1:%1/").arg(relay_->httpPort);
    }
    virtual QStringList RelayArguments() const { return {}; }
    // The page's DOM once its scripts ran, checked for script errors.
    QString Dom() { return Dom(url_); }
    QString Dom(const QString& url) {
        const BrowserRun run = RunBrowser(url, QSize(390, 844));
        EXPECT_TRUE(run.ran) << run.errors.toStdString();
        EXPECT_TRUE(run.console.isEmpty()) << run.console.join('\n').toStdString();
        EXPECT_EQ(ElementText(run.dom, "connection").rfind("Updated", 0), 0u)
            << ElementText(run.dom, "connection");
        return run.dom;
    }
    void Screenshot(const QString& name, const QSize& size = QSize(390, 844),
                    const QString& url = {}) {
        const QString path = folder_ + "/" + name + ".png";
        QFile::remove(path);
        const BrowserRun run = RunBrowser(url.isEmpty() ? url_ : url, size, path);
        EXPECT_TRUE(run.ran) << run.errors.toStdString();
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }

    QTemporaryDir dir_;
    QString folder_;
    QString url_;
    std::unique_ptr<RelayProcess> relay_;
};

TEST_F(StatusPageTest, ShowsTheMatchOfOpenArenasRecordingAtAPhonesWidth) {
    QString dom = Dom();
    EXPECT_FALSE(dom.contains(QRegularExpression("id=\"match-none\"[^>]*hidden")));
    EXPECT_TRUE(dom.contains(QRegularExpression("id=\"match\"[^>]*hidden")));

    const QByteArray demo = vek::demo::testing::ReadDemo088();
    ASSERT_FALSE(demo.isEmpty()) << "OpenArena's demo088-test1.dm_71 is missing";
    ASSERT_TRUE(vek_test::UploadDemoAsCamera(relay_->senderPort, demo));
    dom = Dom();
    EXPECT_EQ(ElementText(dom, "match-map"), "oa_shouse");
    EXPECT_EQ(ElementText(dom, "match-title"), "\u2013 The Strange House");
    EXPECT_EQ(ElementText(dom, "match-type"), "Free For All");
    EXPECT_EQ(ElementText(dom, "match-time"), "5:07");
    EXPECT_EQ(ElementText(dom, "match-scores"), "1st: 53 \u00b7 2nd: 10");
    EXPECT_EQ(ElementText(dom, "match-limits"), "none");
    const QString players = QString::fromStdString(ElementText(dom, "players-body"));
    for (const char* name :
         {"Test Player", "Assassin", "Ayumi", "Beret", "Gargoyle", "Grism", "Jenna", "Kyonshi",
          "Liz", "Major", "Merman", "Penguin", "Sergei", "Skelebot", "Tony"}) {
        EXPECT_TRUE(players.contains(name)) << name;
    }
    EXPECT_EQ(dom.count("<tr class=\"recording\">"), 1);
    Screenshot("relay-page-phone");
    Screenshot("relay-page-desktop", QSize(1024, 900));
}

TEST_F(StatusPageTest, NamesInTheirColoursAndTeamScores) {
    ASSERT_TRUE(vek_test::UploadDemoAsCamera(relay_->senderPort, ColouredTeamGame()));
    const QString dom = Dom();
    EXPECT_EQ(ElementText(dom, "match-map"), "q3ctf4");
    EXPECT_EQ(ElementText(dom, "match-type"), "Capture the Flag");
    EXPECT_EQ(ElementText(dom, "match-time"), "2:14 of 15:00");
    EXPECT_EQ(ElementText(dom, "match-scores"), "Red 3 : Blue 1");
    EXPECT_EQ(ElementText(dom, "match-limits"), "8 captures, 15 min");
    // Each run of a name in its own colour; the text is the plain name.
    for (const char* span :
         {"<span class=\"c1\" style=\"color: rgb(255, 0, 0);\">Red</span>"
          "<span class=\"c7\" style=\"color: rgb(255, 255, 255);\">Dragon</span>",
          "<span class=\"c4\" style=\"color: rgb(0, 0, 255);\">Blue</span>"
          "<span class=\"c3\" style=\"color: rgb(255, 255, 0);\">Bird</span>",
          "<span class=\"c0\" style=\"color: rgb(0, 0, 0);\">Shadow</span>"}) {
        EXPECT_TRUE(dom.contains(span)) << span;
    }
    const QString players = QString::fromStdString(ElementText(dom, "players-body"));
    for (const char* name : {"RedDragon", "BlueBird", "Shadow", "Looker"}) {
        EXPECT_TRUE(players.contains(name)) << name;
    }
    EXPECT_FALSE(players.contains('^'));
    Screenshot("relay-page-colours");
}

// A relay carrying two streams, each with its own camera: the front page
// lists both with their matches, each stream's name leads to its own page and
// each "Watch" link opens VekStream on that stream's viewer port at the host
// the browser used.
class StreamsPageTest : public StatusPageTest {
protected:
    QStringList RelayArguments() const override {
        return {"--stream", "cup1:0:0", "--stream", "cup2:0:0:3"};
    }
};

TEST_F(StreamsPageTest, ListsEveryStreamWithItsMatchAndAWatchLinkToItsViewerPort) {
    std::map<std::string, vek::ListeningLine> streams;
    ASSERT_TRUE(WaitFor([&] {
        for (const vek::ListeningLine& line :
             vek::FindListeningLines(relay_->NoteLines().join('\n').toStdString() + "\n")) {
            streams[line.stream] = line;
        }
        return streams.size() == 2;
    })) << relay_->NoteLines().join('\n').toStdString();
    ASSERT_EQ(streams.count("cup1"), 1u);
    ASSERT_EQ(streams.count("cup2"), 1u);
    const QByteArray demo088 = vek::demo::testing::ReadDemo088();
    ASSERT_FALSE(demo088.isEmpty()) << "OpenArena's demo088-test1.dm_71 is missing";
    ASSERT_TRUE(vek_test::UploadDemoAsCamera(streams["cup1"].senderPort, demo088));
    ASSERT_TRUE(vek_test::UploadDemoAsCamera(streams["cup2"].senderPort, ColouredTeamGame()));

    // The front page (no stream "main"): the list alone.
    QString dom = Dom();
    EXPECT_FALSE(dom.contains(QRegularExpression("id=\"streams-section\"[^>]*hidden")));
    EXPECT_TRUE(dom.contains(QRegularExpression("id=\"stream-status\"[^>]*hidden")));
    const struct {
        const char* name;
        const char* match;
    } rows[] = {
        {"cup1", "oa_shouse \u2013 The Strange House, Free For All, 5:07, 53 : 10"},
        {"cup2", "q3ctf4 \u2013 Space CTF, Capture the Flag, 2:14, Red 3 : Blue 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString html = ElementHtml(dom, QStringLiteral("stream-%1").arg(row.name));
        EXPECT_TRUE(html.contains(QStringLiteral("href=\"/streams/%1/\">%1</a>").arg(row.name)))
            << html.toStdString();
        EXPECT_TRUE(html.contains(
            QStringLiteral("href=\"vek://127.0.0.1:%1\"").arg(streams[row.name].viewerPort)))
            << html.toStdString();
        EXPECT_TRUE(html.contains(">Watch</a>")) << html.toStdString();
        // Each camera has sent its demo and gone.
        EXPECT_TRUE(html.contains("<td class=\"idle\">idle</td>")) << html.toStdString();
        EXPECT_TRUE(html.contains(QString::fromUtf8(row.match))) << html.toStdString();
    }
    EXPECT_LT(dom.indexOf("id=\"stream-cup1\""), dom.indexOf("id=\"stream-cup2\""));
    Screenshot("relay-page-streams-phone");
    Screenshot("relay-page-streams-desktop", QSize(1024, 600));

    // A stream's own page, reached by another name of the machine: its match,
    // the list with the links at that name.
    const QString cup2 = QStringLiteral("http://localhost:%1/streams/cup2/").arg(relay_->httpPort);
    dom = Dom(cup2);
    EXPECT_FALSE(dom.contains(QRegularExpression("id=\"stream-status\"[^>]*hidden")));
    EXPECT_EQ(ElementText(dom, "match-map"), "q3ctf4");
    EXPECT_EQ(ElementText(dom, "match-scores"), "Red 3 : Blue 1");
    EXPECT_TRUE(dom.contains("<tr id=\"stream-cup2\" class=\"current\">"));
    for (const char* name : {"cup1", "cup2"}) {
        EXPECT_TRUE(dom.contains(
            QStringLiteral("href=\"vek://localhost:%1\"").arg(streams[name].viewerPort)))
            << name;
    }
    Screenshot("relay-page-stream-cup2", QSize(1024, 900), cup2);
}

}  // namespace
