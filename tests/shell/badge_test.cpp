// The badge picture: size for the scale factor, label, disc and font geometry, determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "badge/badge.h"
#include "common/digest.h"

namespace halvorns {
namespace {

// The box starts inside out, so the first white pixel sets all four sides through min and max. If
// there is none, right stays -1, which the test of undrawable labels relies on.
struct Box {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;  // inclusive
};

// Pixels are four RGBA bytes, row by row. Alpha is not looked at: the disc is red, so white marks
// a label pixel. The cast makes the index arithmetic run in size_t, and x and y must lie within
// the side.
bool is_white(const std::vector<std::uint8_t>& rgba, int side, int x, int y) {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * side + x) * 4];
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

Box white_box(const std::vector<std::uint8_t>& rgba, int side) {
    Box b;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (is_white(rgba, side, x, y)) {
                b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
            }
    return b;
}

std::uint8_t alpha(const std::vector<std::uint8_t>& rgba, int side, int x, int y) {
    return rgba[(static_cast<std::size_t>(y) * side + x) * 4 + 3];
}

TEST(Badge, SideFollowsScaleFactor) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The side is 16 times the scale, rounded with halves going up and held between 16 and 64. For
    // example 1.03125 gives 16.5 and so 17, and 3.90625 gives 62.5 and so 63; rounding halves to
    // even would give 16 and 62. A missing scale or NaN counts as the smallest size.
    const std::pair<std::optional<double>, int> cases[] = {
        {1.0, 16},  {1.5, 24},   {2.0, 32},     {5.0, 64},     {std::nullopt, 16},
        {0.5, 16},  {4.0, 64},   {1.03125, 17}, {1.25, 20},    {nan, 16},
        {-2.0, 16}, {1e300, 64}, {3.96875, 64}, {3.90625, 63},
    };
    // A missing scale is printed as -1 in a failure message.
    for (const auto& [scale, side] : cases)
        EXPECT_EQ(badge::side_for_scale(scale), side) << (scale ? *scale : -1);
}

// The switch lies between 9 and 10. The largest 64-bit count is included to show that the label
// does not depend on the number fitting a smaller type.
TEST(Badge, CountsAboveNineReadNinePlus) {
    EXPECT_EQ(badge::label_for_count(1), "1");
    EXPECT_EQ(badge::label_for_count(9), "9");
    EXPECT_EQ(badge::label_for_count(10), "9+");
    EXPECT_EQ(badge::label_for_count(12), "9+");
    EXPECT_EQ(badge::label_for_count(5000), "9+");
    EXPECT_EQ(badge::label_for_count(std::numeric_limits<std::int64_t>::max()), "9+");
}

// Where the white label lands for each font factor. "9+" and "8" touch every edge of their
// block, so the white pixels' bounding box is the label block itself.
TEST(Badge, TheLabelIsCentredAndScaledByTheFontFactor) {
    struct Case {
        int side;
        std::string label;
        Box box;
    };
    // Corners are inclusive, so right is x0 + w - 1: at side 16, 3 + 11 - 1 = 13. At side 32 the
    // rounding falls the other way: x0 is (32 - 22 + 1) / 2 = 5 in whole numbers, and right is 5 +
    // 22 - 1 = 26.
    const Case cases[] = {
        {16, "9+", {3, 5, 13, 11}},    // f 1: w 11, h 7, x0 (16-11+1)/2 = 3, y0 (16-7+1)/2 = 5
        {24, "9+", {7, 9, 17, 15}},    // f 1
        {32, "9+", {5, 9, 26, 22}},    // f 2: w 22, h 14
        {64, "9+", {10, 18, 53, 45}},  // f 4: w 44, h 28
        {16, "8", {6, 5, 10, 11}},     // w 5: x0 (16-5+1)/2 = 6
        {63, "8", {24, 21, 38, 41}},   // f 3: w 15, h 21, x0 (63-15+1)/2 = 24, y0 (63-21+1)/2 = 21
    };
    for (const Case& c : cases) {
        const auto rgba = badge::draw(c.side, c.label);
        // The size has to be asserted before the scan, because white_box indexes by side and would
        // read past a shorter buffer.
        ASSERT_EQ(rgba.size(), static_cast<std::size_t>(c.side) * c.side * 4);
        const Box b = white_box(rgba, c.side);
        EXPECT_EQ(b.left, c.box.left) << c.side << c.label;
        EXPECT_EQ(b.top, c.box.top) << c.side << c.label;
        EXPECT_EQ(b.right, c.box.right) << c.side << c.label;
        EXPECT_EQ(b.bottom, c.box.bottom) << c.side << c.label;
    }
}

