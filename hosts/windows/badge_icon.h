// The badge picture the core draws, as an icon for the taskbar button's overlay.
#pragma once

#include <windows.h>

#include <memory>

#include "shell/host.h"

namespace halvorns::windows {

struct IconDeleter {
    void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using OwnedIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// A 32-bit icon with the picture's colours and transparency; empty when the picture is not a
// whole square of RGBA pixels or the system could not make the icon.
OwnedIcon overlay_icon(const OverlayPicture& picture);

}  // namespace halvorns::windows
