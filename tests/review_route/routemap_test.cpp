// The route map's rules without a widget: frame step, transform, marker
// lookup, origin files and map names.

#include <QFileInfo>
#include <QPainter>
#include <algorithm>
#include <stdexcept>
#include <string>

#include "routemap_test_support.h"

using routetest::FakeSource;
using routetest::MapFolder;

namespace {

// The four frame bounds in the order TRouteMap holds them and the origin file stores them: minimum
// x, minimum y, maximum x, maximum y.
struct FrameValues {
    int32_t MinX, MinY, MaxX, MaxY;
};

// Compares each of the route's four frame fields on its own, so a failure names the field that
// differs.
void ExpectFrame(const TRouteMap& route, const FrameValues& want) {
    EXPECT_EQ(route.MinX, want.MinX);
    EXPECT_EQ(route.MinY, want.MinY);
    EXPECT_EQ(route.MaxX, want.MaxX);
    EXPECT_EQ(route.MaxY, want.MaxY);
}

// Writes the four frame fields straight into the route without FrameStep, so Transform,
// PaintBoxSize and SaveNewOrigin can be tried on frames that no path would give.
void SetFrame(TRouteMap& route, const FrameValues& values) {
    route.MinX = values.MinX;
    route.MinY = values.MinY;
    route.MaxX = values.MaxX;
    route.MaxY = values.MaxY;
}

// Fills RoutePoints as a drawing does.
void DrawOnScratch(TRouteMap& route, FakeSource& source) {
    // The 8 by 8 image only gives the painter a device; the tests read RoutePoints afterwards, not
    // pixels.
    QImage scratch(8, 8, QImage::Format_RGB32);
    QPainter canvas(&scratch);
    route.DrawRouteMap(canvas, source);
}

// Runs the action and returns the message of any std::runtime_error it throws, or an empty string
// when it returns normally; other exception types are not caught here.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return {};
}

}  // namespace

TEST(RouteFrame, PathBoundsGiveFrameSizeAndTransform) {
    // The map folder is empty, so q3dm17 has no origin file and the path alone sets the frame.
    MapFolder folder;
    FakeSource source;
    // x runs from -1000 to 1000 and y from 200 to 601, in no particular order.
    source.path = {{0, 5, 300}, {10, -1000, 450}, {20, 1000, 200}, {30, 0, 601}, {40, 0, 400}};
    TRouteMap route;
    // FrameStep takes the bounds of every path point, here -1000..1000 in x and 200..601 in y, and
    // returns the size of the box they need.
    const std::optional<QSize> size = route.FrameStep(source);
    ExpectFrame(route, {-1000, 200, 1000, 601});
    ASSERT_TRUE(size.has_value());
    // The box swaps the axes and halves them: its width (601 - 200) / 2 + 1 = 201 comes from the y
    // range, and its height (1000 - -1000) / 2 + 1 = 1001 from the x range.
    EXPECT_EQ(*size, QSize(201, 1001));
    // Game point (0, 400) goes to box x (400 - 200) / 2 = 100 and box y (0 - -1000) / 2 = 500; the
    // two corners land on (0, 0) and (200, 1000), the last pixel of the box.
    EXPECT_EQ(route.Transform(0, 400), QPoint(100, 500));
    EXPECT_EQ(route.Transform(-1000, 200), QPoint(0, 0));
    EXPECT_EQ(route.Transform(1000, 601), QPoint(200, 1000));
}

TEST(RouteFrame, NoPathAndNoOriginLeavesFrameUnset) {
    MapFolder folder;
    FakeSource source;
    TRouteMap route;
    SetFrame(route, {1, 2, 3, 4});  // left over from an earlier game
    // With no path point and no origin file, FrameStep returns no size and resets the frame rather
    // than keeping the earlier game's values.
    EXPECT_FALSE(route.FrameStep(source).has_value());
    // The unset frame holds the largest int32 in both minima and its negation in both maxima, so
    // each maximum lies below its minimum.
    ExpectFrame(route, {2147483647, 2147483647, -2147483647, -2147483647});
    EXPECT_FALSE(route.FrameIsSet());

    source.path = {{0, 7, 9}};  // a single record: a one-pixel box
    // A single point makes the minima equal the maxima, so each side is 0 / 2 + 1 = 1 pixel.
    ASSERT_TRUE(route.FrameStep(source).has_value());
    EXPECT_EQ(route.PaintBoxSize(), QSize(1, 1));
}

