// Feeds arbitrary output lines to an ACP run's client: handshake answers, agent requests and
// anything else. Each input is split at line feeds into lines of one run with one step; every
// message the client would write is serialized as the line writer does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "local_agent/acp.h"

// The client logs handshake failures; keep millions of them out of the user's shell log.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvorns;
    auto session = std::make_shared<AcpSession>();
    session->steps.push_back({"session/set_model", Json{{"modelId", "m"}}});
    bool closed = false;
    AcpClient client(session, "prompt", "/work",
                     AcpInput{[&](const Json& message) -> Status {
                                  if (closed) return error("stdin already closed");
                                  (void)dump_json(message);
                                  return ok_status();
                              },
                              [&] { closed = true; }});
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        client.on_line(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return 0;
}
