#include "gtk_host.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <condition_variable>
#include <future>

#include "common/json.h"
#include "common/log.h"
#include "gobject_ptr.h"
#include "icon.h"
#include "shell/app.h"
#include "shell/events.h"
#include "shell/notifications.h"

namespace halvorns::desktop {
namespace {

std::thread::id g_main_thread = std::this_thread::get_id();

// The portal's colour-scheme setting: 1 prefers dark, 2 prefers light, 0 has no preference.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";

void set_prefer_dark(bool dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 dark ? TRUE : FALSE, nullptr);
}

using Variant = g_handle<GVariant, g_variant_unref>;

// The value inside a portal answer, unwrapping the variants the portal versions add.
Variant unwrap(GVariant* value) {
    Variant v(g_variant_ref(value));
    while (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT)) {
        v.reset(g_variant_get_variant(v.get()));
    }
    return v;
}

std::optional<bool> dark_from_scheme(GVariant* value) {
    const Variant v = unwrap(value);
    if (!g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(v.get()) == 1;
}

// GNOME's own setting, for desktops without the settings portal.
bool gnome_prefers_dark() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    const g_handle<GSettingsSchema, g_settings_schema_unref> schema(
        g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE));
    if (!schema || !g_settings_schema_has_key(schema.get(), "color-scheme")) return false;
    const g_object_ptr<GSettings> settings(g_settings_new("org.gnome.desktop.interface"));
    const g_str_ptr scheme(g_settings_get_string(settings.get(), "color-scheme"));
    return scheme && g_str_equal(scheme.get(), "prefer-dark");
}

class GtkChannel final : public Channel {
  public:
    GtkChannel(GtkHost& host, std::string document, std::int64_t id)
        : host_(host), document_(std::move(document)), id_(id) {}
    void send(Json message) override {
        host_.queue_channel_message(document_, id_, dump_json(message));
    }

  private:
    GtkHost& host_;
    std::string document_;
    std::int64_t id_;
};

g_object_ptr<GdkPixbuf> load_icon() {
    const g_object_ptr<GInputStream> in(
        g_memory_input_stream_new_from_data(kIconPng, sizeof kIconPng, nullptr));
    return g_object_ptr<GdkPixbuf>(gdk_pixbuf_new_from_stream(in.get(), nullptr, nullptr));
}

// The icon at `size` with `badge` (an RGBA square) drawn over its lower right corner.
g_object_ptr<GdkPixbuf> badged_icon(GdkPixbuf* icon, const OverlayPicture& badge, int size) {
    g_object_ptr<GdkPixbuf> base(gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR));
    if (badge.size <= 0 ||
        badge.rgba.size() != static_cast<std::size_t>(badge.size) * badge.size * 4) {
        return base;
    }
    const g_handle<GBytes, g_bytes_unref> bytes(g_bytes_new(badge.rgba.data(), badge.rgba.size()));
    const g_object_ptr<GdkPixbuf> picture(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, badge.size, badge.size, badge.size * 4));
    const int target = size * 5 / 8;
    const double scale = static_cast<double>(target) / badge.size;
    const int at = size - target;
    gdk_pixbuf_composite(picture.get(), base.get(), at, at, target, target, at, at, scale, scale,
                         GDK_INTERP_BILINEAR, 255);
    return base;
}

struct ToastClick {
    std::function<void()> on_click;
};

}  // namespace

bool is_main_thread() {
    return std::this_thread::get_id() == g_main_thread;
}

void run_on_main(std::function<void()> fn) {
    if (is_main_thread()) {
        fn();
        return;
    }
    using Task = std::function<void()>;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Task*>(data))();
            return G_SOURCE_REMOVE;
        },
        std::make_unique<Task>(std::move(fn)).release(), destroy_owned<Task>);
}

GtkHost::GtkHost() {
    g_main_thread = std::this_thread::get_id();
    icon_ = load_icon();
}

GtkHost::~GtkHost() {
    if (portal_signal_ != 0)
        g_dbus_connection_signal_unsubscribe(portal_bus_.get(), portal_signal_);
}

void GtkHost::attach(App& app, GtkWindow* window, WebKitWebView* view) {
    app_ = &app;
    window_ = window;
    view_ = view;
    exists_ = true;
    scale_ = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    initial_prefer_dark_ = dark;
    if (icon_) gtk_window_set_icon(window, icon_.get());
}

