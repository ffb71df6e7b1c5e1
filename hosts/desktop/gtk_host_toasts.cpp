// Desktop notifications (libnotify) whose click runs the shell's handler.
#include "gtk_host.h"

#include <libnotify/notify.h>

#include "app/app.h"
#include "platform/log.h"

namespace halvorns::desktop {
namespace {

struct ToastClick {
    std::function<void()> on_click;
};

}  // namespace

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
            platform::shell_log(std::string("notify: could not show the notification: ") +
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

}  // namespace halvorns::desktop
