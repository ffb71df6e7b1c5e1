// The window icon, the badge drawn over it and the count docks show beside the launcher.
#include "gtk_host.h"

#include <gio/gio.h>

#include "app/app.h"
#include "icon.h"
#include "shell/notifications.h"

namespace halvorns::desktop {
namespace {

// The icon at `size` with `badge` (an RGBA square) drawn over its lower right corner.
g_object_ptr<GdkPixbuf> badged_icon(GdkPixbuf* icon, const OverlayPicture& badge, int size) {
    // Scaling makes a new pixbuf, so the badge is never drawn into the shared icon and the plain
    // one can be restored later.
    g_object_ptr<GdkPixbuf> base(gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR));
    // A badge of size 16 must bring 16 * 16 * 4 = 1024 bytes. Any other length would make the
    // pixbuf's row layout disagree with the data, so the icon is returned without a badge.
    if (badge.size <= 0 ||
        badge.rgba.size() != static_cast<std::size_t>(badge.size) * badge.size * 4) {
        return base;
    }
    const g_handle<GBytes, g_bytes_unref> bytes(g_bytes_new(badge.rgba.data(), badge.rgba.size()));
    const g_object_ptr<GdkPixbuf> picture(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, badge.size, badge.size, badge.size * 4));
    // The badge covers five eighths of each side: at size 32 it is 20 pixels wide and starts at
    // 12, and at 128 it is 80 wide and starts at 48. A 16-pixel badge is thus scaled by 1.25 for
    // the smallest icon.
    const int target = size * 5 / 8;
    const double scale = static_cast<double>(target) / badge.size;
    const int at = size - target;
    gdk_pixbuf_composite(picture.get(), base.get(), at, at, target, target, at, at, scale, scale,
                         GDK_INTERP_BILINEAR, 255);
    return base;
}

}  // namespace

// The stream borrows the compiled-in bytes, hence no destroy function. Decoding errors are dropped
// and give null, which attach() and set_overlay() check for.
g_object_ptr<GdkPixbuf> load_icon() {
    const g_object_ptr<GInputStream> in(
        g_memory_input_stream_new_from_data(kIconPng, sizeof kIconPng, nullptr));
    return g_object_ptr<GdkPixbuf>(gdk_pixbuf_new_from_stream(in.get(), nullptr, nullptr));
}

// The count is sent even when there is no icon to draw on. No picture means count 0 and the plain
// icon again.
void GtkHost::set_overlay(const std::optional<OverlayPicture>& picture) {
    // Docks that show a count read it from the launcher-entry signal.
    if (app_) set_launcher_count(picture ? badge_count(*app_) : 0);
    run_on_main([this, picture] {
        if (!window_ || !icon_) return;
        if (!picture) {
            gtk_window_set_icon(window_, icon_.get());
            return;
        }
        std::vector<g_object_ptr<GdkPixbuf>> pictures;
        // Several sizes let the window manager pick a close match instead of scaling one badge.
        for (int size : {32, 64, 128}) pictures.push_back(badged_icon(icon_.get(), *picture, size));
        // The list only lends the pictures; the window takes references of its own.
        const g_handle<GList, g_list_free> icons([&] {
            GList* list = nullptr;
            for (const auto& p : pictures) list = g_list_append(list, p.get());
            return list;
        }());
        gtk_window_set_icon_list(window_, icons.get());
    });
}

void GtkHost::set_launcher_count(std::int64_t count) {
    run_on_main([this, count] {
        // Without a session bus there is no one to tell, so the count is silently skipped.
        const g_object_ptr<GDBusConnection> bus(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!bus || !app_) return;
        const std::string app_uri = "application://" + app_->settings.identifier + ".desktop";
        // g_variant_new below consumes the builder, so it is set up after the early return and
        // needs no clearing.
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
        // A count of 3 is sent as visible; 0 is sent with visibility off, which hides the number.
        g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
        // The null destination broadcasts the signal, so docks that listen pick out the program by
        // its application URI.
        g_dbus_connection_emit_signal(bus.get(), nullptr, "/com/halvorns/desktop/launcher",
                                      "com.canonical.Unity.LauncherEntry", "Update",
                                      g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
    });
}

}  // namespace halvorns::desktop
