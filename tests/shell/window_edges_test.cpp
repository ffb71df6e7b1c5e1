// The resize band of the frameless window: which edge a point stands for, at the band's limits
// and in a window too small for a middle.
#include <gtest/gtest.h>

#include "shell/window_edges.h"

namespace halvorns {
namespace {

TEST(WindowEdges, APointInTheBandStandsForItsEdgeAndCornersWin) {
    struct Case {
        double x, y, width, height;
        WindowEdge edge;
    };
    const Case cases[] = {
        {0, 0, 100, 80, WindowEdge::north_west},
        {99, 0, 100, 80, WindowEdge::north_east},
        {0, 79, 100, 80, WindowEdge::south_west},
        {99.9, 79.9, 100, 80, WindowEdge::south_east},
        {50, 0, 100, 80, WindowEdge::north},
        {50, 79, 100, 80, WindowEdge::south},
        {0, 40, 100, 80, WindowEdge::west},
        {99, 40, 100, 80, WindowEdge::east},
        {50, 40, 100, 80, WindowEdge::none},
        // The band is `border` wide on each side: its inner limit belongs to the middle on the
        // near sides and to the band on the far sides.
        {4.9, 40, 100, 80, WindowEdge::west},
        {5, 40, 100, 80, WindowEdge::none},
        {94.9, 40, 100, 80, WindowEdge::none},
        {95, 40, 100, 80, WindowEdge::east},
        {50, 5, 100, 80, WindowEdge::none},
        {50, 75, 100, 80, WindowEdge::south},
        {4, 76, 100, 80, WindowEdge::south_west},
        // A window narrower than two bands: every point is on both sides, and the corner wins.
        {4, 40, 8, 80, WindowEdge::west},
        {4, 4, 8, 8, WindowEdge::north_west},
        // Outside the window (a press a moment after a resize) still names the nearest band.
        {-3, 40, 100, 80, WindowEdge::west},
        {120, -1, 100, 80, WindowEdge::north_east},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resize_edge(c.x, c.y, c.width, c.height, 5), c.edge)
            << c.x << "," << c.y << " in " << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace halvorns
