// Single instance without a session bus. GApplication keeps one instance per user over D-Bus,
// but where there is no session bus it silently runs every start as a primary. Then a lock file
// of our own decides, and a Unix socket beside it carries a second start's arguments to the
// first.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gobject_ptr.h"

namespace halvorns::desktop {

class InstanceLock {
  public:
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Listens for later starts on the main loop; each one's arguments go to `on_args`.
    void listen(std::function<void(std::vector<std::string>)> on_args);

    struct Outcome {
        std::unique_ptr<InstanceLock> lock;  // set: this process is the first instance
        bool forwarded = false;              // the arguments went to the first instance
    };
    // Takes the lock for `identifier`, or hands `args` to the instance that holds it.
    static Outcome acquire(const std::string& identifier, const std::vector<std::string>& args);

  private:
    InstanceLock(int lock_fd, std::string socket_path)
        : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}
    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                gpointer data);
    int lock_fd_ = -1;
    std::string socket_path_;
    g_object_ptr<GSocketService> service_;
    gulong incoming_handler_ = 0;
    std::function<void(std::vector<std::string>)> on_args_;
};

}  // namespace halvorns::desktop
