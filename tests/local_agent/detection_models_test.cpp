/*
 * Checks how model lists and default models are read from what harness CLIs print and from Codex's
 * config.toml. Most tests pass a literal string or a recorded fixture straight to one reader and
 * compare ids, labels and order. The last test goes through discover_models instead, which runs
 * fake programs from a scratch bin folder and so also covers exit codes and the joining of
 * Ollama's models to Codex's. Bad input is expected to give an empty list or no default, and long
 * listings to stop at 24 models.
 */
#include <gtest/gtest.h>

#include "local_agent/detection.h"
#include "local_agent/detection_support.h"
#include "local_agent/harnesses/codex.h"
#include "local_agent/models.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

using testing::FakeBin;
using testing::fixture;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;

// Drops the labels, so a test can check ids, their order and any duplicates without spelling out
// labels.
std::vector<std::string> ids(const std::vector<ModelChoice>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.id);
    return out;
}

// The listing readers of Grok, OpenCode and Oh My Pi, as detection calls them.
DiscoveredModels read_grok_models(std::string_view output) {
    return read_model_listing(Harness::grok, output);
}
// Only the models are kept here and in the Oh My Pi reader below; a default model in the result
// would go unnoticed by these tests.
std::vector<ModelChoice> read_opencode_models(std::string_view output) {
    return read_model_listing(Harness::open_code, output).models;
}
std::vector<ModelChoice> read_omp_models(std::string_view output) {
    return read_model_listing(Harness::omp, output).models;
}

// Numbers run from 0 to n - 1, so many_lines(30, "* m") ends with "* m29" and a cap of 24 leaves
// "m23" as the last model.
std::string many_lines(int n, const std::string& prefix, const std::string& suffix = "") {
    std::string text;
    for (int i = 0; i < n; ++i) text += prefix + std::to_string(i) + suffix + "\n";
    return text;
}

TEST(CodexCatalog, VisibleUsableSlugsByPriority) {
    const auto models =
        read_codex_catalog(read_text(fixture("harnesses/detect/codex/debug-models.out")));
    // The comparison covers order as well as content. Two models share priority 5, so a sort that
    // does not keep equal entries in catalog order would fail here.
    const std::vector<ModelChoice> want = {
        {"gpt-5.1", "gpt-5.1"},              // priority 1; blank display name gives the slug
        {"gpt-5.1-codex", "GPT-5.1 Codex"},  // priority 5, catalog order kept
        {"gpt-5.1-codex-max", "Codex Max"},  // priority 5
        {"gpt-5-mini", "gpt-5-mini"},        // no priority: last, in catalog order
        {"o4-mini", "o4 mini"},              // null priority
    };
    EXPECT_EQ(models, want);

    // The display name is kept untrimmed when it is not blank.
    EXPECT_EQ(read_codex_catalog(
                  R"({"models":[{"slug":"a1","display_name":" A ","visibility":"list"}]})"),
              (std::vector<ModelChoice>{{"a1", " A "}}));
    // Duplicated slugs in the catalog are not merged.
    EXPECT_EQ(
        ids(read_codex_catalog(
            R"({"models":[{"slug":"a","visibility":"list"},{"slug":"a","visibility":"list"}]})")),
        (std::vector<std::string>{"a", "a"}));

    // Anything that is not a catalog gives nothing at all.
    for (const char* bad :
         {"", "not json", "[]", R"({"models":{}})", R"({"data":[]})", R"({"models":[1]})",
          R"({"models":[{"slug":5,"visibility":"list"}]})",
          R"({"models":[{"slug":"a","visibility":"list","priority":1.5}]})",
          R"({"models":[{"slug":"a","visibility":"list"},{"slug":"b","priority":"1"}]})"}) {
        // One wrongly typed field spoils the whole catalog, not just its own entry: in the last
        // input the first model is well formed, yet the string priority of the second leaves the
        // list empty.
        EXPECT_TRUE(read_codex_catalog(bad).empty()) << bad;
    }

    // At most 24, taken after sorting.
    std::string big = R"({"models":[)";
    // Priorities fall as the numbers rise: m0 gets 100 and m29 gets 71. Sorted by lowest priority
    // first, the list starts at m29 and its 24th entry is m6. Cutting to 24 before sorting would
    // keep m0 to m23 and put m23 in front.
    for (int i = 0; i < 30; ++i) {
        if (i) big += ",";
        big += R"({"slug":"m)" + std::to_string(i) + R"(","visibility":"list","priority":)" +
               std::to_string(100 - i) + "}";
    }
    big += "]}";
    const auto capped = read_codex_catalog(big);
    // This has to be an ASSERT, since front() and back() on an empty vector are undefined.
    ASSERT_EQ(capped.size(), 24u);
    EXPECT_EQ(capped.front().id, "m29");
    EXPECT_EQ(capped.back().id, "m6");
}

