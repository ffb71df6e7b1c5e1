#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "local_agent/catalog.h"
#include "platform/env.h"

namespace halvorns {
namespace {

// The catalog is data: these tests check what must hold for every entry and a few entries the
// rest of the shell depends on by name, not a second copy of the table.
TEST(Catalog, EveryHarnessHasOneIdOneNameAndItsPlace) {
    std::set<std::string_view> ids;
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < kHarnessCount; ++i) {
        const Harness h = kAllHarnesses[i];
        EXPECT_EQ(harness_index(h), i);
        const std::string_view id = harness_id(h);
        EXPECT_TRUE(ids.insert(id).second) << id;
        EXPECT_TRUE(names.insert(harness_display_name(h)).second) << id;
        EXPECT_FALSE(harness_display_name(h).empty()) << id;
        EXPECT_EQ(harness_from_id(id), h);
        // Ids are lower-case words: the wire, executable and file names are built from them.
        EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            << id;
        // The executable is named after the id ("id.exe" on Windows), never the display name.
        EXPECT_EQ(harness_executable_name(h), platform::executable_file_name(std::string(id)));
    }
    EXPECT_EQ(harness_display_name(Harness::claude), "Claude Code");
    EXPECT_EQ(harness_display_name(Harness::dsh), "DeepSeek Harness");
    EXPECT_EQ(harness_protocol(Harness::claude), RunProtocol::claude_stream);
    for (Harness h : kAllHarnesses) {
        if (h != Harness::claude) {
            EXPECT_NE(harness_protocol(h), RunProtocol::claude_stream) << harness_id(h);
        }
    }
    for (const char* bad : {"Claude", "CLAUDE", "claude ", "", "deepseek", "DeepSeek Harness"}) {
        EXPECT_FALSE(harness_from_id(bad)) << bad;
    }
}

TEST(Catalog, EachHarnessScrubsAListOfDistinctVariablesWithItsCredentials) {
    auto names = [](Harness h) {
        std::vector<std::string> out;
        for (auto n : scrubbed_env(h)) out.emplace_back(n);
        return out;
    };
    auto has = [&](Harness h, std::string_view name) {
        auto list = names(h);
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    // Oh My Pi is Pi underneath and reads the same variables.
    EXPECT_EQ(names(Harness::omp), names(Harness::pi));
    for (Harness h : kAllHarnesses) {
        auto list = names(h);
        EXPECT_FALSE(list.empty()) << harness_id(h);
        EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), list.size())
            << harness_id(h);
        for (const std::string& name : list) {
            EXPECT_TRUE(!name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
            })) << name;
        }
        EXPECT_EQ(kScrubbedEnvByHarness[harness_index(h)].data(), scrubbed_env(h).data());
    }
    for (Harness h : {Harness::qwen, Harness::open_code, Harness::pi})
        EXPECT_TRUE(has(h, "OPENAI_API_KEY")) << harness_id(h);
    // A run started from inside a Claude Code session must not look like its child.
    for (const char* name : {"ANTHROPIC_API_KEY", "CLAUDECODE", "CLAUDE_CODE_CHILD_SESSION"})
        EXPECT_TRUE(has(Harness::claude, name)) << name;
    EXPECT_TRUE(has(Harness::open_claw, "OPENCLAW_GATEWAY_PASSWORD"));
}

TEST(Catalog, EffortsModelIdsAndHarnessNamesDecodeStrictly) {
    const char* efforts[] = {"low", "medium", "high", "xhigh", "max"};
    for (std::size_t i = 0; i < kEffortCount; ++i) {
        EXPECT_EQ(effort_text(static_cast<Effort>(i)), efforts[i]);
        EXPECT_EQ(effort_from_text(efforts[i]), static_cast<Effort>(i));
    }
    EXPECT_FALSE(effort_from_text("High"));
    EXPECT_EQ(kOllamaLocalUrl, "http://127.0.0.1:11434");
    EXPECT_FALSE(kOllamaPlaceholderApiKey.empty());
    EXPECT_FALSE(kOpenClawOllamaPlaceholderApiKey.empty());
    EXPECT_TRUE(is_ollama_model_id("ollama:llama3.2"));
    EXPECT_EQ(ollama_model_name("ollama:llama3.2"), "llama3.2");
    EXPECT_FALSE(is_ollama_model_id("gpt-5"));
    EXPECT_EQ(ollama_model_name("gpt-5"), "");

    EXPECT_EQ(*decode_harness(Json("dsh")), Harness::dsh);
    auto bad = decode_harness(Json("Claude"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "unknown variant `Claude`, expected one of `claude`, `codex`, `grok`, `hermes`, "
              "`opencode`, `qwen`, `omp`, `pool`, `dsh`, `pi`, `droid`, `openclaw`, `copilot`, "
              "`cline`");
    EXPECT_EQ(decode_harness(Json(5)).error(), "invalid type: integer `5`, expected string or map");
    EXPECT_EQ(*decode_effort(Json("xhigh")), Effort::xhigh);
    EXPECT_EQ(decode_effort(Json("none")).error(),
              "unknown variant `none`, expected one of `low`, `medium`, `high`, `xhigh`, `max`");
}

}  // namespace
}  // namespace halvorns
