// The harness catalog: the coding-agent programs the shell drives, in their fixed order,
// with everything that differs between them (one file each under harnesses/). Data and lookups
// only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "common/json.h"
#include "common/result.h"

namespace halvorns {

// The harnesses in catalog order, one line each: the enumerator and the name of the harness's
// HarnessSpec, defined in its own file under harnesses/. Adding a harness is its file and its
// line here; the enumeration, the catalog's list and its table of specs are all made from this.
#define HALVORNS_HARNESSES(X)      \
    X(claude, claude_harness)      \
    X(codex, codex_harness)        \
    X(grok, grok_harness)          \
    X(hermes, hermes_harness)      \
    X(open_code, opencode_harness) \
    X(qwen, qwen_harness)          \
    X(omp, omp_harness)            \
    X(pool, pool_harness)          \
    X(dsh, dsh_harness)            \
    X(pi, pi_harness)              \
    X(droid, droid_harness)        \
    X(open_claw, openclaw_harness) \
    X(copilot, copilot_harness)    \
    X(cline, cline_harness)

// The index of a value (from 0) is the catalog order; per-harness tables are indexed by it and
// lists given to the page follow it.
enum class Harness : std::uint8_t {
#define HV_HARNESS_ENUMERATOR(name, spec) name,
    HALVORNS_HARNESSES(HV_HARNESS_ENUMERATOR)
#undef HV_HARNESS_ENUMERATOR
};

// Every harness, in catalog order.
inline constexpr std::array kAllHarnesses = {
#define HV_HARNESS_VALUE(name, spec) Harness::name,
    HALVORNS_HARNESSES(HV_HARNESS_VALUE)
#undef HV_HARNESS_VALUE
};

inline constexpr std::size_t kHarnessCount = kAllHarnesses.size();

// How a run exchanges data with its harness process.
enum class RunProtocol : std::uint8_t {
    claude_stream,  // stream-json user messages on standard input, which stays open
    stdin_prompt,   // the prompt on standard input, closed right after it
    prompt_file,    // the prompt in a staged file named on the command line; stdin closed at once
    acp,            // ACP JSON-RPC over standard input and output after the handshake
};

// Reasoning effort a run may ask for, in order.
enum class Effort : std::uint8_t { low, medium, high, xhigh, max };

inline constexpr std::size_t kEffortCount = 5;

// The local Ollama server every run on a local model talks to.
inline constexpr std::string_view kOllamaLocalUrl = "http://127.0.0.1:11434";
// Prefix of model ids that name a model of the local Ollama server.
inline constexpr std::string_view kOllamaModelPrefix = "ollama:";

// Non-secret API keys handed to harnesses that insist on one for the local server (which ignores
// them). Build settings, so a build can change them without touching the code.
inline constexpr std::string_view kOllamaPlaceholderApiKey = build::kOllamaPlaceholderKey;
// The second placeholder, used in OpenClaw's configuration and its OLLAMA_API_KEY.
inline constexpr std::string_view kOpenClawOllamaPlaceholderApiKey =
    build::kOpenClawOllamaPlaceholderKey;

constexpr std::size_t harness_index(Harness h) {
    return static_cast<std::size_t>(h);
}

// The wire id ("claude", "codex", ...): exact, case-sensitive.
std::string_view harness_id(Harness h);
std::optional<Harness> harness_from_id(std::string_view id);

// The name dialogs show ("Claude Code", "DeepSeek Harness", ...).
std::string_view harness_display_name(Harness h);

// The file name the harness is started from: the id plus this system's executable suffix.
std::string harness_executable_name(Harness h);

RunProtocol harness_protocol(Harness h);

// Provider-credential variables removed from every run's environment (exact, case-sensitive).
std::span<const std::string_view> scrubbed_env(Harness h);

// The same lists as a table indexed by catalog order.
extern const std::array<std::span<const std::string_view>, kHarnessCount> kScrubbedEnvByHarness;

// Variables that send a harness to another provider or another local address, removed as well
// from the environment of a run on a local model so that it reaches the local server. Runs on
// other models keep them: they are how a user picks a cloud for the harness.
std::span<const std::string_view> local_model_scrubbed_env(Harness h);

std::string_view effort_text(Effort e);
std::optional<Effort> effort_from_text(std::string_view text);

// A model id that names a local Ollama model ("ollama:" followed by the name).
bool is_ollama_model_id(std::string_view model_id);
// The local model name of an ollama model id (the text after the prefix); empty otherwise.
std::string_view ollama_model_name(std::string_view model_id);

// Decoders for command arguments, with the decoder's own messages:
// "unknown variant `Claude`, expected one of `claude`, `codex`, ..." for an unknown text and
// "invalid type: integer `5`, expected string or map" for another shape.
Result<Harness> decode_harness(const Json& value);
Result<Effort> decode_effort(const Json& value);

}  // namespace halvorns
