/*
 * Turns a square RGBA picture into an icon the caller owns, by copying its pixels into a 32-bit
 * bitmap in Windows' byte order and joining that with a mask.
 */
#include "badge_icon.h"

#include <cstdint>
#include <cstring>

namespace halvorns::windows {

OwnedIcon overlay_icon(const OverlayPicture& picture) {
    const int size = picture.size;
    // A picture of size 16 must hold exactly 16 * 16 * 4 = 1024 bytes. The size is tested for
    // being positive before it is cast to an unsigned type.
    if (size <= 0 || picture.rgba.size() != static_cast<std::size_t>(size) * size * 4) return {};
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;  // top-down, as the picture's rows are
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00ff0000;
    header.bV5GreenMask = 0x0000ff00;
    header.bV5BlueMask = 0x000000ff;
    header.bV5AlphaMask = 0xff000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                       DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (!color || !bits) return {};
    auto* out = static_cast<std::uint8_t*>(bits);
    // The bytes 10 20 30 ff become 30 20 10 ff. One run covers all rows because 32-bit rows have
    // no padding.
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        out[i + 0] = picture.rgba[i + 2];  // blue
        out[i + 1] = picture.rgba[i + 1];  // green
        out[i + 2] = picture.rgba[i + 0];  // red
        out[i + 3] = picture.rgba[i + 3];  // alpha
    }
    // The mask is unused where the colour bitmap has alpha, but an icon needs one.
    HBITMAP mask = ::CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    // The system copies both bitmaps into the icon, so ours are deleted whether or not this
    // succeeds.
    HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(color);
    if (mask) ::DeleteObject(mask);
    return OwnedIcon(icon);
}

}  // namespace halvorns::windows
