// The drawing, checked on the pixels of rendered pictures, and the JPEG output.

#include <QFileInfo>
#include <QImageReader>
#include <stdexcept>
#include <string>

#include "routemap_test_support.h"

using routetest::FakeSource;
using routetest::kBlack;
using routetest::kLime;
using routetest::kRed;
using routetest::kWhite;
using routetest::MapFolder;
using routetest::Pixel;

namespace {

// Counts every pixel of the image that equals colour as read through Pixel.
int CountPixels(const QImage& image, QRgb colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) count += Pixel(image, x, y) == colour ? 1 : 0;
    }
    return count;
}

// A 6 x 6 square of colour from (X - 3, Y - 3) to (X + 2, Y + 2), and not beyond.
void ExpectSquare(const QImage& image, QPoint centre, QRgb colour) {
    // Failures inside the checks name the square's centre.
    SCOPED_TRACE(testing::Message() << "square at " << centre.x() << "," << centre.y());
    for (int dy = -3; dy <= 2; ++dy) {
        for (int dx = -3; dx <= 2; ++dx)
            EXPECT_EQ(Pixel(image, centre.x() + dx, centre.y() + dy), colour);
    }
    // The square spans -3..+2, so the first pixel outside is 4 away on the left or top and 3 away
    // on the right or bottom.
    EXPECT_NE(Pixel(image, centre.x() - 4, centre.y()), colour);
    EXPECT_NE(Pixel(image, centre.x() + 3, centre.y()), colour);
    EXPECT_NE(Pixel(image, centre.x(), centre.y() - 4), colour);
    EXPECT_NE(Pixel(image, centre.x(), centre.y() + 3), colour);
}

// Matches each channel within 39, for images that pass through lossy JPEG.
bool Near(QRgb pixel, int r, int g, int b) {
    return std::abs(qRed(pixel) - r) < 40 && std::abs(qGreen(pixel) - g) < 40 &&
           std::abs(qBlue(pixel) - b) < 40;
}

}  // namespace

// Each test gets its own MapFolder, which holds the map pictures and origin files the drawing
// reads.
class RouteDrawing : public testing::Test {
protected:
    void SetUp() override { routetest::EnsureApp(); }
    MapFolder folder;
};

// FrameStep takes the frame from the path: MinX -1000, MinY 200, MaxX 1000, MaxY 601. At two units
// per pixel, with y across and x down, that gives 201 by 1001. The death at 30 ms falls on the
// sample (0, 400), drawn at (100, 500).
TEST_F(RouteDrawing, FrameExamplePutsPositionAtItsPixel) {
    FakeSource source;
    source.path = {{10, -1000, 200}, {20, 1000, 601}, {30, 0, 400}};
    source.events = {{30, "Sarge", "Bones"}};
    TRouteMap route;
    const std::optional<QSize> size = route.FrameStep(source);
    ASSERT_TRUE(size.has_value());
    const QImage image = route.RenderImage(source, *size);
    ASSERT_EQ(image.size(), QSize(201, 1001));
    ExpectSquare(image, QPoint(100, 500), kRed);
    EXPECT_EQ(Pixel(image, 0, 0), kBlack);      // the route starts at (MinX, MinY)
    EXPECT_EQ(Pixel(image, 150, 750), kBlack);  // halfway along its first leg
    // The top right corner is far from the route and keeps the white background.
    EXPECT_EQ(Pixel(image, 200, 0), kWhite);
}

TEST_F(RouteDrawing, MarkersRedForDeathsLimeForKillsOnTopOfTheRoute) {
    FakeSource source;
    // Game units to pixels at 2 units per pixel, y to the right, x downwards.
    source.path = {
        {1000, 40, 40}, {2000, 40, 200}, {3000, 200, 40}, {4000, 200, 200}, {5000, 300, 300}};
    source.events = {
        {500, "Sarge", "Bones"},   // before the first sample: no marker
        {1500, "Bones", "Sarge"},  // a kill by the player: lime at (20, 20)
        {2000, "Sarge", "Bones"},  // the player's death at a sample's time: red at (100, 20)
        {3999, "Sarge", "Sarge"},  // a self-kill: red at (20, 100)
        {4500, "Bones", "Doom"},   // about others: no marker at (100, 100)
        {5000, "sarge", "SARGE"},  // names compared exactly: no marker at (150, 150)
    };
    TRouteMap route;
    // Setting MinX and MinY by hand skips FrameStep; RenderImage then draws from this origin at
    // the given size.
    route.MinX = 0;
    route.MinY = 0;
    const QImage image = route.RenderImage(source, QSize(200, 200));

    ExpectSquare(image, QPoint(20, 20), kLime);
    ExpectSquare(image, QPoint(100, 20), kRed);
    ExpectSquare(image, QPoint(20, 100), kRed);
    // One lime square and two red ones of 36 pixels each, so no other marker was drawn.
    EXPECT_EQ(CountPixels(image, kLime), 36);
    EXPECT_EQ(CountPixels(image, kRed), 72);
    EXPECT_EQ(Pixel(image, 100, 100), kBlack);
    EXPECT_EQ(Pixel(image, 150, 150), kBlack);
    EXPECT_EQ(Pixel(image, 60, 20), kBlack);  // the route's first leg
    EXPECT_EQ(Pixel(image, 180, 20), kWhite);
    // After RenderImage this holds the number of path samples read.
    EXPECT_EQ(route.RoutePointCount, 5);
}

