// The window's light or dark theme: the page's choice, or the system's from the settings portal
// (followed while it changes) or GNOME's own setting.
#include "gtk_host.h"

#include <gio/gio.h>

namespace halvorns::desktop {
namespace {

// The portal's colour-scheme setting: 1 prefers dark, 2 prefers light, 0 has no preference.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";

// Changes the GTK setting for the whole process, and the "window.theme" operation reads the same
// setting back.
void set_prefer_dark(bool dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 dark ? TRUE : FALSE, nullptr);
}

using Variant = g_handle<GVariant, g_variant_unref>;

// The value inside a portal answer, unwrapping the variants the portal versions add.
Variant unwrap(GVariant* value) {
    // Takes a reference of its own, so the caller's value stays the caller's. Each pass then swaps
    // the wrapper for its content: a uint32 1 inside two variants takes two passes, a bare one
    // none.
    Variant v(g_variant_ref(value));
    while (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT)) {
        v.reset(g_variant_get_variant(v.get()));
    }
    return v;
}

// Gives true for 1 and false for 0, 2 or any other number. Empty means the value was no uint32 at
// all, so the caller can tell "light" from "unknown".
std::optional<bool> dark_from_scheme(GVariant* value) {
    const Variant v = unwrap(value);
    if (!g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(v.get()) == 1;
}

// GNOME's own setting, for desktops without the settings portal.
bool gnome_prefers_dark() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    // The schema and its key are looked up first because g_settings_new and g_settings_get_string
    // end the process when theirs is not installed.
    const g_handle<GSettingsSchema, g_settings_schema_unref> schema(
        g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE));
    if (!schema || !g_settings_schema_has_key(schema.get(), "color-scheme")) return false;
    const g_object_ptr<GSettings> settings(g_settings_new("org.gnome.desktop.interface"));
    const g_str_ptr scheme(g_settings_get_string(settings.get(), "color-scheme"));
    return scheme && g_str_equal(scheme.get(), "prefer-dark");
}

}  // namespace

void GtkHost::set_theme(Theme theme) {
    run_on_main([this, theme] { apply_theme(theme); });
}

void GtkHost::apply_theme(Theme theme) {
    if (theme != Theme::system) {
        // The portal subscription stays in place. Its handler and a Read still under way test this
        // flag, so a late answer cannot replace the page's choice.
        following_system_ = false;
        set_prefer_dark(theme == Theme::dark);
        return;
    }
    following_system_ = true;
    follow_system_theme();
}

void GtkHost::follow_system_theme() {
    g_object_ptr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) {
        set_prefer_dark(gnome_prefers_dark() || initial_prefer_dark_);
        return;
    }
    // Subscribes once, however often the page goes back to the system theme; a valid subscription
    // id is not 0. It comes before the Read below, so a change between the two is not missed.
    if (portal_signal_ == 0) {
        // Kept with the connection it was made on, to unsubscribe from it at the end.
        portal_bus_ = g_object_share(bus.get());
        portal_signal_ = g_dbus_connection_signal_subscribe(
            bus.get(), kPortalName, kPortalSettings, "SettingChanged", kPortalPath,
            "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, gpointer data) {
                auto* self = static_cast<GtkHost*>(data);
                const gchar* ns = nullptr;
                const gchar* key = nullptr;
                GVariant* raw = nullptr;
                // "&s" borrows the strings from params, while "v" hands over a new reference,
                // which value releases.
                g_variant_get(params, "(&s&sv)", &ns, &key, &raw);
                const Variant value(raw);
                if (self->following_system_ && g_str_equal(key, "color-scheme")) {
                    if (auto dark = dark_from_scheme(value.get())) set_prefer_dark(*dark);
                }
            },
            this, nullptr);
    }
    // Asynchronous, so a slow portal does not block the window; after 2000 ms the call fails and
    // the callback runs with no reply.
    g_dbus_connection_call(
        bus.get(), kPortalName, kPortalPath, kPortalSettings, "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<GtkHost*>(data);
            const Variant reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            if (!self->following_system_) return;
            std::optional<bool> dark;
            if (reply) {
                const Variant value(g_variant_get_child_value(reply.get(), 0));
                dark = dark_from_scheme(value.get());
            }
            // Tests whether there is an answer, not what it says: a portal 0 gives light without
            // asking GNOME, and only a failed or unreadable reply falls back.
            set_prefer_dark(dark ? *dark : gnome_prefers_dark());
        },
        this);
}

}  // namespace halvorns::desktop