TEST(RouteFrame, TransformTruncatesTowardZeroWithoutOverflow) {
    struct Case {
        FrameValues frame;
        int32_t x, y;
        QPoint want;
    } cases[] = {
        {{0, 0, 0, 0}, 3, 5, {2, 1}},
        {{0, 0, 0, 0}, -1, -1, {0, 0}},     // -1 div 2 is 0, not -1
        {{0, 0, 0, 0}, -3, 3, {1, -1}},     // positions above and left of the frame
        {{10, 20, 0, 0}, 7, 17, {-1, -1}},  // -3 div 2 is -1
        {{2147483647, 2147483647, 0, 0}, -2147483647, -2147483647 - 1, {-2147483647, -2147483647}},
        {{-2147483647 - 1, -2147483647 - 1, 0, 0},
         2147483647,
         2147483647,
         {2147483647, 2147483647}},
    };
    // The maxima stay 0 in every case; the results depend on the minima, subtracted before
    // halving. In the fifth case y - MinY is -2147483648 - 2147483647 = -4294967295, outside
    // int32, and it halves to -2147483647, so the difference is taken in a wider type before the
    // division truncates toward zero.
    for (const Case& c : cases) {
        TRouteMap route;
        SetFrame(route, c.frame);
        EXPECT_EQ(route.Transform(c.x, c.y), c.want) << c.x << "," << c.y;
    }
}

// The full int32 frame would need 4294967295 / 2 + 1 pixels a side but is clamped to 16777215, the
// largest size a QWidget accepts.
TEST(RouteFrame, PaintBoxSizeStaysWithinWidgetLimits) {
    TRouteMap route;
    SetFrame(route, {-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647});
    EXPECT_EQ(route.PaintBoxSize(), QSize(16777215, 16777215));
    SetFrame(route, {100, 100, 0, 50});  // maxima below minima
    // A negative span gives 0, not a negative size: (50 - 100) / 2 + 1 = -24 is clamped up.
    EXPECT_EQ(route.PaintBoxSize(), QSize(0, 0));
    SetFrame(route, {0, 0, 3, 1});
    // Width comes from y, (1 - 0) / 2 + 1 = 1, and height from x, (3 - 0) / 2 + 1 = 2.
    EXPECT_EQ(route.PaintBoxSize(), QSize(1, 2));
}

TEST(RouteLookup, LatestPointNotAfterTimeFirstStoredWinsTies) {
    routetest::EnsureApp();
    FakeSource inOrder;
    inOrder.path = {{100, 1, 1}, {200, 2, 2}, {200, 3, 3}, {300, 4, 4}};
    FakeSource outOfOrder;  // the same points, stored in another order
    outOfOrder.path = {{300, 4, 4}, {200, 2, 2}, {100, 1, 1}, {200, 3, 3}};
    struct Case {
        int32_t time;
        bool found;
        int32_t x;
    } cases[] = {
        {99, false, 0}, {-5, false, 0}, {100, true, 1}, {199, true, 1},
        {200, true, 2}, {250, true, 2}, {300, true, 4}, {2147483647, true, 4},
    };
    // Both storage orders must give the same answers: the lookup takes the latest time not after
    // the query and, among equal times, the point stored first. So 200 finds x 2 in both sources,
    // although outOfOrder stores the 300 point first.
    for (FakeSource* source : {&inOrder, &outOfOrder}) {
        TRouteMap route;
        DrawOnScratch(route, *source);
        EXPECT_EQ(route.RoutePointCount, 4);
        for (const Case& c : cases) {
            int32_t x = -1, y = -1;
            EXPECT_EQ(route.FindRoutePointBefore(c.time, x, y), c.found) << c.time;
            if (c.found) {
                EXPECT_EQ(x, c.x) << c.time;
                // Each path point has equal x and y, so y is checked against the same expected x.
                EXPECT_EQ(y, c.x) << c.time;
            }
        }
    }
}

