#include "single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/json.h"

namespace halvorns::desktop {
namespace {

constexpr gsize kMaxMessage = 256 * 1024;

// The folder for the lock and the socket: the user's runtime folder, which only the user can
// enter; else a private folder of our own under the temporary folder.
std::string private_folder() {
    if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    std::string folder = std::string(g_get_tmp_dir()) + "/halvorns-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        return {};
    }
    chmod(folder.c_str(), 0700);
    return folder;
}

bool send_args(const std::string& socket_path, const std::vector<std::string>& args) {
    const std::string line = dump_json(Json(args)) + "\n";
    for (int attempt = 0; attempt < 40; ++attempt) {
        GSocketClient* client = g_socket_client_new();
        GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
        GSocketConnection* connection =
            g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
        g_object_unref(address);
        g_object_unref(client);
        if (connection) {
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
            const gboolean ok =
                g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            g_object_unref(connection);
            return ok;
        }
        // The first instance holds the lock but may not listen yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct Reader {
    InstanceLock* lock;
    std::function<void(std::vector<std::string>)>* on_args;
    GSocketConnection* connection;
    std::string data;
    char buffer[4096];
};

void read_more(Reader* reader);

void on_read(GObject* source, GAsyncResult* result, gpointer user) {
    auto* reader = static_cast<Reader*>(user);
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (n > 0 && reader->data.size() + static_cast<gsize>(n) <= kMaxMessage) {
        reader->data.append(reader->buffer, static_cast<std::size_t>(n));
        if (reader->data.find('\n') == std::string::npos) {
            read_more(reader);
            return;
        }
    }
    const auto newline = reader->data.find('\n');
    if (newline != std::string::npos) {
        auto parsed = parse_json(std::string_view(reader->data).substr(0, newline));
        if (parsed && parsed->is_array()) {
            std::vector<std::string> args;
            for (const Json& item : *parsed) {
                if (item.is_string()) args.push_back(item.get<std::string>());
            }
            (*reader->on_args)(std::move(args));
        }
    }
    g_io_stream_close(G_IO_STREAM(reader->connection), nullptr, nullptr);
    g_object_unref(reader->connection);
    delete reader;
}

void read_more(Reader* reader) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(reader->connection));
    g_input_stream_read_async(in, reader->buffer, sizeof reader->buffer, G_PRIORITY_DEFAULT,
                              nullptr, on_read, reader);
}

}  // namespace

gboolean InstanceLock::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                   gpointer data) {
    auto* self = static_cast<InstanceLock*>(data);
    auto* reader = new Reader();
    reader->lock = self;
    reader->on_args = &self->on_args_;
    reader->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
    read_more(reader);
    return TRUE;
}

InstanceLock::Outcome InstanceLock::acquire(const std::string& identifier,
                                            const std::vector<std::string>& args) {
    Outcome outcome;
    const std::string folder = private_folder();
    if (folder.empty()) return outcome;  // nowhere safe to keep a lock: run as the only one
    const std::string base = folder + "/" + identifier;
    const int fd = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return outcome;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        outcome.lock.reset(new InstanceLock(fd, base + ".sock"));
        return outcome;
    }
    close(fd);
    outcome.forwarded = send_args(base + ".sock", args);
    return outcome;
}

void InstanceLock::listen(std::function<void(std::vector<std::string>)> on_args) {
    on_args_ = std::move(on_args);
    unlink(socket_path_.c_str());  // left by an earlier first instance; we hold the lock
    GSocketService* service = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(socket_path_.c_str());
    const gboolean ok =
        g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
    g_object_unref(address);
    if (!ok) {
        g_object_unref(service);
        return;
    }
    chmod(socket_path_.c_str(), 0600);
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service);
    service_ = service;
}

InstanceLock::~InstanceLock() {
    if (service_) {
        g_socket_service_stop(service_);
        g_object_unref(service_);
        unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace halvorns::desktop
