// Detection with its memory: programs that need processor time to start, programs that change
// on disk between detections, and programs that hang.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include "local_agent/detection.h"
#include "local_agent/detection_support.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

using testing::FakeBin;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;
using Clock = std::chrono::steady_clock;

// A throw-away home whose PATH is one bin folder, with the shell log inside it.
struct Machine {
    TempDir tmp;
    fs::path bin = tmp.path() / "bin";
    ScopedEnv env{{{"HOME", (tmp.path() / "home").string()},
                   {"XDG_STATE_HOME", (tmp.path() / "state").string()},
                   {"PATH", bin.string()},
                   {"CODEX_HOME", std::nullopt}}};

    Machine() { fs::create_directories(bin); }

    // A harness program of its own (not a link) that records each argument list in
    // "<name>.calls", answers "--version" with `version` (after a pause while "<name>.hang"
    // exists) and "--help" with the needles every usable probe looks for.
    fs::path install(const std::string& name, const std::string& version) {
        const fs::path program = bin / name;
        write_text(program, script(version));
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }
    static std::string script(const std::string& version) {
        return "#!/bin/sh\n"
               "PATH=/usr/bin:/bin\n"
               "echo \"$*\" >>\"$0.calls\"\n"
               "case \"$*\" in\n"
               "--version) if [ -f \"$0.hang\" ]; then sleep 30; fi; echo \"" +
               version +
               "\" ;;\n"
               "--help) echo \"--acp --mode acp\" ;;\n"
               "*) exit 2 ;;\n"
               "esac\n";
    }
    // The argument lists `name` was run with since the last call.
    std::string take_calls(const std::string& name) {
        const fs::path calls = bin / (name + ".calls");
        std::string text = read_text(calls);
        fs::remove(calls);
        return text;
    }
};

const HarnessDetection& entry(const std::vector<HarnessDetection>& all, Harness h) {
    return all[harness_index(h)];
}

// Each probe of the eight programs needs 0.15 s of processor time, as the large script programs
// do just to start. Started all at once on a small machine, each is late past its limit; every one
// is given back the time it waited for a processor, and answers.
TEST(DetectionMemory, ProgramsThatNeedProcessorTimeToStartAllAnswer) {
    TempDir tmp;
    FakeBin bin(tmp.path() / "bin");
    ScopedEnv env({{"HOME", (tmp.path() / "home").string()},
                   {"XDG_STATE_HOME", (tmp.path() / "state").string()},
                   {"PATH", bin.dir().string()},
                   {"CODEX_HOME", std::nullopt}});
    const Harness eight[] = {Harness::claude, Harness::codex,   Harness::open_code, Harness::qwen,
                             Harness::cline,  Harness::copilot, Harness::pi,        Harness::droid};
    for (Harness h : eight) {
        const std::string id(harness_id(h));
        bin.install(id, id);
        for (const auto& file : fs::directory_iterator(bin.dir() / (id + ".answers"))) {
            const fs::path p = file.path();
            if (p.extension() == ".out") bin.use_cpu(id, p.stem().string(), 15);
        }
    }
    bin.install("ollama", "ollama");
    DetectionMemory memory;
    const auto all = detect_harnesses(memory);
    const std::map<Harness, const char*> versions = {
        {Harness::claude, "2.1.230"}, {Harness::codex, "0.46.0"}, {Harness::open_code, "0.15.31"},
        {Harness::qwen, "0.2.1"},     {Harness::cline, "1.0.5"},  {Harness::copilot, "0.0.354"},
        {Harness::pi, "0.12.4"},      {Harness::droid, "0.22.3"},
    };
    for (Harness h : eight) {
        const HarnessDetection& d = entry(all, h);
        EXPECT_EQ(d.version, versions.at(h)) << harness_id(h);
        EXPECT_TRUE(d.usable) << harness_id(h);
    }
    EXPECT_TRUE(entry(all, Harness::claude).supports_effort);
    EXPECT_EQ(entry(all, Harness::codex).models.size(), 7u);
    EXPECT_EQ(entry(all, Harness::open_code).models.size(), 3u);
}

