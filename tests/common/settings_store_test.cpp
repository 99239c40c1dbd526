#include "common/settings_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Points the store at a fresh INI file for the length of a test.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("VekComm.ini");
        qputenv("VEKCOMM_SETTINGS", path_.toUtf8());
    }
    void TearDown() override { qunsetenv("VEKCOMM_SETTINGS"); }

    QString FileText() const {
        QFile file(path_);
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
    EXPECT_TRUE(text.contains("StartMiniMized=1")) << text.toStdString();

    SettingsStore again("Relay");
    EXPECT_EQ(again.ReadString("Password", ""), "secret");
    EXPECT_EQ(again.ReadInteger("BytesPerSecond", 0), -42);
    EXPECT_TRUE(again.ReadBool("StartMiniMized", false));
    SettingsStore other("Config");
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
    EXPECT_TRUE(store.ReadBool("StartMiniMized", false));  // any number but 0
    store.WriteString("StartMiniMized", "yes");
    EXPECT_FALSE(store.ReadBool("StartMiniMized", false));  // not a number: default
}