TEST_F(RouteDrawing, SinglePathRecordDrawsNoLineButItsMarker) {
    // A single sample gives no leg to draw, but the death at 150 ms still marks it at (10, 10);
    // everything else stays white.
    FakeSource source;
    source.path = {{100, 20, 20}};
    source.events = {{150, "Sarge", "Bones"}};
    TRouteMap route;
    route.MinX = 0;
    route.MinY = 0;
    const QImage image = route.RenderImage(source, QSize(30, 30));
    EXPECT_EQ(CountPixels(image, kBlack), 0);
    ExpectSquare(image, QPoint(10, 10), kRed);
    EXPECT_EQ(CountPixels(image, kWhite), 30 * 30 - 36);
}

TEST_F(RouteDrawing, MarkersAtTheEdgeAreClipped) {
    FakeSource source;
    // The kill at (0, 0) keeps only the 3 by 3 part of its square inside the image (9 pixels). The
    // death at (9, 9), from (18, 18), keeps 4 by 4 (16 pixels). Sarge as victim gives a red marker
    // even with no killer named.
    source.path = {{0, 0, 0}, {10, 18, 18}};
    source.events = {{0, "Bones", "Sarge"}, {10, "Sarge", ""}};
    TRouteMap route;
    route.MinX = 0;
    route.MinY = 0;
    const QImage image = route.RenderImage(source, QSize(10, 10));
    EXPECT_EQ(Pixel(image, 0, 0), kLime);
    EXPECT_EQ(Pixel(image, 2, 2), kLime);
    EXPECT_EQ(Pixel(image, 9, 9), kRed);
    EXPECT_EQ(Pixel(image, 6, 6), kRed);
    EXPECT_EQ(CountPixels(image, kLime), 9);
    EXPECT_EQ(CountPixels(image, kRed), 16);
}

TEST_F(RouteDrawing, MapPictureDrawnUnscaledUnderTheRoute) {
    // The 50 by 40 blue picture is drawn at the top left at its own size, not stretched to 80 by
    // 60, and the route is drawn over it.
    QImage picture(50, 40, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 255));
    ASSERT_TRUE(picture.save(folder.Maps() + "q3dm17.jpg", "jpeg"));
    FakeSource source;
    source.path = {{0, 20, 0}, {1, 20, 100}};  // a line across row 10
    TRouteMap route;
    route.MinX = 0;
    route.MinY = 0;
    const QImage image = route.RenderImage(source, QSize(80, 60));
    // Near allows for the JPEG loss in the saved picture.
    EXPECT_TRUE(Near(Pixel(image, 5, 5), 0, 0, 255));
    EXPECT_TRUE(Near(Pixel(image, 49, 39), 0, 0, 255));
    EXPECT_EQ(Pixel(image, 50, 5), kWhite);
    EXPECT_EQ(Pixel(image, 5, 40), kWhite);
    // x 20 maps to row 10, and y 0..100 maps to columns 0..50.
    EXPECT_EQ(Pixel(image, 25, 10), kBlack);

    // Another map has no picture: white background.
    source.map = "q3dm6";
    EXPECT_EQ(Pixel(route.RenderImage(source, QSize(80, 60)), 5, 5), kWhite);

    // A picture file that is no JPEG is left out like a missing one.
    folder.Write(folder.Maps() + "q3dm6.jpg", "not a picture");
    EXPECT_EQ(Pixel(route.RenderImage(source, QSize(80, 60)), 5, 5), kWhite);
}

TEST_F(RouteDrawing, SavedJpegDecodesToTheDrawingsSize) {
    FakeSource source;
    source.path = {{10, -1000, 200}, {20, 1000, 601}, {30, 0, 400}};
    source.events = {{30, "Sarge", "Bones"}};
    TRouteMap route;
    // The frame is the same 201 by 1001 as in the frame example.
    const QSize size = *route.FrameStep(source);
    // Saved as JPEG whatever the extension; an existing file is replaced.
    const QString fileName = folder.Root() + "route.png";
    folder.Write(fileName, "old");
    route.SaveRouteJpeg(source, size, fileName);

    // The bytes start with the JPEG start-of-image marker even though the name ends in .png.
    EXPECT_TRUE(MapFolder::Read(fileName).startsWith("\xFF\xD8\xFF"));
    QImageReader reader(fileName);
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage decoded = reader.read();
    ASSERT_FALSE(decoded.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(decoded.size(), QSize(201, 1001));
    EXPECT_TRUE(Near(Pixel(decoded, 100, 500), 255, 0, 0));
    EXPECT_TRUE(Near(Pixel(decoded, 180, 100), 255, 255, 255));
}

TEST_F(RouteDrawing, SaveFailureNamesTheFileAndLeavesNothing) {
    FakeSource source;
    TRouteMap route;
    const QString missingFolder = folder.Root() + "no-such-folder/route.jpg";
    const QString zeroSize = folder.Root() + "empty.jpg";
    struct Case {
        QString fileName;
        QSize size;
    } cases[] = {{missingFolder, QSize(20, 20)}, {zeroSize, QSize(0, 20)}};
    // Each case must throw std::runtime_error naming the file. Without a throw, error stays empty
    // and the find check fails.
    for (const Case& c : cases) {
        std::string error;
        try {
            route.SaveRouteJpeg(source, c.size, c.fileName);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_NE(error.find("Cannot create file \"" + c.fileName.toStdString() + "\""),
                  std::string::npos)
            << error;
        EXPECT_FALSE(QFileInfo::exists(c.fileName));
    }
}
