/*
 * Finds the executables of the harnesses and Ollama, probes them with child runs and turns the
 * answers into records and JSON. A harness detection goes from find_harness_executable to
 * answers_of, which recalls earlier answers for an unchanged file or runs the probes through one
 * Prober. Claude Code branches off into detect_claude_logged, because it is judged by a minimum
 * version instead of a usable probe. detect_harnesses gives each harness its own thread; they
 * share the DetectionMemory, which locks around each access but not during probes. Ollama is
 * probed on each call and never remembered.
 */
#include "local_agent/detection.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

#include "common/model_id.h"
#include "common/text.h"
#include "local_agent/harnesses/harness.h"
#include "platform/bounded_run.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/npm_shim.h"
#include "platform/program_paths.h"

namespace halvorns {
namespace {

// The version in the first line of `bytes`, read word by word.
std::optional<Version> version_in_first_line(std::string_view bytes) {
    const std::string text = utf8_lossy(bytes);
    const auto lines = split_lines(text);
    // Output without lines ends here, because front() on an empty list is undefined.
    if (lines.empty()) return std::nullopt;
    return find_version_word(lines.front());
}

// The order in which callers fill the list is the priority: the first match ends the search, and
// an empty list gives nullopt.
std::optional<std::string> first_regular_file(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        if (platform::is_regular_file_or_link_to_one(candidate)) return candidate;
    }
    return std::nullopt;
}

// Candidates for a program named `file`: each PATH entry joined with it.
void add_path_candidates(std::vector<std::string>& candidates, const std::string& file) {
    // Appends behind what the caller already listed, so a program in a fixed location wins over
    // one on PATH.
    for (const std::string& entry : platform::path_entries()) {
        candidates.push_back(platform::join_path(entry, file));
    }
}

const char* yes_no(bool value) {
    return value ? "true" : "false";
}

// Only nullopt becomes null; a present but empty string stays a string. Paths may hold bytes that
// are not UTF-8, hence the lossy conversion before they enter JSON.
Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(utf8_lossy(*text)) : Json(nullptr);
}

// Keeps the whole trimmed output, not just a version word; claude_meets_min and claude_entry parse
// it later. A run that exits with 0 but prints nothing gives an empty string, not nullopt.
std::optional<std::string> claude_version(Prober& prober, const std::string& path) {
    auto out = prober.run(path, {"--version"}, kVersionProbeSeconds);
    if (!out) return std::nullopt;
    return std::string(trim_unicode(utf8_lossy(out->out)));
}

// A plain, case-sensitive substring search. A failed run gives false just as a missing needle
// does; only prober.all_answered() tells the caller whether the probe was cut short.
bool mentions(Prober& prober, const std::string& executable,
              const std::vector<std::string>& arguments, std::string_view needle) {
    std::vector<std::string> args = arguments;
    args.push_back("--help");
    auto out = prober.run(executable, std::move(args), kHelpProbeSeconds);
    if (!out) return false;
    if (utf8_lossy(out->out).find(needle) != std::string::npos) return true;
    return utf8_lossy(out->err).find(needle) != std::string::npos;
}

bool usable(Prober& prober, Harness harness, const std::string& executable) {
    const auto& probe = harness_spec(harness).usable;
    // A harness whose spec has no probe counts as usable once its executable is found.
    if (!probe) return true;
    std::vector<std::string> arguments(probe->arguments.begin(), probe->arguments.end());
    // With a time limit in the spec, exiting with 0 inside that limit is the whole test and the
    // output is ignored.
    if (probe->check_seconds > 0) {
        return prober.run(executable, std::move(arguments), probe->check_seconds).has_value();
    }
    // Otherwise the help text decides: no arguments and the needle "--acp" means running "--help"
    // and looking for "--acp" in it.
    return mentions(prober, executable, arguments, probe->needle);
}

std::optional<Version> version_of(Prober& prober, const std::string& executable,
                                  int limit_seconds) {
    auto out = prober.run(executable, {"--version"}, limit_seconds);
    if (!out) return std::nullopt;
    // Standard error is read only when the first line of standard output holds no version. A
    // non-zero exit gives nullopt above, whatever was printed.
    if (auto v = version_in_first_line(out->out)) return v;
    return version_in_first_line(out->err);
}

