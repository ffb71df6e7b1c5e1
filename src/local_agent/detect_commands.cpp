// Detection commands: Claude Code, the fourteen harnesses and Ollama.
#include "shell/commands.h"

namespace halvorns {
namespace {
Result<Body> unavailable(std::string_view name) {
    return Body([name](CallContext&) -> Result<Json> { return not_available(name); });
}
}  // namespace

std::vector<CommandSpec> detection_commands() {
    return {
        {"detect_claude", [](Args&) { return unavailable("detect_claude"); }},
        {"detect_harnesses", [](Args&) { return unavailable("detect_harnesses"); }},
        {"detect_ollama", [](Args&) { return unavailable("detect_ollama"); }},
    };
}

}  // namespace halvorns