TEST(CodexDefaultModel, TheFirstTopLevelModelKeyDecides) {
    struct Case {
        const char* toml;
        std::optional<std::string> want;
    };
    // A key must be exactly "model" followed by an equals sign: "model_provider", "models" and
    // "model: gpt-5" are passed over and the search goes on. Once a real key is found its value
    // settles the result, so the unusable "GPT-5" gives no default even though a good line
    // follows. Bare, single-quoted and double-quoted values are all accepted.
    const Case cases[] = {
        {"model = \"gpt-5.1-codex\"\n", "gpt-5.1-codex"},
        {"# settings\n\nmodel_provider = \"x\"\nmodels = 3\n  model='o4-mini'  \n", "o4-mini"},
        {"model=gpt-5\n", "gpt-5"},
        {"[profiles.fast]\nmodel = \"gpt-5\"\n", std::nullopt},  // only keys before a table
        {"approval = \"never\"\n[tui]\nmodel = \"gpt-5\"\n", std::nullopt},
        {"model = \"GPT-5\"\nmodel = \"gpt-5\"\n", std::nullopt},  // the first key decides
        {"model = \"\"\n", std::nullopt},
        {"model\n", std::nullopt},
        {"model: gpt-5\nmodel = \"o3\"\n", "o3"},
        {"\xef\xbb\xbfmodel = \"x\"\n", std::nullopt},  // a byte-order mark hides the key
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_codex_default_model(c.toml), c.want) << c.toml;
}

TEST(CodexDefaultModel, TheConfigFileIsInCodexHomeElseInTheHome) {
#ifdef _WIN32
    // Expected paths are written out in full for each platform, so a wrong separator shows up as a
    // difference.
    const std::string codex_home = "C:\\x\\codex", home = "C:\\Users\\u";
    const std::string in_codex_home = "C:\\x\\codex\\config.toml";
    const std::string in_home = "C:\\Users\\u\\.codex\\config.toml";
#else
    const std::string codex_home = "/x/codex", home = "/home/u";
    const std::string in_codex_home = "/x/codex/config.toml";
    const std::string in_home = "/home/u/.codex/config.toml";
#endif
    {
        // Both variables are set, which shows that CODEX_HOME wins. It names the Codex folder
        // itself, so no ".codex" is added to it as is done under HOME.
        ScopedEnv env({{"CODEX_HOME", codex_home}, {"HOME", home}});
        EXPECT_EQ(codex_config_path(), in_codex_home);
    }
    {
        ScopedEnv env({{"CODEX_HOME", std::nullopt}, {"HOME", home}});
        EXPECT_EQ(codex_config_path(), in_home);
    }
    {
        ScopedEnv env({{"CODEX_HOME", std::nullopt}, {"HOME", std::nullopt}});
        EXPECT_EQ(codex_config_path(), std::nullopt);
    }
}

TEST(GrokModels, BulletsAndTheLastDefaultLine) {
    const auto found = read_grok_models(read_text(fixture("harnesses/detect/grok/models.out")));
    EXPECT_EQ(found.default_model, "grok-code-fast-1");
    EXPECT_EQ(ids(found.models), (std::vector<std::string>{"grok-4", "grok-code-fast-1"}));
    EXPECT_EQ(found.models[0].label, "grok-4");

    // A default line with an unusable id keeps the earlier default; "Default model:x" with no
    // space still counts.
    EXPECT_EQ(read_grok_models("Default model:grok-3\nDefault model: Not Usable\n").default_model,
              "grok-3");
    // Neither line is a bullet with an id: the first has no space after the star, the second has
    // nothing after the dash.
    EXPECT_EQ(read_grok_models("*grok-4\n-  \n").models.size(), 0u);
    // Reading stops after 24 models, so a later default line is not seen.
    const auto capped = read_grok_models(many_lines(30, "* m") + "Default model: late\n");
    // The 24th model is "* m23", so the six bullets after it and the default line go unread.
    EXPECT_EQ(capped.models.size(), 24u);
    EXPECT_EQ(capped.default_model, std::nullopt);
}

TEST(OpenCodeModels, ProviderSlashModelLines) {
    EXPECT_EQ(
        read_opencode_models(read_text(fixture("harnesses/detect/opencode/models.out"))),
        (std::vector<ModelChoice>{{"anthropic/claude-sonnet-4-5", "anthropic/claude-sonnet-4-5"},
                                  {"openai/gpt-5.1", "openai/gpt-5.1"},
                                  {"opencode/big-pickle", "opencode/big-pickle"}}));
    EXPECT_EQ(read_opencode_models(many_lines(40, "p/m")).size(), 24u);
    // Without a slash a line is not a model, which also drops headings such as "Models:".
    EXPECT_TRUE(read_opencode_models("gpt-5\n\nModels:\n").empty());
}