// What the harness's program answers, from memory when the same program answered before.
ProgramAnswers answers_of(Harness harness, const std::string& path, DetectionMemory& memory) {
    // The identity is taken before the probes. If the file is replaced while they run, the answers
    // are stored under the old identity and the next recall misses, instead of old answers passing
    // for the new file. Without an identity nothing is recalled or remembered.
    const auto identity = platform::file_identity(path);
    if (identity) {
        if (auto recalled = memory.recall(harness, path, *identity)) return std::move(*recalled);
    }
    Prober prober;
    ProgramAnswers answers;
    if (harness == Harness::claude) {
        answers.version = claude_version(prober, path);
        // Below the minimum version, or with none read, the two help probes are skipped and both
        // flags stay false. answers.usable also stays false for Claude Code; claude_entry works it
        // out from the version.
        if (claude_meets_min(answers.version)) {
            answers.supports_effort = mentions(prober, path, {}, "--effort");
            answers.supports_chrome = mentions(prober, path, {}, "--chrome");
        }
    } else {
        // A failed version probe does not stop the detection: the version stays empty and the
        // usable probe still runs.
        if (auto v = version_of(prober, path, kVersionProbeSeconds)) answers.version = v->text();
        answers.usable = usable(prober, harness, path);
        auto arguments = model_listing_arguments(harness);
        // Only a usable program that has listing arguments is asked for its models. If that run
        // fails, the listing stays empty and the harness stays usable.
        if (answers.usable && arguments) {
            if (auto out = prober.run(path, std::move(*arguments), kModelListingSeconds)) {
                answers.listed = read_model_listing(harness, utf8_lossy(out->out));
            }
        }
    }
    // A non-zero exit below 128 counts as an answer, so that failure is remembered too and stands
    // until the file changes.
    if (identity && prober.all_answered()) memory.remember(harness, path, *identity, answers);
    return answers;
}

// Steps shared by detect_claude and the Claude Code entry of detect_harnesses.
ClaudeDetection detect_claude_logged(DetectionMemory& memory) {
    ClaudeDetection d;
    auto path = find_harness_executable(Harness::claude);
    if (!path) {
        platform::shell_log("local-agent: detect_claude found no binary");
        return d;
    }
    const ProgramAnswers answers = answers_of(Harness::claude, *path, memory);
    d.found = true;
    d.path = *path;
    d.version = answers.version;
    // Worked out from the version text each time, whether the answers were recalled or just
    // probed.
    d.meets_min = claude_meets_min(d.version);
    d.supports_effort = d.meets_min && answers.supports_effort;
    d.supports_chrome = d.meets_min && answers.supports_chrome;
    platform::shell_log("local-agent: detect_claude path=" + utf8_lossy(*path) +
                        " version=" + (d.version ? *d.version : std::string("?")) + " meets_min=" +
                        yes_no(d.meets_min) + " effort=" + yes_no(d.supports_effort) +
                        " chrome=" + yes_no(d.supports_chrome));
    return d;
}

// Recasts the Claude Code record in the common harness form. The model list and default model are
// left empty here.
HarnessDetection claude_entry(DetectionMemory& memory) {
    const ClaudeDetection c = detect_claude_logged(memory);
    HarnessDetection d;
    d.harness = Harness::claude;
    d.found = c.found;
    d.path = c.path;
    if (c.version) {
        auto parsed = parse_version(*c.version);
        // The common record shows the normalised version; text that does not parse is passed on as
        // it came, so the reader still sees something.
        d.version = parsed ? parsed->text() : *c.version;
    }
    d.usable = c.found && c.meets_min;
    d.meets_min = c.meets_min;
    d.supports_effort = c.supports_effort;
    d.supports_chrome = c.supports_chrome;
    return d;
}

}  // namespace

std::optional<platform::BoundedOutput> Prober::run(const std::string& executable,
                                                   std::vector<std::string> arguments,
                                                   int limit_seconds) {
    platform::BoundedRequest request;
    request.program = executable;
    request.arguments = std::move(arguments);
    request.limit_seconds = limit_seconds;
    request.patient_while_busy = true;
    auto output = platform::run_bounded(request);
    // Only a run without a result or with an exit code of 128 or more clears the flag, and nothing
    // sets it again. Exit code 1 gives nullopt but still counts as answered; 137, which is 128
    // plus signal 9, gives nullopt and clears it.
    if (!output || output->exit_code >= kKilledBySignal) all_answered_ = false;
    if (!output || output->exit_code != 0) return std::nullopt;
    return output;
}

