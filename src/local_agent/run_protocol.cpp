#include "local_agent/run_protocol.h"

#include "local_agent/acp.h"
#include "local_agent/acp_session.h"
#include "local_agent/catalog.h"
#include "local_agent/claude_stream.h"
#include "local_agent/run_pictures/gif_reads.h"
#include "local_agent/runs.h"

namespace halvorns {
namespace {

// Claude Code runs: ask recording (read-only runs only), then picture tracking.
class ClaudeStreamWork final : public OutputWork {
  public:
    explicit ClaudeStreamWork(std::shared_ptr<ReadOnlyAsks> asks) : asks_(std::move(asks)) {}

    void on_line(std::string_view line, std::vector<Json>& after) override {
        if (asks_) record_ask_line(*asks_, line);
        gifs_.on_line(line, after);
    }

  private:
    // Shared with the run entry; null when the run is not read-only, and then no asks are
    // recorded.
    std::shared_ptr<ReadOnlyAsks> asks_;
    GifReadTracker gifs_;
};

// ACP runs: the handshake and the refusals, written to the run's standard input.
class AcpWork final : public OutputWork {
  public:
    // Both callbacks capture the handle by value, since the reference passed in may be gone by the
    // time a line arrives.
    AcpWork(const RunHandle& run, const PreparedRun& prepared)
        : client_(run->acp, prepared.prompt_text, prepared.run_folder,
                  AcpInput{[run](const Json& message) {
                               return write_line_to(*run, message, "the agent");
                           },
                           [run] { close_run_input(*run); }}) {}

    void on_line(std::string_view line, std::vector<Json>&) override { client_.on_line(line); }

  private:
    AcpClient client_;
};

}  // namespace

void attach_protocol_states(RunEntry& run, const PreparedRun& prepared) {
    if (prepared.protocol == RunProtocol::acp) {
        run.acp = prepared.acp ? prepared.acp : std::make_shared<AcpSession>();
    }
    if (prepared.protocol == RunProtocol::claude_stream && prepared.read_only) {
        run.asks = std::make_shared<ReadOnlyAsks>();
    }
}

std::unique_ptr<OutputWork> make_output_work(const RunHandle& run, const PreparedRun& prepared) {
    switch (prepared.protocol) {
        case RunProtocol::claude_stream:
            return std::make_unique<ClaudeStreamWork>(run->asks);
        case RunProtocol::acp:
            return std::make_unique<AcpWork>(run, prepared);
        default:
            return nullptr;
    }
}

}  // namespace halvorns
