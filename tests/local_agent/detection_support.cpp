/*
 * Builds fake harness programs whose behaviour lives in files beside them. Each argument list
 * becomes a file name, and the extensions hold the parts of its answer: output, error text, exit
 * code, delay and processor time. Tests install a program first, then change single answers, and
 * may read back the recorded calls.
 */
#include "local_agent/detection_support.h"

#include <cstdlib>
#include <sstream>

#include "platform/env.h"
#include "support/driver_client.h"
#include "support/fake_program.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace halvorns::testing {

namespace {

// The answer file name of an argument list, as the fake harness forms it: each argument without
// its leading dashes, joined by "-".
std::string answer_key(const std::string& arguments) {
    // For example "agent exec --help" becomes "agent-exec-help". At most two leading dashes are
    // removed from a word, and dashes inside it stay. Words are split at white space, so an
    // argument containing a space cannot be expressed.
    std::string key;
    std::istringstream words(arguments);
    for (std::string word; words >> word;) {
        for (int dash = 0; dash < 2 && word.starts_with('-'); ++dash) word.erase(0, 1);
        key += (key.empty() ? "" : "-") + word;
    }
    return key;
}

}  // namespace

FakeBin::FakeBin(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
}

fs::path FakeBin::install(const std::string& name, std::optional<std::string> answers) {
    const fs::path program = install_fake_program(dir_, name);
    const fs::path folder = fake_program_part(program, ".answers");
    fs::create_directories(folder);
    if (answers) {
        // Nothing is overwritten: if one of the fixture's files is already in the folder, the copy
        // throws.
        fs::copy(fixture("harnesses/detect/" + *answers), folder, fs::copy_options::recursive);
    }
    return program;
}

void FakeBin::answer(const std::string& name, const std::string& key, const std::string& out,
                     const std::string& err, int code, double sleep_seconds) {
    const fs::path base = answers(name) / answer_key(key);
    fs::create_directories(base.parent_path());
    for (const char* ext : {".out", ".err", ".code", ".sleep", ".cpu"}) {
        // Parts of an earlier answer must go first, or an old exit code or delay would carry over,
        // since those files are written below only when they differ from the default.
        fs::remove(base.string() + ext);
    }
    write_text(base.string() + ".out", out);
    if (!err.empty()) write_text(base.string() + ".err", err);
    if (code != 0) write_text(base.string() + ".code", std::to_string(code));
    if (sleep_seconds > 0) write_text(base.string() + ".sleep", std::to_string(sleep_seconds));
    // A new file in the program's place, as an update would leave.
    const fs::path program = dir_ / platform::executable_file_name(name);
    if (fs::exists(program)) {
        // The copy is made under another name and then renamed over the program, so the path gets
        // a new file instead of the old one rewritten.
        const fs::path fresh = program.string() + ".new";
        fs::copy_file(fake_program_file(), fresh, fs::copy_options::overwrite_existing);
        fs::rename(fresh, program);
    }
}

fs::path FakeBin::program(const std::string& name) const {
    return dir_ / platform::executable_file_name(name);
}

fs::path FakeBin::answers(const std::string& name) const {
    return fake_program_part(program(name), ".answers");
}

// Call this after answer() for the same arguments, because answer() removes the ".cpu" file.
void FakeBin::use_cpu(const std::string& name, const std::string& key, int hundredths) {
    write_text(answers(name) / (answer_key(key) + ".cpu"), std::to_string(hundredths));
}

void FakeBin::record_calls(const std::string& name) {
    // The name has no extension, so it cannot clash with an answer: the key "calls" would give
    // "calls.out".
    write_text(answers(name) / "calls", "");
}

std::string FakeBin::calls(const std::string& name) const {
    return read_text(answers(name) / "calls");
}

}  // namespace halvorns::testing