TEST(RouteLookup, ExtremeTimesAndEmptyPath) {
    routetest::EnsureApp();
    FakeSource source;
    TRouteMap route;
    DrawOnScratch(route, source);
    int32_t x = 0, y = 0;
    // An empty path finds nothing, even at time 0.
    EXPECT_FALSE(route.FindRoutePointBefore(0, x, y));

    // The time distance exceeds 32 bits.
    source.path = {{-2147483647 - 1, 5, 6}};
    DrawOnScratch(route, source);
    // From INT32_MIN to INT32_MAX is 4294967295, so the comparison of times cannot rest on a
    // 32-bit difference.
    ASSERT_TRUE(route.FindRoutePointBefore(2147483647, x, y));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    source.path = {{2147483647, 5, 6}, {-2147483647 - 1, 7, 8}};  // out of order
    // Drawing again on the same route replaces its points: the count is 2, not 3.
    DrawOnScratch(route, source);
    EXPECT_EQ(route.RoutePointCount, 2);
    ASSERT_TRUE(route.FindRoutePointBefore(2147483647, x, y));
    EXPECT_EQ(x, 5);
    // At time 0 only the INT32_MIN point qualifies, although it is stored second.
    ASSERT_TRUE(route.FindRoutePointBefore(0, x, y));
    EXPECT_EQ(x, 7);
}

TEST(RouteLookup, EveryPointOfALongPathIsKept) {
    routetest::EnsureApp();
    FakeSource source;
    // Point i sits at time i * 10, with x i and y -i.
    for (int i = 0; i < 60000; ++i) source.path.push_back({i * 10, i, -i});
    TRouteMap route;
    DrawOnScratch(route, source);
    EXPECT_EQ(route.RoutePointCount, 60000);
    int32_t x = 0, y = 0;
    // 599999 falls after the last time, 599990, so the last point (59999, -59999) is found.
    ASSERT_TRUE(route.FindRoutePointBefore(599999, x, y));
    EXPECT_EQ(x, 59999);
    EXPECT_EQ(y, -59999);

    // A shorter game drawn afterwards uses only its own points.
    source.path = {{0, 1, 1}};
    DrawOnScratch(route, source);
    EXPECT_EQ(route.RoutePointCount, 1);
    // With the one-point path drawn, even the old late time finds only (1, 1).
    ASSERT_TRUE(route.FindRoutePointBefore(599999, x, y));
    EXPECT_EQ(x, 1);
}

TEST(RouteOrigin, RoundTripWritesFourCrLfLines) {
    MapFolder folder;
    const QString originPath = folder.Maps() + "q3dm17.ogn";
    // A map's origin file is the map folder, the map name and ".ogn".
    EXPECT_EQ(vek::MapOriginPath("q3dm17"), originPath);
    FakeSource source;
    source.path = {{0, -1000, 200}, {1, 1000, 601}};

    struct Case {
        FrameValues frame;
        QByteArray bytes;
        bool sized;
    } cases[] = {
        {{-1000, 200, 1000, 601}, "-1000\r\n200\r\n1000\r\n601\r\n", true},
        {{2147483647, 2147483647, -2147483647, -2147483647},
         "2147483647\r\n2147483647\r\n-2147483647\r\n-2147483647\r\n",
         false},
        {{-2147483647 - 1, 0, 2147483647, -1}, "-2147483648\r\n0\r\n2147483647\r\n-1\r\n", true},
    };
    // The writer saves its frame as four decimal lines in MinX, MinY, MaxX, MaxY order, each
    // ending in CR LF. This includes the unset frame's sentinels and INT32_MIN.
    for (const Case& c : cases) {
        TRouteMap writer;
        SetFrame(writer, c.frame);
        writer.SaveNewOrigin("q3dm17");
        EXPECT_EQ(MapFolder::Read(originPath), c.bytes);

        // A later selection on the map takes the saved frame, whatever its path.
        TRouteMap reader;
        // The reader takes its frame from the file, not from source's path bounds. The unset
        // sentinel frame gives no size, while the third frame gives one even though its y maximum
        // -1 lies below its minimum 0.
        const std::optional<QSize> size = reader.FrameStep(source);
        ExpectFrame(reader, c.frame);
        EXPECT_EQ(size.has_value(), c.sized);
        if (size) {
            // The returned size matches PaintBoxSize for the same frame, so a frame read from a
            // file is sized just as one taken from a path.
            EXPECT_EQ(*size, writer.PaintBoxSize());
        }
    }
}

