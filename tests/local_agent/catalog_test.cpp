#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "local_agent/catalog.h"
#include "platform/env.h"

namespace halvorns {
namespace {

TEST(Catalog, IdsNamesAndProtocolsInCatalogOrder) {
    struct Row {
        const char* id;
        const char* name;
        RunProtocol protocol;
    };
    const Row rows[] = {
        {"claude", "Claude Code", RunProtocol::ClaudeStream},
        {"codex", "Codex", RunProtocol::StdinPrompt},
        {"grok", "Grok", RunProtocol::PromptFile},
        {"hermes", "Hermes", RunProtocol::Acp},
        {"opencode", "OpenCode", RunProtocol::Acp},
        {"qwen", "Qwen Code", RunProtocol::Acp},
        {"omp", "Oh My Pi", RunProtocol::Acp},
        {"pool", "Poolside", RunProtocol::Acp},
        {"dsh", "DeepSeek Harness", RunProtocol::Acp},
        {"pi", "Pi", RunProtocol::StdinPrompt},
        {"droid", "Droid", RunProtocol::PromptFile},
        {"openclaw", "OpenClaw", RunProtocol::PromptFile},
        {"copilot", "Copilot CLI", RunProtocol::Acp},
        {"cline", "Cline", RunProtocol::Acp},
    };
    ASSERT_EQ(std::size(rows), kHarnessCount);
    for (std::size_t i = 0; i < kHarnessCount; ++i) {
        const Harness h = kAllHarnesses[i];
        EXPECT_EQ(harness_index(h), i);
        EXPECT_EQ(harness_id(h), rows[i].id);
        EXPECT_EQ(harness_from_id(rows[i].id), h);
        EXPECT_EQ(harness_display_name(h), rows[i].name);
        EXPECT_EQ(harness_protocol(h), rows[i].protocol);
        // The executable is named after the id ("id.exe" on Windows), never the display name.
        EXPECT_EQ(harness_executable_name(h), platform::executable_file_name(rows[i].id));
    }
    for (const char* bad : {"Claude", "CLAUDE", "claude ", "", "deepseek", "DeepSeek Harness"}) {
        EXPECT_FALSE(harness_from_id(bad)) << bad;
    }
}

TEST(Catalog, ScrubbedEnvironmentLists) {
    auto names = [](Harness h) {
        std::vector<std::string> out;
        for (auto n : scrubbed_env(h)) out.emplace_back(n);
        return out;
    };
    EXPECT_EQ(names(Harness::Omp), names(Harness::Pi));
    EXPECT_EQ(names(Harness::Pi).size(), 14u);
    const std::size_t sizes[] = {9, 5, 3, 8, 9, 11, 14, 7, 8, 14, 6, 11, 9, 8};
    for (Harness h : kAllHarnesses) {
        auto list = names(h);
        EXPECT_EQ(list.size(), sizes[harness_index(h)]) << harness_id(h);
        EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), list.size());
        EXPECT_EQ(SCRUBBED_ENV[harness_index(h)].data(), scrubbed_env(h).data());
    }
    for (Harness h : {Harness::Qwen, Harness::OpenCode, Harness::Pi}) {
        auto list = names(h);
        EXPECT_NE(std::find(list.begin(), list.end(), "OPENAI_API_KEY"), list.end());
    }
    EXPECT_EQ(names(Harness::Claude).back(), "CLAUDE_CODE_CHILD_SESSION");
    EXPECT_EQ(names(Harness::OpenClaw).back(), "OPENCLAW_GATEWAY_PASSWORD");
}

TEST(Catalog, EffortsOllamaIdsAndDecoders) {
    const char* efforts[] = {"low", "medium", "high", "xhigh", "max"};
    for (std::size_t i = 0; i < kEffortCount; ++i) {
        EXPECT_EQ(effort_text(static_cast<Effort>(i)), efforts[i]);
        EXPECT_EQ(effort_from_text(efforts[i]), static_cast<Effort>(i));
    }
    EXPECT_FALSE(effort_from_text("High"));
    EXPECT_EQ(OLLAMA_LOCAL_URL, "http://127.0.0.1:11434");
    EXPECT_FALSE(OLLAMA_PLACEHOLDER_KEY.empty());
    EXPECT_FALSE(OPENCLAW_OLLAMA_PLACEHOLDER_KEY.empty());
    EXPECT_TRUE(is_ollama_model_id("ollama:llama3.2"));
    EXPECT_EQ(ollama_model_name("ollama:llama3.2"), "llama3.2");
    EXPECT_FALSE(is_ollama_model_id("gpt-5"));
    EXPECT_EQ(ollama_model_name("gpt-5"), "");

    EXPECT_EQ(*decode_harness(Json("dsh")), Harness::Dsh);
    auto bad = decode_harness(Json("Claude"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "unknown variant `Claude`, expected one of `claude`, `codex`, `grok`, `hermes`, "
              "`opencode`, `qwen`, `omp`, `pool`, `dsh`, `pi`, `droid`, `openclaw`, `copilot`, "
              "`cline`");
    EXPECT_EQ(decode_harness(Json(5)).error(), "invalid type: integer `5`, expected string or map");
    EXPECT_EQ(*decode_effort(Json("xhigh")), Effort::XHigh);
    EXPECT_EQ(decode_effort(Json("none")).error(),
              "unknown variant `none`, expected one of `low`, `medium`, `high`, `xhigh`, `max`");
}

}  // namespace
}  // namespace halvorns