TEST(Badge, DiscIsRedAntiAliasedAndSymmetric) {
    for (int side : {16, 17, 24, 32, 63, 64}) {
        const auto rgba = badge::draw(side, "9+");
        // Summing alpha measures the disc's area, with edge pixels counted by their coverage.
        long long total = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const std::uint8_t a = alpha(rgba, side, x, y);
                total += a;
                // Mirroring left to right, top to bottom and across the diagonal must not change
                // alpha. The label is not symmetric, so this also shows that drawing it leaves
                // alpha alone.
                EXPECT_EQ(a, alpha(rgba, side, side - 1 - x, y));
                EXPECT_EQ(a, alpha(rgba, side, x, side - 1 - y));
                EXPECT_EQ(a, alpha(rgba, side, y, x));
                // Pixels outside the disc carry the red too, with alpha 0, so the colour is the
                // same for every pixel that is not white.
                if (!is_white(rgba, side, x, y)) {
                    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * side + x) * 4];
                    ASSERT_EQ(p[0], 0xFF);
                    ASSERT_EQ(p[1], 0x3B);
                    ASSERT_EQ(p[2], 0x30);
                }
            }
        }
        EXPECT_EQ(alpha(rgba, side, 0, 0), 0) << side;
        EXPECT_EQ(alpha(rgba, side, side / 2, side / 2), 255) << side;
        // A disc as wide as the picture, at 255 per full pixel. At side 16 that is about 51271,
        // and the 2 percent tolerance is about 1025, or four opaque pixels.
        const double area = 3.14159265358979 * side * side / 4 * 255;
        EXPECT_NEAR(static_cast<double>(total), area, area * 0.02) << side;
    }
    // At 16 the pixel in row 2, column 2 has 13 of its 16 sub-samples inside the disc:
    // 13 x 255 >> 4 = 207.
    const auto small = badge::draw(16, "1");
    EXPECT_EQ(alpha(small, 16, 2, 2), 207);
    // This is the mirror image of the pixel above: 16 - 1 - 2 = 13.
    EXPECT_EQ(alpha(small, 16, 13, 13), 207);
}

TEST(Badge, OnlyDigitsAndPlusDraw) {
    // A character without a glyph adds no white and leaves the very same bytes as the empty label.
    for (const char* label : {"", "x", "-", " "}) {
        const auto rgba = badge::draw(32, label);
        EXPECT_EQ(white_box(rgba, 32).right, -1) << label;
        EXPECT_EQ(rgba, badge::draw(32, "")) << label;
    }
}

TEST(Badge, SameInputsSameBytes) {
    EXPECT_EQ(badge::draw(64, "9+"), badge::draw(64, "9+"));
    EXPECT_NE(badge::draw(64, "9+"), badge::draw(64, "8"));
    // Pinned pictures: any change to the disc, the font or the layout shows here.
    const auto digest = [](int side, const char* label) {
        // Building the string from iterators keeps zero bytes, so the digest covers the full
        // picture, transparent pixels included.
        const auto rgba = badge::draw(side, label);
        return sha256_hex(std::string(rgba.begin(), rgba.end()));
    };
    EXPECT_EQ(digest(16, "9+"), "636665e1530516cdb054dcebe4ec3cb38d8db9e6cdf017b9e366ed62c6290ba6");
    EXPECT_EQ(digest(24, "7"), "9324b5d1d2da7b3382f18174f47d3e43509f17747d5cbac951354decb1ebe5b5");
    EXPECT_EQ(digest(64, "3"), "f0ad635f0c85e301c87563d91380c59d66a503bf1cf11904bdbd5e479329fdd9");
}

}  // namespace
}  // namespace halvorns