void GtkHost::detach() {
    exists_ = false;
    window_ = nullptr;
    view_ = nullptr;
}

void GtkHost::eval_script(const std::string& script) {
    run_on_main([this, script] {
        if (!view_) return;
        webkit_web_view_evaluate_javascript(view_, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

std::string GtkHost::current_url() {
    return run_on_main_wait<std::string>([this]() -> std::string {
        if (!view_) return {};
        const char* uri = webkit_web_view_get_uri(view_);
        return uri ? uri : "";
    });
}

void GtkHost::window_action(WindowAction action) {
    run_on_main([this, action] {
        if (!window_) return;
        switch (action) {
            case WindowAction::show:
                gtk_widget_show(GTK_WIDGET(window_));
                break;
            case WindowAction::unminimize:
                gtk_window_deiconify(window_);
                break;
            case WindowAction::focus: {
                // X11 window managers give the focus to a request with a current timestamp.
                gtk_window_present_with_time(window_, server_time(GTK_WIDGET(window_)));
                break;
            }
            case WindowAction::minimize:
                gtk_window_iconify(window_);
                break;
            case WindowAction::maximize:
                gtk_window_maximize(window_);
                break;
            case WindowAction::unmaximize:
                gtk_window_unmaximize(window_);
                break;
            case WindowAction::close:
                gtk_window_close(window_);
                break;
        }
    });
}

bool GtkHost::window_exists() {
    return exists_;
}
bool GtkHost::is_maximized() {
    return maximized_;
}
bool GtkHost::is_minimized() {
    return minimized_;
}

void GtkHost::note_window_state(GdkWindowState state) {
    maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void GtkHost::note_scale(int factor) {
    if (scale_.exchange(factor) != factor && app_) on_scale_changed(*app_, factor);
}

std::optional<double> GtkHost::scale_factor() {
    if (!exists_) return std::nullopt;
    return static_cast<double>(scale_.load());
}

void GtkHost::set_theme(Theme theme) {
    run_on_main([this, theme] { apply_theme(theme); });
}

void GtkHost::apply_theme(Theme theme) {
    if (theme != Theme::system) {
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
                g_variant_get(params, "(&s&sv)", &ns, &key, &raw);
                const Variant value(raw);
                if (self->following_system_ && g_str_equal(key, "color-scheme")) {
                    if (auto dark = dark_from_scheme(value.get())) set_prefer_dark(*dark);
                }
            },
            this, nullptr);
    }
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
            set_prefer_dark(dark ? *dark : gnome_prefers_dark());
        },
        this);
}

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
        const g_object_ptr<GDBusConnection> bus(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!bus || !app_) return;
        const std::string app_uri = "application://" + app_->settings.identifier + ".desktop";
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
        g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
        g_dbus_connection_emit_signal(bus.get(), nullptr, "/com/halvorns/desktop/launcher",
                                      "com.canonical.Unity.LauncherEntry", "Update",
                                      g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
    });
}

std::optional<std::string> GtkHost::message_box(const MessageBox& box) {
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    run_on_main([this, box, answer] {
        GtkWidget* dialog = gtk_message_dialog_new(
            window_, window_ ? GTK_DIALOG_MODAL : GtkDialogFlags(0),
            box.icon == MessageBox::Icon::warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
            GTK_BUTTONS_NONE, "%s", box.body.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
        for (std::size_t i = 0; i < box.buttons.size(); ++i) {
            // A plain label: the texts are shown exactly, underscores included.
            GtkWidget* button = gtk_button_new_with_label(box.buttons[i].c_str());
            gtk_widget_show(button);
            gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<gint>(i));
        }
        struct State {
            std::vector<std::string> buttons;
            std::shared_ptr<std::promise<std::optional<std::string>>> answer;
        };
        connect_owned(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                auto* s = static_cast<State*>(data);
                std::optional<std::string> label;
                if (response >= 0 && static_cast<std::size_t>(response) < s->buttons.size()) {
                    label = s->buttons[static_cast<std::size_t>(response)];
                }
                s->answer->set_value(label);
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            std::make_unique<State>(State{box.buttons, answer}));
        gtk_window_present(GTK_WINDOW(dialog));
    });
    return future.get();
}

