// Fake harness installs for detection tests: a bin folder whose programs are copies of the fake
// program, each answering from a folder of answer files (copied from the fixtures, so a test may
// change them).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/files.h"
#include "support/scoped_env.h"

namespace halvorns::testing {

namespace fs = std::filesystem;

class FakeBin {
  public:
    explicit FakeBin(fs::path dir);

    const fs::path& dir() const { return dir_; }

    // Installs `name` as a copy of the fake program ("name.exe" on Windows), answering like the
    // fixture folder `answers` under tests/fixtures/harnesses/detect (none: no answers at all).
    fs::path install(const std::string& name, std::optional<std::string> answers = std::nullopt);
    // The installed program `name` and its folder of answers.
    fs::path program(const std::string& name) const;
    fs::path answers(const std::string& name) const;
    // Sets the answer to one argument list (arguments joined by spaces). The program is copied
    // anew, as an update would, so that it counts as changed.
    void answer(const std::string& name, const std::string& key, const std::string& out,
                const std::string& err = "", int code = 0, double sleep_seconds = 0);
    // Makes the answer to one argument list use `hundredths` of a second of processor time first.
    void use_cpu(const std::string& name, const std::string& key, int hundredths);
    // Starts recording the argument lists `name` is run with; calls() gives them, one a line.
    void record_calls(const std::string& name);
    std::string calls(const std::string& name) const;

  private:
    fs::path dir_;
};

}  // namespace halvorns::testing
