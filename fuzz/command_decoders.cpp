// Feeds arbitrary argument objects to every command's argument decoder. Bodies never run.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/app.h"
#include "common/json.h"
#include "shell/args.h"
#include "shell/commands.h"

namespace {

using namespace halvorns;

// Turns each fuzz input into one JSON value and hands it to the decoder of every registered
// command in turn. The host is a stub with fixed answers, and its one real decision is whether an
// argument denotes a channel. Decoding yields a body or an error; the body is dropped uncalled,
// and an error must contain the command's name or the process traps.
class NullChannel final : public Channel {
  public:
    void send(Json) override {}
};

// A host that only knows channels; decoders touch nothing else.
class DecoderHost final : public Host {
  public:
    void eval_script(const std::string&) override {}
    std::string current_url() override { return {}; }
    void window_action(WindowAction) override {}
    bool window_exists() override { return true; }
    bool is_maximized() override { return false; }
    bool is_minimized() override { return false; }
    void set_theme(Theme) override {}
    void set_overlay(const std::optional<OverlayPicture>&) override {}
    std::optional<double> scale_factor() override { return 1.0; }
    std::optional<std::string> message_box(const MessageBox&) override { return std::nullopt; }
    std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
    void show_toast(const Toast&, std::function<void()>) override {}
    bool open_url(const std::string&) override { return false; }
    ChannelPtr channel_from_arg(const Json& v) override {
        // Only the shape counts: an object whose single key is __channel, whatever its value.
        if (v.is_object() && v.size() == 1 && v.contains("__channel"))
            return std::make_shared<NullChannel>();
        return nullptr;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once and kept for all inputs. The host comes first because the app is constructed with
    // it.
    static DecoderHost host;
    static const App app(build_settings(), host);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_json(text);
    // Input that isn't valid JSON is passed on as a JSON string, so decoders also meet arguments
    // that are not an object.
    Json args = parsed ? *parsed : Json(std::string(text));
    for (const CommandSpec& spec : app.commands) {
        Args a(spec.name, args, &host);
        auto body = spec.decode(a);
        if (!body) {
            // Every refusal is one sentence naming the command.
            if (body.error().find(spec.name) == std::string::npos) __builtin_trap();
        }
    }
    return 0;
}
