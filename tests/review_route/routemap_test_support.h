#pragma once

// Shared pieces of the route map tests: one application object, a game held
// in memory, a temp map folder and pixel helpers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <vector>

#include "review/routemap.h"
#include "tests/support/qt_application.h"

namespace routetest {

inline void EnsureApp() {
    if (QApplication::instance() != nullptr) return;
    vek_test::EnsureApplication<QApplication>("review_route_tests");
    QApplication::setApplicationName(QStringLiteral("VekStream"));
}

struct AppGuard {
    AppGuard() { EnsureApp(); }
};

// The selected game: its record, its path rows and its event rows.
class FakeSource : public RouteSource {
public:
    QString map = QStringLiteral("q3dm17");
    QString player = QStringLiteral("Sarge");
    std::vector<RoutePoint> path;
    std::vector<RouteEventRecord> events;

    QString MapName() const override { return map; }
    QString PlayerName() const override { return player; }
    void ForEachPath(const std::function<void(const RoutePoint&)>& visit) override {
        for (const RoutePoint& point : path) visit(point);
    }
    void ForEachEvent(const std::function<void(const RouteEventRecord&)>& visit) override {
        for (const RouteEventRecord& event : events) visit(event);
    }
};

// A temp folder with "timersq3" inside, installed as the map folder.
class MapFolder {
public:
    MapFolder() {
        EXPECT_TRUE(dir.isValid());
        EXPECT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("timersq3")));
        vek::SetRouteMapFolder(Maps());
    }
    ~MapFolder() { vek::SetRouteMapFolder(QString()); }
    QString Root() const { return dir.path() + QStringLiteral("/"); }
    QString Maps() const { return dir.path() + QStringLiteral("/timersq3/"); }

    void Write(const QString& path, const QByteArray& bytes) const {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
    }
    static QByteArray Read(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll();
    }

    QTemporaryDir dir;
};

inline QRgb Pixel(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFF;
}

constexpr QRgb kWhite = 0xFFFFFF;
constexpr QRgb kBlack = 0x000000;
constexpr QRgb kRed = 0xFF0000;
constexpr QRgb kLime = 0x00FF00;

}  // namespace routetest
