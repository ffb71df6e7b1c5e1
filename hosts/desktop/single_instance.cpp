/*
 * A lock file decides which process is the first instance, and a Unix socket beside it brings
 * later starts' arguments there. acquire either returns an InstanceLock or tries to send the
 * arguments as one JSON line. The owner receives them only after calling listen; from there
 * on_incoming wraps a connection in a Reader, and read_more and on_read take turns until a newline
 * arrives and on_args_ is called. The lock lasts as long as its descriptor is open.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/json.h"
#include "gobject_ptr.h"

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
    // lstat does not follow a link, so only a real folder owned by this user passes. The result of
    // mkdir is not needed, as the folder may exist already. An empty string tells acquire to do
    // without a lock.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        return {};
    }
    // mkdir's mode counts only for a new folder; this sets it on an existing one too.
    chmod(folder.c_str(), 0700);
    return folder;
}

bool send_args(const std::string& socket_path, const std::vector<std::string>& args) {
    const std::string line = dump_json(Json(args)) + "\n";
    // Up to 40 tries with 50 ms between them give about two seconds, spent on the calling thread.
    // Only connecting is retried: a failed write ends the loop with false.
    for (int attempt = 0; attempt < 40; ++attempt) {
        const g_object_ptr<GSocketClient> client(g_socket_client_new());
        const g_object_ptr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
        const g_object_ptr<GSocketConnection> connection(g_socket_client_connect(
            client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr));
        if (connection) {
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
            const gboolean ok =
                g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
            g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
            return ok;
        }
        // The first instance holds the lock but may not listen yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// One later start's connection; the pending read owns it until the message is complete.
struct Reader {
    std::function<void(std::vector<std::string>)>* on_args;
    g_object_ptr<GSocketConnection> connection;
    std::string data;
    char buffer[4096];
    ~Reader() {
        if (connection) g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    }
};

void read_more(std::unique_ptr<Reader> reader);

void on_read(GObject* source, GAsyncResult* result, gpointer user) {
    std::unique_ptr<Reader> reader(static_cast<Reader*>(user));
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    // With 260000 bytes held, 4096 more would make 264096, over the limit of 262144, so the
    // message is dropped. n is 0 at the end of the stream and negative on an error, hence the test
    // before the cast.
    if (n > 0 && reader->data.size() + static_cast<gsize>(n) <= kMaxMessage) {
        reader->data.append(reader->buffer, static_cast<std::size_t>(n));
        if (reader->data.find('\n') == std::string::npos) {
            read_more(std::move(reader));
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
}

void read_more(std::unique_ptr<Reader> reader) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(reader->connection.get()));
    // Taken before the call, because arguments are evaluated in no fixed order and release() could
    // empty reader first.
    char* buffer = reader->buffer;
    g_input_stream_read_async(in, buffer, sizeof reader->buffer, G_PRIORITY_DEFAULT, nullptr,
                              on_read, reader.release());
}

}  // namespace

gboolean InstanceLock::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                   gpointer data) {
    auto* self = static_cast<InstanceLock*>(data);
    auto reader = std::make_unique<Reader>();
    reader->on_args = &self->on_args_;
    // The service drops its reference once this handler returns, while the read goes on, so the
    // reader holds one of its own.
    reader->connection = g_object_share(connection);
    read_more(std::move(reader));
    return TRUE;
}

InstanceLock::Outcome InstanceLock::acquire(const std::string& identifier,
                                            const std::vector<std::string>& args) {
    Outcome outcome;
    const std::string folder = private_folder();
    if (folder.empty()) return outcome;  // nowhere safe to keep a lock: run as the only one
    const std::string base = folder + "/" + identifier;
    // Close-on-exec keeps a program started from here from inheriting the descriptor and with it
    // the lock. The file itself stays behind afterwards; its existence says nothing, only the
    // flock does.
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
    g_object_ptr<GSocketService> service(g_socket_service_new());
    const g_object_ptr<GSocketAddress> address(g_unix_socket_address_new(socket_path_.c_str()));
    const gboolean ok = g_socket_listener_add_address(
        G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
        G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
    if (!ok) return;
    chmod(socket_path_.c_str(), 0600);
    incoming_handler_ = g_signal_connect(service.get(), "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service.get());
    service_ = std::move(service);
}

InstanceLock::~InstanceLock() {
    if (service_) {
        g_signal_handler_disconnect(service_.get(), incoming_handler_);
        g_socket_service_stop(service_.get());
        service_.reset();
        // Removed while the lock is still held. After the close below, a new first instance could
        // have its own socket at this path, and this would delete it.
        unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace halvorns::desktop
