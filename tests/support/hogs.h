// Processor hogs for tests that need a busy machine: shell loops that spin until the end of the
// scope. Tests that use them run alone (RUN_SERIAL), since they slow every other test down.
#pragma once

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace halvorns::testing {

class Hogs {
  public:
    // `per_processor` hogs for each processor of the machine.
    explicit Hogs(unsigned per_processor) : wanted_(per_processor * processors()) {
        for (unsigned i = 0; i < wanted_; ++i) {
            platform::SpawnRequest spin;
            spin.program = "/bin/sh";
            spin.arguments = {"-c", "while :; do :; done"};
            auto hog = platform::spawn(spin);
            if (hog) hogs_.push_back(std::move(*hog));
        }
    }
    bool running() const { return hogs_.size() == wanted_; }

  private:
    static unsigned processors() { return std::max(1u, std::thread::hardware_concurrency()); }

    unsigned wanted_;
    std::vector<platform::Child> hogs_;
};

}  // namespace halvorns::testing