TEST(OmpModels, ObjectsWithSelectors) {
    EXPECT_EQ(read_omp_models(read_text(fixture("harnesses/detect/omp/models-json.out"))),
              (std::vector<ModelChoice>{{"anthropic/claude-opus-4-5", "Claude Opus 4.5"},
                                        {"openai/gpt-5.1", "openai/gpt-5.1"}}));
    // The second input holds a usable selector, but in a bare array; the list must sit under
    // "models" in an object.
    for (const char* bad : {"[]", R"([{"selector":"a/b"}])", R"({"models":{}})", "junk", ""}) {
        EXPECT_TRUE(read_omp_models(bad).empty()) << bad;
    }
    // Only the selector is essential. A name or provider of the wrong type does not cost the entry
    // its place.
    EXPECT_EQ(ids(read_omp_models(R"({"models":[{"selector":"a","name":5,"provider":7}]})")),
              (std::vector<std::string>{"a"}));
}

TEST(OllamaList, FirstColumnAsOllamaIds) {
    const auto models = read_ollama_list(read_text(fixture("harnesses/detect/ollama/list.out")));
    EXPECT_EQ(models, (std::vector<ModelChoice>{{"ollama:llama3.2:latest", "llama3.2:latest"},
                                                {"ollama:qwen3:8b", "qwen3:8b"}}));
    // 57 bytes fits in a 64-byte id, 58 does not.
    const std::string fits(57, 'a'), too_long(58, 'a');
    EXPECT_EQ(ids(read_ollama_list(too_long + " x\n" + fits + " y\n")),
              (std::vector<std::string>{"ollama:" + fits}));
    // The heading row is not a model and takes no place in the 24, so the last one kept is m23.
    const auto capped = read_ollama_list("NAME ID\n" + many_lines(30, "m", ":latest  abc  1 GB"));
    ASSERT_EQ(capped.size(), 24u);
    EXPECT_EQ(capped.back().id, "ollama:m23:latest");
    // The length is given because the text starts with a NUL byte, which would otherwise end the
    // string at once.
    EXPECT_TRUE(read_ollama_list(std::string("\x00\xff\n\n", 4)).empty());
}

TEST(DiscoverModels, RunsEachHarnessListing) {
    TempDir tmp;
    FakeBin bin(tmp.path() / "bin");
    const fs::path codex_home = tmp.path() / "codex-home";
    fs::create_directories(codex_home);
    testing::write_text(codex_home / "config.toml", "model = \"gpt-5.1-codex\"\n");
    // PATH holds nothing but the fake bin folder, so programs installed on the machine cannot
    // answer. The first Codex check depends on this, as it expects no Ollama.
    ScopedEnv env({{"HOME", (tmp.path() / "home").string()},
                   {"PATH", bin.dir().string()},
                   {"CODEX_HOME", codex_home.string()}});

    // Codex without Ollama: its own catalog and the default from config.toml.
    const std::string codex = bin.install("codex", "codex").string();
    auto found = discover_models(Harness::codex, codex);
    EXPECT_EQ(found.models.size(), 5u);
    EXPECT_EQ(found.default_model, "gpt-5.1-codex");

    // With Ollama answering, its models follow Codex's own, also when the catalog fails.
    bin.install("ollama", "ollama");
    found = discover_models(Harness::codex, codex);
    // Five catalog models plus two from Ollama, so index 5 is the first Ollama entry.
    ASSERT_EQ(found.models.size(), 7u);
    EXPECT_EQ(found.models[5].id, "ollama:llama3.2:latest");
    // The JSON is cut short but the exit code is 0, so it is the parsing that fails here, not the
    // run. The path in codex stays valid, because answer() puts the new program under the same
    // name.
    bin.answer("codex", "debug models", "{\"models\": [", "", 0);
    found = discover_models(Harness::codex, codex);
    EXPECT_EQ(ids(found.models),
              (std::vector<std::string>{"ollama:llama3.2:latest", "ollama:qwen3:8b"}));

    auto grok = discover_models(Harness::grok, bin.install("grok", "grok").string());
    EXPECT_EQ(grok.models.size(), 2u);
    EXPECT_EQ(grok.default_model, "grok-code-fast-1");
    // A listing that exits non-zero counts for nothing.
    bin.answer("grok", "models", "* grok-4\nDefault model: grok-4\n", "", 1);
    grok = discover_models(Harness::grok, bin.program("grok").string());
    EXPECT_TRUE(grok.models.empty());
    EXPECT_EQ(grok.default_model, std::nullopt);

    EXPECT_EQ(discover_models(Harness::open_code, bin.install("opencode", "opencode").string())
                  .models.size(),
              3u);
    EXPECT_EQ(discover_models(Harness::omp, bin.install("omp", "omp").string()).models.size(), 2u);
    // Harnesses without discovery list nothing, whatever they print.
    const std::string qwen = bin.install("qwen", "opencode").string();
    found = discover_models(Harness::qwen, qwen);
    EXPECT_TRUE(found.models.empty());
    EXPECT_EQ(found.default_model, std::nullopt);
}

}  // namespace
}  // namespace halvorns
