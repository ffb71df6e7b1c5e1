// The frameless main window's resize band: which edge or corner a point near the border stands
// for. Each host maps the answer to its own edge or hit-test value.
#pragma once

namespace halvorns {

enum class WindowEdge {
    none,
    north_west,
    north_east,
    south_west,
    south_east,
    north,
    south,
    west,
    east,
};

// The edge at (`x`, `y`), measured from the window's top-left corner, in a window of `width` by
// `height` whose resize band is `border` wide; corners win over sides.
WindowEdge resize_edge(double x, double y, double width, double height, double border);

}  // namespace halvorns
