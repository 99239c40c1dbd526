// The "Route" page, offscreen: its controls, the frame step on the paint box,
// the paint, and the two buttons with their dialog and error boxes.

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <stdexcept>

#include "common/error_box.h"
#include "routemap_test_support.h"

using routetest::FakeSource;
using routetest::kRed;
using routetest::kWhite;
using routetest::MapFolder;
using routetest::Pixel;

// The error box handler keeps captions and texts in separate lists. The save dialog stub counts
// its runs, records the extension and filters it was given, and returns dialogAnswer; an empty
// answer acts as a cancel.
class RoutePage : public testing::Test {
protected:
    void SetUp() override {
        vek::SetErrorBoxHandler([this](const QString& caption, const QString& text) {
            captions.append(caption);
            errors.append(text);
        });
        source.path = {{10, -1000, 200}, {20, 1000, 601}, {30, 0, 400}};
        source.events = {{30, "Sarge", "Bones"}};
        page.SetSource(&source);
        page.SetSaveDialog([this](QWidget*, const QString& extension, const QStringList& filters) {
            ++dialogRuns;
            dialogExtension = extension;
            dialogFilters = filters;
            return dialogAnswer;
        });
    }
    void TearDown() override { vek::SetErrorBoxHandler({}); }

    QPushButton* Button(const char* name) { return page.findChild<QPushButton*>(name); }

    routetest::AppGuard app;  // first: the page needs the application
    MapFolder folder;
    FakeSource source;
    // Declared after source, so the page is destroyed before the source it points to.
    TRouteMapPage page;
    QStringList captions, errors;
    int dialogRuns = 0;
    QString dialogExtension;
    QStringList dialogFilters;
    QString dialogAnswer;
};

// The sizes checked here are the design ones, before any FrameStep.
TEST_F(RoutePage, ControlsByName) {
    ASSERT_NE(Button("OriginButton"), nullptr);
    EXPECT_EQ(Button("OriginButton")->text(), "Save New Origin");
    ASSERT_NE(Button("SaveAsBitmap"), nullptr);
    EXPECT_EQ(Button("SaveAsBitmap")->text(), "Save To Bitmap");
    const auto* deaths = page.findChild<QLabel*>("YourDeathsLabel");
    const auto* kills = page.findChild<QLabel*>("YourKillsLabel");
    ASSERT_NE(deaths, nullptr);
    ASSERT_NE(kills, nullptr);
    EXPECT_EQ(deaths->text(), "Your Deaths");
    EXPECT_EQ(kills->text(), "Your Kills");
    EXPECT_TRUE(deaths->font().bold());
    EXPECT_EQ(deaths->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(kills->palette().color(QPalette::WindowText), QColor(0, 255, 0));
    const auto* scrollBox = page.findChild<QScrollArea*>("ScrollBox");
    ASSERT_NE(scrollBox, nullptr);
    EXPECT_EQ(scrollBox->widget(), page.RouteDraw());
    EXPECT_EQ(page.RouteDraw()->objectName(), "RouteDraw");
    EXPECT_EQ(page.RouteDraw()->size(), QSize(408, 361));
}

TEST_F(RoutePage, FrameStepSizesAndPaintsTheBox) {
    // FrameStep resizes the box to the 201 by 1001 frame, and the grab shows the death marker at
    // (100, 500).
    page.FrameStep();
    EXPECT_EQ(page.RouteDraw()->size(), QSize(201, 1001));
    const QImage shown = page.RouteDraw()->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(201, 1001));
    EXPECT_EQ(Pixel(shown, 100, 500), kRed);
    EXPECT_EQ(Pixel(shown, 180, 100), kWhite);

    // A game with no path on a map without origin: the box keeps its size.
    FakeSource empty;
    page.SetSource(&empty);
    page.FrameStep();
    // With no path and no origin the frame stays unset, so FrameStep leaves the size alone and the
    // paint is plain white.
    EXPECT_FALSE(page.Route().FrameIsSet());
    EXPECT_EQ(page.RouteDraw()->size(), QSize(201, 1001));
    EXPECT_EQ(Pixel(page.RouteDraw()->grab().toImage(), 100, 500), kWhite);
}

