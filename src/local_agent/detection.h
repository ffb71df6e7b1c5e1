// Finding the installed harnesses and Ollama, reading their versions and probing whether they can
// be driven headlessly. Every probe is a bounded child run. The detection commands remember what
// each harness's program answered (DetectionMemory), so a repeated detection probes only the
// programs that changed on disk.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/version.h"
#include "local_agent/catalog.h"
#include "local_agent/models.h"
#include "platform/bounded_run.h"
#include "platform/file_identity.h"

namespace halvorns {

// Time limits of the probes, in seconds.
inline constexpr int kVersionProbeSeconds = 5;
inline constexpr int kHelpProbeSeconds = 10;
inline constexpr int kOllamaListSeconds = 10;
inline constexpr int kModelListingSeconds = 15;

// The oldest Claude Code the shell drives.
inline constexpr Version kClaudeMinVersion{2, 1, 223};

// The harness's executable: "<user program folder>/<name>" first, then every PATH entry joined
// with the name, in order. The first regular file (or link to one) wins; the path is reported
// exactly as joined. When there is none, the npm shim of the harness (Windows), which every
// probe and run starts as the node.exe and script it names.
std::optional<std::string> find_harness_executable(Harness harness);

struct ClaudeInstall {
    std::string path;
    // The trimmed standard output of "--version" (lossy UTF-8); nullopt when it failed.
    std::optional<std::string> version;
};

// Claude Code's executable and its raw version text; nullopt when it is not installed.
std::optional<ClaudeInstall> find_claude();

// True when the raw version text parses as at least the Claude Code minimum.
bool claude_meets_min(const std::optional<std::string>& raw_version);

// Runs `executable` with `arguments` followed by "--help" (10 s limit); true when it exits with 0
// and its standard output, else its standard error, contains `needle`.
bool help_mentions(const std::string& executable, const std::vector<std::string>& arguments,
                   std::string_view needle);

// The whole help text ("--help" after `arguments`, 10 s limit, standard output then standard
// error, lossy UTF-8); nullopt when it does not exit with 0 in time. Run start reads from it
// which options a Pi release takes.
std::optional<std::string> help_text(const std::string& executable,
                                     const std::vector<std::string>& arguments);

// Whether this install can be driven headlessly (Claude Code: always true here; callers check its
// version instead).
bool harness_is_usable(Harness harness, const std::string& executable);

// The version of a harness other than Claude Code from "--version": the first word of the first
// line of standard output (else of standard error) that reads as major.minor.patch after dropping
// one leading "v" and cutting at "-" or "+".
std::optional<Version> harness_version(const std::string& executable, int limit_seconds);

struct ClaudeDetection {
    bool found = false;
    std::optional<std::string> path;
    std::optional<std::string> version;  // raw text
    bool meets_min = false;
    bool supports_effort = false;
    bool supports_chrome = false;
};

struct HarnessDetection {
    Harness harness = Harness::claude;
    bool found = false;
    std::optional<std::string> path;
    std::optional<std::string> version;
    bool usable = false;
    bool meets_min = false;
    bool supports_effort = false;
    bool supports_chrome = false;
    std::vector<ModelChoice> models;
    std::optional<std::string> default_model;
};

struct OllamaDetection {
    bool found = false;
    std::optional<std::string> path;
    bool running = false;
    std::vector<ModelChoice> models;
};

// Absent values are JSON null; paths are converted to text lossily.
Json to_json(const ClaudeDetection& d);
Json to_json(const HarnessDetection& d);
Json to_json(const OllamaDetection& d);

// Runs the probes of a harness's program (a detection's, or its model listing) and notes whether
// every probe came to an end of its own. A probe that could not start, ran out of time or was
// killed by a signal says nothing about the program: it may only have met a busy machine.
//
// Probes start as soon as they are asked for, however many run at once: one that waits (on a
// timer, the network, a pipe) costs the others nothing, and those that need the processor share
// it, each given back the time the machine kept it waiting (a patient bounded run).
class Prober {
  public:
    // The output of a patient bounded run that exited with code 0 within its limit.
    std::optional<platform::BoundedOutput> run(const std::string& executable,
                                               std::vector<std::string> arguments,
                                               int limit_seconds);

    bool all_answered() const { return all_answered_; }

  private:
    // Exit codes from here on are how the process layer reports a child ended by a signal.
    static constexpr int kKilledBySignal = 128;

    bool all_answered_ = true;
};

// What a harness's own program answered to the probes of a detection: the version, the usable
// probe, Claude Code's help probes and the harness's model listing.
struct ProgramAnswers {
    std::optional<std::string> version;  // Claude Code: the raw text; others: normalised
    bool usable = false;
    bool supports_effort = false;
    bool supports_chrome = false;
    DiscoveredModels listed;
};

// The answers of each harness's program, remembered against the identity of its executable (the
// path found, where it really lives, which file it is, its size and times). Answers are
// remembered only when every probe ran to an end of its own: a probe killed at its limit or by a
// signal, or one that could not start, may have failed because the machine was busy, so the next
// detection asks again.
class DetectionMemory {
  public:
    std::optional<ProgramAnswers> recall(Harness harness, const std::string& path,
                                         const platform::FileIdentity& identity);
    void remember(Harness harness, const std::string& path, const platform::FileIdentity& identity,
                  ProgramAnswers answers);

  private:
    struct Entry {
        std::string path;
        platform::FileIdentity identity;
        ProgramAnswers answers;
    };
    std::mutex mutex_;
    std::map<Harness, Entry> entries_;
};

// The detection commands. Each finds the executables afresh, then answers from `memory` for a
// program that has not changed since it was last probed and probes the others.
ClaudeDetection detect_claude(DetectionMemory& memory);
// Every harness, detected in parallel, in catalog order.
std::vector<HarnessDetection> detect_harnesses(DetectionMemory& memory);
// One harness as detect_harnesses sees it (logs its line).
HarnessDetection detect_harness(Harness harness, DetectionMemory& memory);
OllamaDetection detect_ollama();

// The same without anything remembered from earlier calls: every program is probed.
ClaudeDetection detect_claude();
std::vector<HarnessDetection> detect_harnesses();
HarnessDetection detect_harness(Harness harness);

// Reads the output of "ollama list": the first word of each line that makes a usable
// "ollama:<word>" id, de-duplicated, at most 24.
std::vector<ModelChoice> read_ollama_list(std::string_view output);

}  // namespace halvorns