std::optional<std::string> find_harness_executable(Harness harness) {
    const std::string file = harness_executable_name(harness);
    std::vector<std::string> candidates;
    // When there is no such folder, the search starts with PATH.
    if (auto folder = platform::user_program_folder()) {
        candidates.push_back(platform::join_path(*folder, file));
    }
    add_path_candidates(candidates, file);
    if (auto found = first_regular_file(candidates)) return found;
    // Installed with npm on Windows: its command shim, which the process layer starts as the
    // node.exe and script it names.
    return platform::find_npm_shim(std::string(harness_id(harness)));
}

// Probes on every call, past any DetectionMemory. An install whose version probe failed is still
// returned, with an empty version, so callers must check both levels.
std::optional<ClaudeInstall> find_claude() {
    auto path = find_harness_executable(Harness::claude);
    if (!path) return std::nullopt;
    Prober prober;
    return ClaudeInstall{*path, claude_version(prober, *path)};
}

bool claude_meets_min(const std::optional<std::string>& raw_version) {
    if (!raw_version) return false;
    auto v = parse_version(*raw_version);
    // Text that does not parse counts as too old. Versions compare as a whole: 2.1.222 fails,
    // 2.1.223 and 2.2.0 pass.
    return v && *v >= kClaudeMinVersion;
}

// The Prober is dropped on return, so a caller cannot tell a timeout from a help text without the
// needle.
bool help_mentions(const std::string& executable, const std::vector<std::string>& arguments,
                   std::string_view needle) {
    Prober prober;
    return mentions(prober, executable, arguments, needle);
}

std::optional<std::string> help_text(const std::string& executable,
                                     const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    args.push_back("--help");
    Prober prober;
    auto out = prober.run(executable, std::move(args), kHelpProbeSeconds);
    if (!out) return std::nullopt;
    // The newline keeps the last word of standard output from running into the first word of
    // standard error.
    return utf8_lossy(out->out) + "\n" + utf8_lossy(out->err);
}

bool harness_is_usable(Harness harness, const std::string& executable) {
    Prober prober;
    return usable(prober, harness, executable);
}

std::optional<Version> harness_version(const std::string& executable, int limit_seconds) {
    Prober prober;
    return version_of(prober, executable, limit_seconds);
}

std::optional<ProgramAnswers> DetectionMemory::recall(Harness harness, const std::string& path,
                                                      const platform::FileIdentity& identity) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(harness);
    // Both path and identity must match, so another install found earlier on PATH misses even for
    // the same harness. A stale entry is left in place until remember replaces it.
    if (it == entries_.end() || it->second.path != path || it->second.identity != identity) {
        return std::nullopt;
    }
    // Returns a copy made under the lock, which the caller may move from without touching the
    // entry.
    return it->second.answers;
}

void DetectionMemory::remember(Harness harness, const std::string& path,
                               const platform::FileIdentity& identity, ProgramAnswers answers) {
    std::lock_guard lock(mutex_);
    // One entry per harness, the newest replacing the last. Two detections at once may both miss
    // and both probe; whichever finishes last is kept.
    entries_.insert_or_assign(harness, Entry{path, identity, std::move(answers)});
}

Json to_json(const ClaudeDetection& d) {
    Json j = Json::object();
    j["found"] = d.found;
    j["path"] = text_or_null(d.path);
    j["version"] = text_or_null(d.version);
    j["meetsMin"] = d.meets_min;
    j["supportsEffort"] = d.supports_effort;
    j["supportsChrome"] = d.supports_chrome;
    return j;
}

Json to_json(const HarnessDetection& d) {
    Json j = Json::object();
    j["harness"] = std::string(harness_id(d.harness));
    j["found"] = d.found;
    j["path"] = text_or_null(d.path);
    j["version"] = text_or_null(d.version);
    j["usable"] = d.usable;
    j["meetsMin"] = d.meets_min;
    j["supportsEffort"] = d.supports_effort;
    j["supportsChrome"] = d.supports_chrome;
    j["models"] = to_json(d.models);
    j["defaultModel"] = text_or_null(d.default_model);
    return j;
}

Json to_json(const OllamaDetection& d) {
    Json j = Json::object();
    j["found"] = d.found;
    j["path"] = text_or_null(d.path);
    j["running"] = d.running;
    j["models"] = to_json(d.models);
    return j;
}

ClaudeDetection detect_claude(DetectionMemory& memory) {
    return detect_claude_logged(memory);
}