// Each kind of change an update makes to a program, with the same-size rewrite keeping its old
// modification time as package tools often do: the changed program is probed again, the
// unchanged one is answered from memory without running.
TEST(DetectionMemory, OnlyAChangedProgramIsProbedAgain) {
    Machine m;
    m.install("qwen", "1.0.0");
    const fs::path pi = m.install("pi", "1.0.0");
    DetectionMemory memory;
    auto all = detect_harnesses(memory);
    EXPECT_EQ(entry(all, Harness::qwen).version, "1.0.0");
    EXPECT_EQ(entry(all, Harness::pi).version, "1.0.0");
    EXPECT_EQ(m.take_calls("qwen"), "--version\n--help\n");
    EXPECT_EQ(m.take_calls("pi"), "--version\n--help\n");

    all = detect_harnesses(memory);
    EXPECT_EQ(entry(all, Harness::pi).version, "1.0.0");
    EXPECT_TRUE(entry(all, Harness::pi).usable);
    EXPECT_EQ(m.take_calls("pi"), "");

    struct Change {
        const char* what;
        std::string version;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"newer modification time", "1.0.0",
         [&] { fs::last_write_time(pi, fs::last_write_time(pi) + std::chrono::seconds(5)); }},
        {"same size, old modification time", "2.0.0",
         [&] {
             const auto old = fs::last_write_time(pi);
             write_text(pi, Machine::script("2.0.0"));
             fs::last_write_time(pi, old);
         }},
        {"larger", "2.0.10", [&] { write_text(pi, Machine::script("2.0.10")); }},
        {"replaced by a new file", "3.0.0",
         [&] {
             const fs::path next = m.bin / "pi.new";
             write_text(next, Machine::script("3.0.0"));
             fs::permissions(next, fs::perms::owner_all);
             fs::rename(next, pi);
         }},
        {"a link to another file", "4.0.0",
         [&] {
             const fs::path target = m.tmp.path() / "pi-4";
             write_text(target, Machine::script("4.0.0"));
             fs::permissions(target, fs::perms::owner_all);
             fs::remove(pi);
             fs::create_symlink(target, pi);
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.apply();
        all = detect_harnesses(memory);
        EXPECT_EQ(entry(all, Harness::pi).version, c.version);
        EXPECT_NE(m.take_calls("pi"), "");
        EXPECT_EQ(m.take_calls("qwen"), "");
        EXPECT_EQ(entry(all, Harness::qwen).version, "1.0.0");
    }

    // Detections without a memory of their own probe every time.
    detect_harness(Harness::qwen);
    EXPECT_EQ(m.take_calls("qwen"), "--version\n--help\n");
}

// A hung harness delays only its own detection: with the help probe of every harness that has one
// hanging, each detection ends at its own limit, all at about the same time, not one after
// another. (Claude Code's two help probes run one after the other, so its help answers here.)
TEST(DetectionMemory, HangingProbesDoNotWaitForEachOther) {
    TempDir tmp;
    FakeBin bin(tmp.path() / "bin");
    ScopedEnv env({{"HOME", (tmp.path() / "home").string()},
                   {"XDG_STATE_HOME", (tmp.path() / "state").string()},
                   {"PATH", bin.dir().string()},
                   {"CODEX_HOME", std::nullopt}});
    for (Harness h : kAllHarnesses) {
        const std::string id(harness_id(h));
        bin.install(id, id);
        if (h == Harness::claude) continue;
        // The help probes, by the file each one answers from.
        const std::pair<const char*, const char*> helps[] = {
            {"help", "--help"},
            {"exec-help", "exec --help"},
            {"agent-exec-help", "agent exec --help"}};
        for (const auto& [file, key] : helps) {
            if (fs::exists(bin.answers(id) / (std::string(file) + ".out"))) {
                bin.answer(id, key, "", "", 0, 60);
            }
        }
    }
    DetectionMemory memory;
    const auto start = Clock::now();
    const auto all = detect_harnesses(memory);
    const auto took = Clock::now() - start;
    for (Harness h : kAllHarnesses) {
        if (h != Harness::claude && h != Harness::hermes) {
            EXPECT_FALSE(entry(all, h).usable) << harness_id(h);
        }
    }
    EXPECT_TRUE(entry(all, Harness::hermes).usable);  // its check is no help probe
    EXPECT_TRUE(entry(all, Harness::claude).usable);
    // Twelve hung probes of ten seconds each, one after another, would take minutes.
    EXPECT_LT(took, std::chrono::seconds(2 * kHelpProbeSeconds));
}

// A version query that hangs is killed at its limit, and its answer is not remembered: once the
// same, unchanged program answers again, the next detection asks it and gets its version.
TEST(DetectionMemory, AHangingProbeEndsAtItsLimitAndIsNotRemembered) {
    Machine m;
    m.install("pi", "0.73.1");
    write_text(m.bin / "pi.hang", "");
    DetectionMemory memory;
    const auto start = Clock::now();
    HarnessDetection pi = detect_harness(Harness::pi, memory);
    const auto took = Clock::now() - start;
    EXPECT_TRUE(pi.found);
    EXPECT_EQ(pi.version, std::nullopt);
    EXPECT_TRUE(pi.usable);
    EXPECT_GE(took, std::chrono::seconds(kVersionProbeSeconds));
    EXPECT_LT(took, std::chrono::seconds(kVersionProbeSeconds + 4));
    EXPECT_EQ(m.take_calls("pi"), "--version\n--help\n");

    fs::remove(m.bin / "pi.hang");
    pi = detect_harness(Harness::pi, memory);
    EXPECT_EQ(pi.version, "0.73.1");
    EXPECT_EQ(m.take_calls("pi"), "--version\n--help\n");
    pi = detect_harness(Harness::pi, memory);
    EXPECT_EQ(pi.version, "0.73.1");
    EXPECT_EQ(m.take_calls("pi"), "");
}

}  // namespace
}  // namespace halvorns
