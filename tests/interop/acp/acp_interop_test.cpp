// Interop with a real ACP agent: a tiny agent built on the official SDK from the npm registry
// (installed into a throw-away folder by this test) runs as an ACP harness. Checks the handshake,
// the refusal of a request this client does not serve, and a permission round trip through
// respond_permission. Skips when node or npm is missing or the registry cannot be reached.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "local_agent/acp_session.h"
#include "local_agent/catalog.h"
#include "local_agent/run_policy/permissions.h"
#include "local_agent/runs.h"
#include "platform/bounded_run.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/program_paths.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// The SDK version the agent is written against.
constexpr const char* kSdk = "@agentclientprotocol/sdk@2.12.1";

class Lines : public Channel {
  public:
    void send(Json message) override {
        {
            std::lock_guard lock(mutex_);
            if (message["kind"] == "line") lines_.push_back(message["line"].get<std::string>());
            if (message["kind"] == "exit") exited_ = true;
        }
        arrived_.notify_all();
    }
    // The first line containing `text`, waiting at most 30 s.
    std::optional<std::string> wait_line(const std::string& text) {
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        arrived_.wait_for(lock, 30s, [&] {
            for (const std::string& l : lines_) {
                if (l.find(text) != std::string::npos) found = l;
            }
            return found.has_value();
        });
        return found;
    }
    bool wait_exit() {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 30s, [&] { return exited_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
    bool exited_ = false;
};

std::optional<std::string> which(const std::string& name) {
    for (const std::string& folder : platform::path_entries()) {
        const std::string candidate = platform::join_path(folder, name);
        if (!folder.empty() && platform::is_regular_file_or_link_to_one(candidate))
            return candidate;
    }
    return std::nullopt;
}

TEST(AcpInterop, SdkAgentHandshakeRefusalAndPermissionRoundTrip) {
    const auto node = which("node");
    const auto npm = which("npm");
    if (!node || !npm) GTEST_SKIP() << "node or npm is not installed";

    TempDir dir;
    const fs::path agent_dir = dir.path() / "agent";
    fs::create_directories(agent_dir);
    std::ofstream(agent_dir / "package.json")
        << R"({"name":"interop-agent","private":true,"type":"module"})";
    fs::copy_file(fs::path(HALVORNS_SOURCE_DIR) / "tests/interop/acp/agent.mjs",
                  agent_dir / "agent.mjs");
    platform::BoundedRequest install;
    install.program = *npm;
    install.arguments = {"install", "--no-audit", "--no-fund", "--silent", kSdk};
    install.working_folder = agent_dir.string();
    install.limit_seconds = 180;
    auto installed = platform::run_bounded(install);
    if (!installed || installed->exit_code != 0) {
        GTEST_SKIP() << "the npm registry could not be reached: "
                     << (installed ? installed->err.substr(0, 300) : std::string("no result"));
    }

    fs::create_directories(dir.path() / "run");
    const std::string folder = platform::canonical_path(dir.path() / "run")->string();
    platform::ignore_broken_pipes();
    RunTable table;
    auto lines = std::make_shared<Lines>();
    PreparedRun run;
    run.session_id = "1e7e0ace-0000-4000-8000-00000000a11c";
    run.harness = Harness::open_code;
    run.protocol = RunProtocol::acp;
    run.run_folder = folder;
    run.command.program = *node;
    run.command.arguments = {(agent_dir / "agent.mjs").string()};
    run.command.working_folder = folder;
    run.prompt_text = "tidy up";
    run.channel = lines;
    run.acp = std::make_shared<AcpSession>();
    run.acp->mcp_servers = Json::parse(
        R"([{"type":"http","name":"halvorns","url":"https://mcp.example/x","headers":[{"name":"Authorization","value":"Bearer t"}]}])");
    std::shared_ptr<AcpSession> session = run.acp;
    ASSERT_TRUE(launch_run(table, std::move(run)));

    // Handshake: the agent's session id (it counts the MCP servers it was given) is stored.
    ASSERT_TRUE(lines->wait_line(R"("sessionId":"interop-1-1")"));
    auto ask = lines->wait_line(R"("method":"session/request_permission")");
    ASSERT_TRUE(ask) << "no permission request";
    EXPECT_EQ(session->agent_session_id(), "interop-1-1");

    // The page answers with the id as text; the agent gets it back as its own numeric id.
    const Json request = Json::parse(*ask);
    ASSERT_TRUE(request["id"].is_number_unsigned());
    const std::string request_id = std::to_string(request["id"].get<std::uint64_t>());
    ASSERT_TRUE(respond_permission(
        table, "1e7e0ace-0000-4000-8000-00000000a11c",
        PermissionDecision{request_id,
                           Json{{"outcome", {{"outcome", "selected"}, {"optionId", "allow"}}}}}));

    EXPECT_TRUE(
        lines->wait_line("read: refused -32601 fs/read_text_file is not supported by this client; "
                         "outcome: selected allow"));
    EXPECT_TRUE(lines->wait_line(R"({"jsonrpc":"2.0","id":3,"result":{"stopReason":"end_turn"}})"));

    end_run_input(table, "1e7e0ace-0000-4000-8000-00000000a11c");
    EXPECT_TRUE(lines->wait_exit());
}

}  // namespace
}  // namespace halvorns
