#include "badge/badge.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace halvorns::badge {
namespace {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kMinSide = 16;
constexpr int kMaxSide = 64;

// BADGE_FONT: one byte per row, bit 4 is the leftmost pixel.
struct Glyph {
    char c;
    std::array<std::uint8_t, kGlyphHeight> rows;
};

constexpr std::array<Glyph, 11> kBadgeFont = {{
    {'+', {0b00000, 0b00100, 0b00100, 0b11111, 0b00100, 0b00100, 0b00000}},
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
}};

const Glyph* glyph_for(char c) {
    for (const Glyph& g : kBadgeFont)
        if (g.c == c) return &g;
    return nullptr;
}

// FF3B30
constexpr std::uint8_t kRed = 255, kGreen = 59, kBlue = 48;

}  // namespace

int side_for_scale(std::optional<double> scale_factor) {
    if (!scale_factor || !std::isfinite(*scale_factor)) return kMinSide;
    // std::round rounds half away from zero; clamp before converting so huge factors stay defined.
    const double side =
        std::clamp(std::round(*scale_factor * 16.0), double(kMinSide), double(kMaxSide));
    return static_cast<int>(side);
}

std::string label_for_count(std::int64_t count) {
    if (count >= 10) return "9+";
    if (count < 1) return "";
    return std::string(1, static_cast<char>('0' + count));
}

std::vector<std::uint8_t> draw(int side, std::string_view label) {
    const int s = std::clamp(side, kMinSide, kMaxSide);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(s) * s * 4);

    // The disc, 4 x 4 supersampled. In units of 1/8 pixel, sub-sample j of a row (j = 4x + m)
    // sits at the odd offset 2j + 1 - 4s from the centre, and the radius s/2 is 4s, so every test
    // is exact integer arithmetic. For each sub-sample row the samples inside form one run
    // [lo, hi]; a pixel's count is how much of its four columns that run covers.
    const long long r2 = 16LL * s * s;  // (4s)^2
    std::vector<std::uint8_t> counts(static_cast<std::size_t>(s));
    for (int y = 0; y < s; ++y) {
        std::fill(counts.begin(), counts.end(), 0);
        for (int l = 0; l < 4; ++l) {
            const long long dy = 8LL * y + 2 * l + 1 - 4LL * s;
            const long long room = r2 - dy * dy;
            if (room < 0) continue;
            long long d = static_cast<long long>(std::sqrt(static_cast<double>(room)));
            while (d * d > room) --d;
            while ((d + 1) * (d + 1) <= room) ++d;
            if (d % 2 == 0) --d;  // offsets are odd
            if (d < 0) continue;
            const long long lo = (4LL * s - 1 - d) / 2;
            const long long hi = (4LL * s - 1 + d) / 2;
            for (int x = static_cast<int>(lo / 4); x <= static_cast<int>(hi / 4) && x < s; ++x) {
                const long long first = std::max<long long>(lo, 4LL * x);
                const long long last = std::min<long long>(hi, 4LL * x + 3);
                if (last >= first)
                    counts[x] = static_cast<std::uint8_t>(counts[x] + (last - first + 1));
            }
        }
        std::uint8_t* p = &rgba[static_cast<std::size_t>(y) * s * 4];
        for (int x = 0; x < s; ++x, p += 4) {
            p[0] = kRed;
            p[1] = kGreen;
            p[2] = kBlue;
            p[3] = static_cast<std::uint8_t>((counts[x] * 255) >> 4);
        }
    }

    // The label in white, each font pixel an f x f block; alpha stays the disc's.
    const int f = s >> 4;
    const int n = static_cast<int>(label.size());
    if (n == 0) return rgba;
    const int w = f * (6 * n - 1);
    const int h = kGlyphHeight * f;
    const int x0 = w > s ? 0 : (s - w + 1) / 2;
    const int y0 = h > s ? 0 : (s - h + 1) / 2;
    for (int i = 0; i < n; ++i) {
        const Glyph* g = glyph_for(label[i]);
        if (!g) continue;
        for (int row = 0; row < kGlyphHeight; ++row) {
            for (int col = 0; col < kGlyphWidth; ++col) {
                if (!((g->rows[row] >> (kGlyphWidth - 1 - col)) & 1)) continue;
                const int bx = x0 + (6 * i + col) * f;
                const int by = y0 + row * f;
                for (int yy = by; yy < by + f && yy < s; ++yy) {
                    for (int xx = bx; xx < bx + f && xx < s; ++xx) {
                        std::uint8_t* p = &rgba[(static_cast<std::size_t>(yy) * s + xx) * 4];
                        p[0] = p[1] = p[2] = 255;
                    }
                }
            }
        }
    }
    return rgba;
}

}  // namespace halvorns::badge