TEST_F(RoutePage, BadOriginFileThrowsAndKeepsTheSize) {
    folder.Write(folder.Maps() + "q3dm17.ogn", "-100\r\nxyz\r\n100\r\n100\r\n");
    // The throw comes before any resize; MinX is already -100 when "xyz" on the second line fails.
    EXPECT_THROW(page.FrameStep(), std::runtime_error);
    EXPECT_EQ(page.RouteDraw()->size(), QSize(408, 361));
    EXPECT_EQ(page.Route().MinX, -100);
}

TEST_F(RoutePage, SaveNewOriginButtonWritesTheFrame) {
    page.FrameStep();
    Button("OriginButton")->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    // The origin file holds the frame's MinX, MinY, MaxX and MaxY, one per line, each ended by
    // CRLF.
    EXPECT_EQ(MapFolder::Read(folder.Maps() + "q3dm17.ogn"), "-1000\r\n200\r\n1000\r\n601\r\n");

    // Without the "timersq3" folder the error box names the file.
    ASSERT_TRUE(QDir(folder.Maps()).removeRecursively());
    Button("OriginButton")->click();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Cannot create file \"" + folder.Maps() + "q3dm17.ogn\""))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith('.'));
    // Error boxes from the page carry the caption "VekStream".
    EXPECT_EQ(captions[0], "VekStream");

    // A map name that leads out of the folder gets an error, no file.
    source.map = "../q3dm17";
    Button("OriginButton")->click();
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[1].contains("../q3dm17")) << errors[1].toStdString();
    // Nothing is written one level up, in Root.
    EXPECT_FALSE(QFileInfo::exists(folder.Root() + "q3dm17.ogn"));
}

TEST_F(RoutePage, SaveToBitmapThroughTheDialog) {
    page.FrameStep();
    dialogAnswer = folder.Root() + "saved.jpg";
    Button("SaveAsBitmap")->click();
    EXPECT_EQ(dialogRuns, 1);
    // The dialog gets "jpg" without a dot, and two filters.
    EXPECT_EQ(dialogExtension, "jpg");
    EXPECT_EQ(dialogFilters, QStringList({"Jpeg (*.jpg)", "All Files (*)"}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    const QImage saved = QImageReader(dialogAnswer, "jpeg").read();
    // The saved picture has the box's size.
    EXPECT_EQ(saved.size(), page.RouteDraw()->size());
    EXPECT_GT(qRed(saved.pixel(100, 500)), 200);

    // Cancelled: nothing written, no error.
    dialogAnswer.clear();
    Button("SaveAsBitmap")->click();
    EXPECT_EQ(dialogRuns, 2);
    EXPECT_TRUE(errors.isEmpty());

    // A folder that does not exist: the error box names the file.
    dialogAnswer = folder.Root() + "missing/saved.jpg";
    Button("SaveAsBitmap")->click();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(dialogAnswer)) << errors[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(dialogAnswer));
}

TEST_F(RoutePage, WithoutAGameThePageStaysWhite) {
    page.SetSource(nullptr);
    // Without a source, FrameStep changes nothing: the box keeps its design size and paints white
    // from corner to corner.
    page.FrameStep();
    EXPECT_EQ(page.RouteDraw()->size(), QSize(408, 361));
    const QImage shown = page.RouteDraw()->grab().toImage();
    EXPECT_EQ(Pixel(shown, 0, 0), kWhite);
    EXPECT_EQ(Pixel(shown, 407, 360), kWhite);

    // Without a game the origin button writes nothing, and saving gives a blank picture of the box
    // size without an error.
    Button("OriginButton")->click();
    EXPECT_TRUE(QDir(folder.Maps()).isEmpty());
    dialogAnswer = folder.Root() + "blank.jpg";
    Button("SaveAsBitmap")->click();
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(QImageReader(dialogAnswer).size(), QSize(408, 361));
}
