// Owning handles for GLib, GIO, GTK and WebKit objects and strings: each C resource is wrapped
// the moment it is obtained, so no path through the host forgets an unref or a free.
#pragma once

#include <glib-object.h>

#include <list>
#include <memory>

namespace halvorns::desktop {

namespace detail {
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct Free {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
}  // namespace detail

// A strong reference to a GObject (or a subclass); adopts the reference it is given.
template <class T>
using g_object_ptr = std::unique_ptr<T, detail::ObjectUnref>;

// Adds a reference of our own to an object we were lent.
template <class T>
g_object_ptr<T> g_object_share(T* object) {
    return g_object_ptr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// A string GLib allocated and handed over (g_free).
using g_str_ptr = std::unique_ptr<gchar, detail::Free>;

// An error a GLib call reported; pass out_ptr(error) where the call takes a GError**.
using g_error_ptr = std::unique_ptr<GError, detail::ErrorFree>;

// Any other GLib-family handle with its own release function (a boxed type, a variant, a
// script message reply): g_handle<WebKitUserScript, webkit_user_script_unref>.
template <class T, auto Release>
struct HandleRelease {
    void operator()(T* handle) const { Release(handle); }
};
template <class T, auto Release>
using g_handle = std::unique_ptr<T, HandleRelease<T, Release>>;

// Fills a smart handle from a C out-parameter: g_call(..., out_ptr(error)).
template <class Ptr>
class OutPtr {
  public:
    explicit OutPtr(Ptr& target) : target_(target) {}
    ~OutPtr() { target_.reset(raw_); }
    OutPtr(const OutPtr&) = delete;
    OutPtr& operator=(const OutPtr&) = delete;
    operator typename Ptr::pointer *() { return &raw_; }

  private:
    Ptr& target_;
    typename Ptr::pointer raw_ = nullptr;
};
template <class Ptr>
OutPtr<Ptr> out_ptr(Ptr& target) {
    return OutPtr<Ptr>(target);
}

// Callback data handed to GLib with its owner: GLib calls the matching destroy notify, which
// ends the unique_ptr's object, when it drops the data.
template <class T>
void destroy_owned(gpointer data) {
    std::unique_ptr<T> owned(static_cast<T*>(data));
}
template <class T>
void destroy_owned_closure(gpointer data, GClosure*) {
    destroy_owned<T>(data);
}

// Connects a handler whose data belongs to the connection: freed when the handler is
// disconnected or the object finalized.
template <class T>
gulong connect_owned(gpointer object, const char* signal, GCallback callback,
                     std::unique_ptr<T> data) {
    return g_signal_connect_data(object, signal, callback, data.release(), destroy_owned_closure<T>,
                                 GConnectFlags(0));
}

// Attaches data to an object for the object's lifetime.
template <class T>
T* set_owned_data(gpointer object, const char* key, std::unique_ptr<T> data) {
    T* raw = data.get();
    g_object_set_data_full(G_OBJECT(object), key, data.release(), destroy_owned<T>);
    return raw;
}

// Signal handlers on an object that outlives the one that connected them: disconnected when
// this guard ends. The object is held weakly, so a handler on an object already gone is
// simply forgotten.
class SignalGuard {
  public:
    SignalGuard() = default;
    ~SignalGuard() { disconnect_all(); }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

    void connect(gpointer object, const char* signal, GCallback callback, gpointer data) {
        // A weak reference is registered by its address: entries never move.
        Entry& e = entries_.emplace_back();
        e.id = g_signal_connect(object, signal, callback, data);
        g_weak_ref_init(&e.object, object);
    }
    void disconnect_all() {
        for (Entry& e : entries_) {
            if (gpointer object = g_weak_ref_get(&e.object)) {
                g_signal_handler_disconnect(object, e.id);
                g_object_unref(object);
            }
            g_weak_ref_clear(&e.object);
        }
        entries_.clear();
    }

  private:
    struct Entry {
        gulong id = 0;
        GWeakRef object;
    };
    std::list<Entry> entries_;
};

}  // namespace halvorns::desktop
