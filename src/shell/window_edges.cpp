/*
 * Sorts a point into a corner, a side or none by testing it against four bands along the window's
 * borders.
 */
#include "shell/window_edges.h"

namespace halvorns {

WindowEdge resize_edge(double x, double y, double width, double height, double border) {
    // With width 800 and border 6, x = 5 is left and x = 794 is right, while 6 and 793 are
    // neither.
    const bool left = x < border, right = x >= width - border;
    const bool top = y < border, bottom = y >= height - border;
    if (top && left) return WindowEdge::north_west;
    if (top && right) return WindowEdge::north_east;
    if (bottom && left) return WindowEdge::south_west;
    if (bottom && right) return WindowEdge::south_east;
    if (top) return WindowEdge::north;
    if (bottom) return WindowEdge::south;
    if (left) return WindowEdge::west;
    if (right) return WindowEdge::east;
    return WindowEdge::none;
}

}  // namespace halvorns
