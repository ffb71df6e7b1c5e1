// Detection commands: Claude Code, every harness and Ollama. None of them can fail;
// every problem shows as a false flag, a null field or an empty list.
#include "local_agent/commands.h"
#include "local_agent/context.h"
#include "local_agent/detection.h"

namespace halvorns {
namespace {

Result<LocalAgentBody> detect_claude_body(Args&) {
    return LocalAgentBody([](LocalAgentContext& c) -> Result<Json> {
        return to_json(detect_claude(c.local.detection));
    });
}

Result<LocalAgentBody> detect_harnesses_body(Args&) {
    return LocalAgentBody([](LocalAgentContext& c) -> Result<Json> {
        Json list = Json::array();
        for (const HarnessDetection& d : detect_harnesses(c.local.detection)) {
            list.push_back(to_json(d));
        }
        return list;
    });
}

Result<LocalAgentBody> detect_ollama_body(Args&) {
    return LocalAgentBody(
        [](LocalAgentContext&) -> Result<Json> { return to_json(detect_ollama()); });
}

}  // namespace

std::vector<LocalAgentCommand> detection_commands() {
    return {
        {"detect_claude", detect_claude_body},
        {"detect_harnesses", detect_harnesses_body},
        {"detect_ollama", detect_ollama_body},
    };
}

}  // namespace halvorns
