// Pi, and what Oh My Pi (Pi underneath) shares with it.
#pragma once

#include <string_view>

#include "common/result.h"
#include "local_agent/command_line.h"

namespace halvorns {

struct RunTerms;
class RunStaging;

// The provider-credential variables Pi and Oh My Pi read (one list for both).
inline constexpr std::string_view kPiScrubbedEnv[] = {
    "ANTHROPIC_API_KEY",  "ANTHROPIC_OAUTH_TOKEN", "OPENAI_API_KEY", "GEMINI_API_KEY",
    "OPENROUTER_API_KEY", "XAI_API_KEY",           "GROQ_API_KEY",   "MISTRAL_API_KEY",
    "PI_MODEL",           "PI_PROVIDER",           "PI_SMOL_MODEL",  "PI_SLOW_MODEL",
    "PI_PLAN_MODEL",      "PI_CODING_AGENT",
};

// The options of this Pi, from its help text.
PiOptions pi_options_from_help(std::string_view help);

// Whether a read-only run can be confined with these options.
bool pi_can_run_read_only(const PiOptions& options);

// Stages the system append as a file ("pi-system.md") when it is not blank. Pi and Oh My Pi
// both read a system append that names an existing file as that file's contents, and have no
// form that always takes it as text. Named by the path of a file that holds it, the append is
// always read as itself.
Status stage_pi_system_append(const RunTerms& terms, RunStaging& staging);

}  // namespace halvorns
