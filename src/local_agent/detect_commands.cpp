// Detection commands: Claude Code, every harness and Ollama. None of them can fail;
// every problem shows as a false flag, a null field or an empty list.
#include "local_agent/detection.h"
#include "shell/app.h"
#include "shell/commands.h"

namespace halvorns {
namespace {

Result<Body> detect_claude_body(Args&) {
    return Body([](CallContext& c) -> Result<Json> {
        return to_json(detect_claude(c.app.local.detection));
    });
}

Result<Body> detect_harnesses_body(Args&) {
    return Body([](CallContext& c) -> Result<Json> {
        Json list = Json::array();
        for (const HarnessDetection& d : detect_harnesses(c.app.local.detection)) {
            list.push_back(to_json(d));
        }
        return list;
    });
}

Result<Body> detect_ollama_body(Args&) {
    return Body([](CallContext&) -> Result<Json> { return to_json(detect_ollama()); });
}

}  // namespace

std::vector<CommandSpec> detection_commands() {
    return {
        {"detect_claude", detect_claude_body},
        {"detect_harnesses", detect_harnesses_body},
        {"detect_ollama", detect_ollama_body},
    };
}

}  // namespace halvorns