std::optional<std::string> GtkHost::pick_folder(const std::string& title) {
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    run_on_main([this, title, answer] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
            GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        using Answer = std::shared_ptr<std::promise<std::optional<std::string>>>;
        connect_owned(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                auto& promise = *static_cast<Answer*>(data);
                std::optional<std::string> path;
                if (response == GTK_RESPONSE_ACCEPT) {
                    if (const g_str_ptr name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))})
                        path = name.get();
                }
                promise->set_value(path);
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            std::make_unique<Answer>(answer));
        gtk_window_present(GTK_WINDOW(dialog));
    });
    return future.get();
}

void GtkHost::show_toast(const Toast& toast, std::function<void()> on_click) {
    run_on_main([this, toast, on_click = std::move(on_click)]() mutable {
        if (!notify_is_initted() && app_) notify_init(app_->settings.product_name.c_str());
        // The notification lives until the server closes it (the action needs it alive): the
        // reference taken here is given up in its "closed" handler, or at once when it could
        // not be shown.
        g_object_ptr<NotifyNotification> owned(
            notify_notification_new(toast.title.c_str(), toast.body.c_str(), nullptr));
        NotifyNotification* n = owned.get();
        if (app_) {
            notify_notification_set_hint(n, "desktop-entry",
                                         g_variant_new_string(app_->settings.identifier.c_str()));
        }
        if (icon_) notify_notification_set_image_from_pixbuf(n, icon_.get());
        notify_notification_add_action(
            n, "default", "Open",
            [](NotifyNotification*, char*, gpointer data) {
                auto* c = static_cast<ToastClick*>(data);
                if (c->on_click) c->on_click();
            },
            std::make_unique<ToastClick>(ToastClick{std::move(on_click)}).release(),
            destroy_owned<ToastClick>);
        g_error_ptr error;
        if (!notify_notification_show(n, out_ptr(error))) {
            shell_log(std::string("notify: could not show the notification: ") +
                      (error ? error->message : "unknown error"));
            return;
        }
        g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* self, gpointer) {
                             g_object_ptr<NotifyNotification> closed(self);
                         }),
                         nullptr);
        (void)owned.release();
    });
}

bool GtkHost::open_url(const std::string& url) {
    // GIO picks the default handler for the URI and starts it directly, without a shell.
    g_error_ptr error;
    return g_app_info_launch_default_for_uri(url.c_str(), nullptr, out_ptr(error)) == TRUE;
}

ChannelPtr GtkHost::channel_from_arg(const Json& value) {
    if (!value.is_object() || value.size() != 2) return nullptr;
    auto id = value.find("__channel");
    auto doc = value.find("__doc");
    if (id == value.end() || doc == value.end() || !id->is_number_integer() || !doc->is_string()) {
        return nullptr;
    }
    return std::make_shared<GtkChannel>(*this, doc->get<std::string>(), id->get<std::int64_t>());
}

void GtkHost::queue_channel_message(const std::string& document, std::int64_t channel,
                                    std::string message_json) {
    bool schedule = false;
    {
        std::lock_guard lock(channel_mutex_);
        const std::uint64_t seq = next_seq_[{document, channel}]++;
        pending_.push_back(Pending{document, channel, seq, std::move(message_json)});
        if (!flush_scheduled_) flush_scheduled_ = schedule = true;
    }
    if (!schedule) return;
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            static_cast<GtkHost*>(data)->flush_channels();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkHost::flush_channels() {
    std::vector<Pending> batch;
    {
        std::lock_guard lock(channel_mutex_);
        batch.swap(pending_);
        flush_scheduled_ = false;
    }
    if (!view_ || batch.empty()) return;
    // One evaluation for the whole tick: per document, the messages as [channel, seq, message].
    std::string script;
    std::size_t i = 0;
    while (i < batch.size()) {
        const std::string& document = batch[i].document;
        std::string items = "[";
        bool first = true;
        for (; i < batch.size() && batch[i].document == document; ++i) {
            if (!first) items += ',';
            first = false;
            items += '[';
            items += std::to_string(batch[i].channel);
            items += ',';
            items += std::to_string(batch[i].seq);
            items += ',';
            items += batch[i].message;
            items += ']';
        }
        items += ']';
        script += "window.__halvornsRelay&&window.__halvornsRelay.deliver(" +
                  dump_json(Json(document)) + "," + dump_json(Json(items)) + ");";
    }
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace halvorns::desktop