HarnessDetection detect_harness(Harness harness, DetectionMemory& memory) {
    // Claude Code never reaches the code below, so meets_min and the effort and chrome flags keep
    // their false defaults for the other harnesses.
    if (harness == Harness::claude) return claude_entry(memory);
    HarnessDetection d;
    d.harness = harness;
    const std::string id(harness_id(harness));
    auto path = find_harness_executable(harness);
    if (!path) {
        platform::shell_log("local-agent: detect_harnesses " + id + " found no binary");
        return d;
    }
    ProgramAnswers answers = answers_of(harness, *path, memory);
    d.found = true;
    d.path = *path;
    d.version = std::move(answers.version);
    d.usable = answers.usable;
    if (d.usable) {
        DiscoveredModels found = std::move(answers.listed);
        // Models from outside the program are added after the recall and go only into this record,
        // so they are gathered again on each detection even when the listing came from memory.
        add_models_from_outside(harness, found);
        d.models = std::move(found.models);
        d.default_model = std::move(found.default_model);
    }
    platform::shell_log("local-agent: detect_harnesses " + id + " path=" + utf8_lossy(*path) +
                        " version=" + d.version.value_or("?") + " usable=" + yes_no(d.usable) +
                        " models=" + std::to_string(d.models.size()) +
                        " default=" + d.default_model.value_or("?"));
    return d;
}

std::vector<HarnessDetection> detect_harnesses(DetectionMemory& memory) {
    // Sized up front so that the references to its elements stay valid. Each thread writes only
    // its own slot, so the results need no lock, and the index fixes the order whichever thread
    // ends first.
    std::vector<HarnessDetection> results(kHarnessCount);
    std::vector<std::thread> threads;
    threads.reserve(kHarnessCount);
    for (Harness h : kAllHarnesses) {
        HarnessDetection& slot = results[harness_index(h)];
        try {
            // h is copied because it ends with the iteration; slot refers to the vector's element,
            // which outlives the thread.
            threads.emplace_back([h, &slot, &memory] { slot = detect_harness(h, memory); });
        } catch (const std::system_error&) {
            // No thread to be had: detect this one on the calling thread instead.
            slot = detect_harness(h, memory);
        }
    }
    // Every thread must end before results is returned, as they write into it and use memory by
    // reference.
    for (std::thread& t : threads) t.join();
    return results;
}

ClaudeDetection detect_claude() {
    DetectionMemory fresh;
    return detect_claude(fresh);
}

std::vector<HarnessDetection> detect_harnesses() {
    // May live on the stack, since the call below joins its threads before it returns.
    DetectionMemory fresh;
    return detect_harnesses(fresh);
}

HarnessDetection detect_harness(Harness harness) {
    DetectionMemory fresh;
    return detect_harness(harness, fresh);
}

std::vector<ModelChoice> read_ollama_list(std::string_view output) {
    std::vector<ModelChoice> models;
    std::set<std::string> seen;
    const std::string text = utf8_lossy(output);
    for (std::string_view line : split_lines(text)) {
        // The cap counts accepted models, not lines read, so skipped lines and duplicates do not
        // use it up.
        if (models.size() >= kModelListCap) break;
        const auto words = split_words(line);
        if (words.empty()) continue;
        const std::string name(words.front());
        // A line starting with "llama3:8b" gives the name "llama3:8b" and the id
        // "ollama:llama3:8b"; the remaining columns are ignored.
        std::string id = std::string(kOllamaModelPrefix) + name;
        if (!is_usable_model_id(name) || !is_usable_model_id(id)) continue;
        if (!seen.insert(id).second) continue;
        // The set holds its own copy of the id, so moving it here does not disturb the duplicate
        // check.
        models.push_back({std::move(id), name});
    }
    return models;
}

OllamaDetection detect_ollama() {
    OllamaDetection d;
    const std::string file = platform::executable_file_name("ollama");
    // The default locations come before PATH.
    std::vector<std::string> candidates = platform::ollama_default_locations();
    add_path_candidates(candidates, file);
    auto path = first_regular_file(candidates);
    if (!path) {
        platform::shell_log("local-agent: detect_ollama found no binary");
        return d;
    }
    d.found = true;
    d.path = *path;
    Prober prober;
    // Running means that "ollama list" exited with 0 in time, even if it named no models.
    // Otherwise the program stays found but not running.
    if (auto out = prober.run(*path, {"list"}, kOllamaListSeconds)) {
        d.running = true;
        d.models = read_ollama_list(out->out);
    }
    platform::shell_log("local-agent: detect_ollama path=" + utf8_lossy(*path) + " running=" +
                        yes_no(d.running) + " models=" + std::to_string(d.models.size()));
    return d;
}

}  // namespace halvorns