TEST(RouteOrigin, OriginFileLinesAsAStringListReadsThem) {
    MapFolder folder;
    const QString originPath = folder.Maps() + "q3dm17.ogn";
    FakeSource source;
    const QByteArray files[] = {
        "-10\n20\n30\n40",                     // LF only, no break at the end
        "-10\r20\r30\r40\r",                   // CR only
        "-10\r\n20\r\n30\r\n40\r\nnotes\r\n",  // only the first four lines matter
        " -10 \r\n+20\r\n30\r\n40\r\n",        // blanks around a number
    };
    // Source has no path here, so the file's content alone must produce the same frame in every
    // variant.
    for (const QByteArray& bytes : files) {
        folder.Write(originPath, bytes);
        TRouteMap route;
        EXPECT_TRUE(route.FrameStep(source).has_value()) << bytes.toStdString();
        ExpectFrame(route, {-10, 20, 30, 40});
    }
}

TEST(RouteOrigin, BadOriginFileStopsWithErrorNamingIt) {
    MapFolder folder;
    const QString originPath = folder.Maps() + "q3dm17.ogn";
    FakeSource source;
    source.path = {{0, 0, 0}, {1, 10, 10}};
    const FrameValues before{-5, -6, -7, -8};
    struct Case {
        QByteArray bytes;
        FrameValues after;  // values read before the bad line stay
        const char* says;
    } cases[] = {
        {"", before, "has 0 line(s)"},
        {"1\r\n2\r\n3\r\n", {1, 2, 3, -8}, "has 3 line(s)"},
        {"1\r\nabc\r\n3\r\n4\r\n", {1, -6, -7, -8}, "Line 2"},
        {"1\r\n2\r\n\r\n4\r\n", {1, 2, -7, -8}, "Line 3"},
        {"1\r\n2\r\n3\r\n2147483648\r\n", {1, 2, 3, -8}, "Line 4"},
        {"0x10\r\n2\r\n3\r\n4\r\n", before, "Line 1"},
        {"1.5\r\n2\r\n3\r\n4\r\n", before, "Line 1"},
    };
    // Each route starts from before, so the expected frames show which fields were overwritten.
    // Values are assigned line by line as they are read, and reading stops at the first bad line.
    // A file with too few lines still sets the fields its lines give before the count error, as
    // {1, 2, 3, -8} shows.
    for (const Case& c : cases) {
        folder.Write(originPath, c.bytes);
        TRouteMap route;
        SetFrame(route, before);
        // FrameStep throws std::runtime_error. Its message must name the file's path and either
        // the line count or the number of the first line that is not a decimal int32, such as
        // 2147483648, 0x10 or 1.5.
        const std::string error = ErrorOf([&] { route.FrameStep(source); });
        EXPECT_NE(error.find(originPath.toStdString()), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        ExpectFrame(route, c.after);
    }
}

TEST(RouteOrigin, SaveFailsWithErrorNamingTheFile) {
    MapFolder folder;
    // With the maps folder removed, the file cannot be opened, and SaveNewOrigin does not create
    // the folder either, as the last check shows.
    ASSERT_TRUE(QDir(folder.Maps()).removeRecursively());  // no "timersq3" folder
    TRouteMap route;
    const std::string error = ErrorOf([&] { route.SaveNewOrigin("q3dm17"); });
    EXPECT_NE(error.find("Cannot create file"), std::string::npos) << error;
    EXPECT_NE(error.find((folder.Maps() + "q3dm17.ogn").toStdString()), std::string::npos) << error;
    EXPECT_FALSE(QFileInfo::exists(folder.Maps()));
}

TEST(RouteMapFiles, NamesWithPathPartsHaveNoMapFiles) {
    routetest::EnsureApp();
    MapFolder folder;
    // Files where such names would lead, outside "timersq3".
    folder.Write(folder.Root() + "evil.ogn", "1\r\n1\r\n1\r\n1\r\n");
    QImage blackPicture(20, 20, QImage::Format_RGB32);
    blackPicture.fill(Qt::black);
    ASSERT_TRUE(blackPicture.save(folder.Root() + "evil.jpg", "jpeg"));
    ASSERT_TRUE(QDir(folder.Maps()).mkdir("sub"));
    folder.Write(folder.Maps() + "sub/map.ogn", "1\r\n1\r\n1\r\n1\r\n");

    for (const QString& name :
         {QStringLiteral("../evil"), QStringLiteral("..\\evil"), QStringLiteral("sub/map"),
          QStringLiteral("sub\\map"), QStringLiteral(".."), QStringLiteral("a..b"),
          QStringLiteral("/tmp/evil")}) {
        SCOPED_TRACE(name.toStdString());
        // Names with a slash, a backslash, two dots in a row or an absolute path are all rejected
        // by IsSafeMapName, and both map file paths come back empty for them.
        EXPECT_FALSE(vek::IsSafeMapName(name));
        EXPECT_TRUE(vek::MapOriginPath(name).isEmpty());
        EXPECT_TRUE(vek::MapPicturePath(name).isEmpty());

        FakeSource source;
        source.map = name;
        source.path = {{0, 0, 0}, {1, 100, 40}};
        TRouteMap route;
        // FrameStep falls back to the path bounds, so the origin file written under Root is never
        // read.
        ASSERT_TRUE(route.FrameStep(source).has_value());
        ExpectFrame(route, {0, 0, 100, 40});  // the path's bounds, no origin file read

        const QImage image = route.RenderImage(source, QSize(30, 30));
        EXPECT_EQ(routetest::Pixel(image, 15, 5), routetest::kWhite);  // no picture drawn

        // Saving under such a name throws, and the message quotes the name.
        const std::string error = ErrorOf([&] { route.SaveNewOrigin(name); });
        EXPECT_NE(error.find(name.toStdString()), std::string::npos) << error;
    }
    // The origin file under Root is unchanged, and Root still holds just the two files written
    // above.
    EXPECT_EQ(MapFolder::Read(folder.Root() + "evil.ogn"), "1\r\n1\r\n1\r\n1\r\n");
    EXPECT_EQ(QDir(folder.Root()).entryList(QDir::Files).size(), 2);
    // A plain name and one with a single dot inside are accepted, unlike "a..b".
    EXPECT_TRUE(vek::IsSafeMapName("q3dm17"));
    EXPECT_TRUE(vek::IsSafeMapName("ctf.space"));
}

TEST(RouteMapFiles, MapFolderBesideTheProgram) {
    routetest::EnsureApp();
    // An empty folder clears any folder set before, so the map folder falls back to "timersq3"
    // beside the executable.
    vek::SetRouteMapFolder(QString());
    EXPECT_EQ(vek::RouteMapFolder(), QCoreApplication::applicationDirPath() + "/timersq3/");
    EXPECT_EQ(vek::MapPicturePath("q3dm6"),
              QCoreApplication::applicationDirPath() + "/timersq3/q3dm6.jpg");
}

TEST(RouteMapFiles, SaveFilterInQtForm) {
    // Filters arrive as description|pattern pairs. A description already ending in a parenthesised
    // pattern is kept as it is; otherwise the pattern is appended in parentheses, "*.*" becomes
    // "*", and ";" between patterns becomes a space.
    EXPECT_EQ(vek::QtNameFilters("Jpeg (*.jpg)|*.jpg|All Files|*.*"),
              QStringList({"Jpeg (*.jpg)", "All Files (*)"}));
    EXPECT_EQ(vek::QtNameFilters("Pictures|*.jpg;*.jpeg"),
              QStringList({"Pictures (*.jpg *.jpeg)"}));
}
