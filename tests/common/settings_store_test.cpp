/*
 * Tests SettingsStore against a real INI file. The fixture points VEKCOMM_SETTINGS at a file in a
 * fresh temporary directory, which each store in a test then uses. Values are kept as text per
 * section and read back with the caller's default when missing or unparsable. The tick helpers
 * accept TickMs only from 20 to 1000 milliseconds.
 */
#include "common/settings_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/tick_setting.h"

namespace {

// Points the store at a fresh INI file for the length of a test.
class SettingsStoreTest : public ::testing::Test {
protected:
    // ASSERT stops the test if the temporary directory could not be made. SetUp runs before the
    // test body, so stores built there already see the variable.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("VekComm.ini");
        qputenv("VEKCOMM_SETTINGS", path_.toUtf8());
    }
    // Unsetting the variable keeps later tests from using this file, which QTemporaryDir removes
    // when it is destroyed.
    void TearDown() override { qunsetenv("VEKCOMM_SETTINGS"); }

    QString FileText() const {
        QFile file(path_);
        // A file that is unreadable or not yet written reads as empty text, so the contains checks
        // fail and print it.
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll());
    }

    QTemporaryDir dir_;
    QString path_;
};

}  // namespace

TEST_F(SettingsStoreTest, MissingValuesYieldDefaults) {
    SettingsStore store("Relay");
    EXPECT_EQ(store.ReadString("Password", "halvik"), "halvik");
    EXPECT_EQ(store.ReadInteger("BytesPerSecond", 3000), 3000);
    EXPECT_FALSE(store.ReadBool("StartMiniMized", false));
    EXPECT_TRUE(store.ReadBool("StartMiniMized", true));
}

TEST_F(SettingsStoreTest, ValuesAreStoredAsTextInTheirSection) {
    {
        SettingsStore store("Relay");
        store.WriteString("Password", "secret");
        store.WriteInteger("BytesPerSecond", -42);
        store.WriteBool("StartMiniMized", true);
    }
    const QString text = FileText();
    EXPECT_TRUE(text.contains("[Relay]")) << text.toStdString();
    EXPECT_TRUE(text.contains("BytesPerSecond=-42")) << text.toStdString();
    // A bool is stored as 1, and an integer as decimal text with its sign.
    EXPECT_TRUE(text.contains("StartMiniMized=1")) << text.toStdString();

    SettingsStore again("Relay");
    EXPECT_EQ(again.ReadString("Password", ""), "secret");
    EXPECT_EQ(again.ReadInteger("BytesPerSecond", 0), -42);
    EXPECT_TRUE(again.ReadBool("StartMiniMized", false));
    SettingsStore other("Config");
    // Sections are separate: the Password written under Relay is not seen from Config.
    EXPECT_FALSE(other.Contains("Password"));
}

TEST_F(SettingsStoreTest, IntegerTextThatDoesNotParseYieldsTheDefault) {
    struct Case {
        const char* stored;
        int expected;
    };
    const Case cases[] = {{"123", 123},    {"-7", -7}, {"abc", 3000},
                          {"12abc", 3000}, {"", 3000}, {"99999999999", 3000}};
    for (const Case& c : cases) {
        SettingsStore store("Config");
        store.WriteString("BytesPerSecond", c.stored);
        EXPECT_EQ(store.ReadInteger("BytesPerSecond", 3000), c.expected) << c.stored;
    }
    SettingsStore store("Config");
    store.WriteString("StartMiniMized", "2");
    // The text is parsed as an integer: "2" reads as true, while "yes" does not parse and gives
    // the default false.
    EXPECT_TRUE(store.ReadBool("StartMiniMized", false));  // any number but 0
    store.WriteString("StartMiniMized", "yes");
    EXPECT_FALSE(store.ReadBool("StartMiniMized", false));  // not a number: default
}

// The tick of camera and viewer (one TickMs in section Config for both): 20
// to 1000 milliseconds; missing, not a number or out of range reads as 1000.
// --tick-ms takes the same range and wins when given.
TEST_F(SettingsStoreTest, TickIsReadInItsRangeAndTheOptionWins) {
    struct Case {
        const char* stored;  // nullptr: no value
        int tickMs;
    };
    // Out-of-range values such as 19, 1001 and -20 fall back to 1000 rather than being clamped;
    // surrounding spaces are ignored, so " 75 " reads as 75.
    const Case cases[] = {{nullptr, 1000}, {"often", 1000}, {"19", 1000},   {"20", 20},
                          {"50", 50},      {"1000", 1000},  {"1001", 1000}, {"-20", 1000},
                          {"", 1000},      {" 75 ", 75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "missing");
        SettingsStore store("Config");
        if (c.stored) {
            store.WriteString("TickMs", c.stored);
        } else {
            store.Remove("TickMs");
        }
        EXPECT_EQ(vek::ReadTickMs(store), c.tickMs);
        // With 0 the stored value is used; a given option, here 200, wins over it.
        EXPECT_EQ(vek::ChosenTickMs(0, store), c.tickMs);
        EXPECT_EQ(vek::ChosenTickMs(200, store), 200);
        // Only read: the stored text stays as it was.
        EXPECT_EQ(store.ReadString("TickMs", "missing"), c.stored ? c.stored : "missing");
    }
    // The relay's section has a TickMs of its own.
    SettingsStore("Config").WriteString("TickMs", "60");
    SettingsStore("Relay").WriteString("TickMs", "40");
    EXPECT_EQ(vek::ReadTickMs(SettingsStore("Config")), 60);
    EXPECT_EQ(vek::ReadTickMs(SettingsStore("Relay")), 40);
}

TEST(TickOptionTest, OnlyWholeMillisecondsFrom20To1000) {
    struct Case {
        const char* text;
        bool accepted;
        int tickMs;
    };
    const Case cases[] = {{"20", true, 20},   {"50", true, 50},   {"1000", true, 1000},
                          {"19", false, 0},   {"1001", false, 0}, {"0", false, 0},
                          {"-50", false, 0},  {"fast", false, 0}, {"50ms", false, 0},
                          {"50.5", false, 0}, {"", false, 0},     {"0x32", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int tickMs = 0;
        EXPECT_EQ(vek::ParseTickMs(c.text, tickMs), c.accepted);
        EXPECT_EQ(tickMs, c.tickMs);
    }
}
