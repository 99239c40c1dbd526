#include "review/routemap.h"

#include <gtest/gtest.h>

TEST(RouteFrame, TransformPlaceholder) {
    TRouteMap route;
    route.MinX = -1000;
    route.MinY = 200;
    EXPECT_EQ(route.Transform(0, 400), QPoint(100, 500));
}
