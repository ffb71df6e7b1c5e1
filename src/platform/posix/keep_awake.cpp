// Keep awake through logind: an "Inhibit" call for "sleep" in "block" mode over the system bus
// answers a file descriptor; the computer does not go to sleep while it stays open.
#include "platform/keep_awake.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/result.h"

namespace halvorns::platform {

namespace {

constexpr int kCallTimeoutMs = 10'000;

struct GErrorText {
    GError* error = nullptr;
    ~GErrorText() {
        if (error) g_error_free(error);
    }
    Error failure() const { return Error{error ? error->message : "unknown error"}; }
};

// Asks logind for a sleep inhibitor; the descriptor that holds it.
Result<int> take_inhibitor(const std::string& who, const std::string& why, GCancellable* cancel) {
    GErrorText err;
    // A connection of our own: the shared one would end the process if the bus went away.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancel, &err.error);
    if (!address) return err.failure();
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel, &err.error);
    g_free(address);
    if (!bus) return err.failure();
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit", g_variant_new("(ssss)", "sleep", who.c_str(), why.c_str(), "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, cancel,
        &err.error);
    Result<int> fd = Error{"no descriptor in the answer"};
    if (!reply) {
        fd = err.failure();
    } else {
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        if (fds) {
            const int got = g_unix_fd_list_get(fds, index, &err.error);
            fd = got >= 0 ? Result<int>(got) : err.failure();
        }
        g_variant_unref(reply);
    }
    if (fds) g_object_unref(fds);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return fd;
}

}  // namespace

struct KeepAwake::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    GCancellable* cancel = g_cancellable_new();
    std::thread thread;

    ~Impl() { g_object_unref(cancel); }
};

KeepAwake::KeepAwake(std::string who, std::string why,
                     std::function<void(const std::string&)> on_failure)
    : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    impl->thread = std::thread(
        [impl, who = std::move(who), why = std::move(why), on_failure = std::move(on_failure)] {
            Result<int> fd = take_inhibitor(who, why, impl->cancel);
            if (!fd) {
                std::lock_guard lock(impl->mutex);
                if (!impl->stop && on_failure) on_failure(fd.error());
                return;
            }
            std::unique_lock lock(impl->mutex);
            impl->wake.wait(lock, [impl] { return impl->stop; });
            ::close(*fd);
        });
}

KeepAwake::~KeepAwake() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
    }
    g_cancellable_cancel(impl_->cancel);
    impl_->wake.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace halvorns::platform
