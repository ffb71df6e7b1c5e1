// prepare_run_branch and git_run_report against the same git commands run directly, on a
// repository with 10,000 commits. The shell's runner adds the safety options, the environment
// filter, its own checks and one listing of the configuration per folder and context (the
// repository, and a new worktree on its branch); the goal is at most 1.1x the direct commands.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/digest.h"
#include "local_agent/workspace/folders.h"
#include "local_agent/workspace/report.h"
#include "local_agent/workspace/worktrees.h"
#include "platform/bounded_run.h"

namespace fs = std::filesystem;
using namespace halvorns;

namespace {

// Times two workspace operations, each once through the library and once as git commands spelled
// out here, all on one shared repository. The first benchmark to call fixture() builds it: a
// generated history is imported into a bare origin, cloned, and the clone is registered in the
// FolderRegistry. Later benchmarks reuse that clone, so whatever one iteration leaves in it is
// there for the next. The folder is deleted when the static Fixture is destroyed at exit.
constexpr int kCommits = 10'000;
constexpr const char* kBranch = "bench/run";

// Runner for the setup steps: it throws when there is no result or the exit code is not zero, so a
// half-built repository is never measured.
platform::BoundedOutput must_run(const std::string& program, std::vector<std::string> args,
                                 const fs::path& folder) {
    platform::BoundedRequest r;
    r.program = program;
    r.arguments = std::move(args);
    r.working_folder = folder.string();
    r.limit_seconds = 300;
    auto out = platform::run_bounded(r);
    if (!out || out->exit_code != 0) {
        throw std::runtime_error(program + " failed: " + (out ? out->err : std::string()));
    }
    return *out;
}

// A plain git call: no safety options, no environment filter.
std::optional<std::string> direct_git(const fs::path& folder, std::vector<std::string> args) {
    platform::BoundedRequest r;
    r.program = "git";
    // The -C option has to stand before the subcommand, so the caller's arguments are appended
    // after it: {"status", "--porcelain"} becomes git -C <folder> status --porcelain.
    r.arguments = {"-C", folder.string()};
    r.arguments.insert(r.arguments.end(), args.begin(), args.end());
    r.limit_seconds = 120;
    auto out = platform::run_bounded(r);
    // Failure is an empty result and not an exception, because some of the timed commands are
    // expected to fail, such as removing a worktree that does not exist yet.
    if (!out || out->exit_code != 0) return std::nullopt;
    return out->out;
}

struct Fixture {
    fs::path root;
    fs::path repo;
    fs::path app_data;
    std::string base_sha;
    FolderRegistry registry;

    Fixture() {
        // The random suffix keeps two benchmark processes from building in the same folder.
        root = fs::temp_directory_path() / ("halvorns-bench-" + hex_lower(random_bytes(6)));
        fs::create_directories(root / "home");
        ::setenv("HOME", (root / "home").c_str(), 1);
        const fs::path bare = root / "origin.git";
        must_run("git", {"init", "-q", "--bare", "-b", "main", bare.string()}, root);
        {
            std::ofstream stream(root / "history.fi", std::ios::binary);
            for (int i = 1; i <= kCommits; ++i) {
                const std::string msg = "commit " + std::to_string(i);
                const std::string body = "line " + std::to_string(i) + "\n";
                stream << "commit refs/heads/main\nmark :" << i
                       << "\ncommitter Bench <bench@example.com> " << 1'700'000'000 + i
                       << " +0000\ndata " << msg.size() << "\n"
                       << msg << "\n";
                // The first commit has no parent; each later one names the mark before it (commit
                // 7 writes "from :6"), which gives one straight line of history.
                if (i > 1) stream << "from :" << i - 1 << "\n";
                // The remainder keeps the tree at 50 files: commit 57 rewrites file-7.txt, which
                // commit 7 created.
                stream << "M 644 inline file-" << (i % 50) << ".txt\ndata " << body.size() << "\n"
                       << body << "\n";
            }
        }
        // The command runs inside the bare repository, so fast-import writes there and
        // ../history.fi is the file in root. The stream must be closed by now, hence the inner
        // block above.
        must_run("sh", {"-c", "git fast-import --quiet < ../history.fi"}, bare);
        must_run("git", {"clone", "-q", bare.string(), "repo"}, root);
        repo = fs::canonical(root / "repo");
        app_data = root / "appdata";
        base_sha = *direct_git(repo, {"rev-parse", "HEAD~30"});
        // rev-parse ends its output with a line feed; cutting to the 40 hex digits lets the value
        // be joined into "<sha>..HEAD" later.
        base_sha.resize(40);
        add_validated_folder(registry, repo);
    }
    ~Fixture() {
        // The error_code overload keeps a failed clean-up from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_PrepareRunBranch_Shell(benchmark::State& state) {
    Fixture& f = fixture();
    Workspace ws{f.registry, f.app_data, "github.com"};
    for (auto _ : state) {
        Json r = prepare_run_branch(ws, f.repo.string(), kBranch, "main");
        if (r.at("ok") != true) state.SkipWithError(r.at("error").get<std::string>().c_str());
    }
}

void BM_PrepareRunBranch_DirectGit(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path wt = f.root / "direct-worktrees" / "bench-run";
    for (auto _ : state) {
        direct_git(f.repo, {"fetch", "origin", "--prune"});
        // The imported history has only main, so this lookup normally finds nothing; the cost of
        // starting git still counts.
        direct_git(f.repo, {"rev-parse", "--verify", "--quiet", std::string("origin/") + kBranch});
        direct_git(f.repo, {"rev-parse", "--verify", "--quiet", "origin/main"});
        // On the first iteration there is no worktree to remove and the failure is ignored. Later
        // iterations need this step, the prune and the remove_all to clear the path before it is
        // added again.
        direct_git(f.repo, {"worktree", "remove", "--force", wt.string()});
        direct_git(f.repo, {"worktree", "prune"});
        std::error_code ec;
        fs::remove_all(wt, ec);
        fs::create_directories(wt.parent_path(), ec);
        // With -B the branch left by the previous iteration is reset to origin/main; plain -b
        // would fail from the second iteration on.
        if (!direct_git(f.repo, {"worktree", "add", "--force", "-B", "bench/direct", wt.string(),
                                 "origin/main"})) {
            state.SkipWithError("worktree add failed");
        }
        direct_git(wt, {"rev-parse", "HEAD"});
    }
}

void BM_GitRunReport_Shell(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto r = git_run_report(f.registry, f.repo.string(), "main", f.base_sha);
        if (!r) state.SkipWithError(r.error().c_str());
    }
}

void BM_GitRunReport_DirectGit(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        direct_git(f.repo, {"rev-parse", "HEAD"});
        // base_sha lies 30 commits behind the cloned HEAD, so the limit of 20 cuts the list short.
        direct_git(f.repo, {"log", "--format=%H%x1f%s", "-n", "20", f.base_sha + "..HEAD"});
        direct_git(f.repo, {"status", "--porcelain"});
        direct_git(f.repo, {"rev-list", "--count", "origin/main..HEAD"});
    }
}

}  // namespace

// Real time: nearly all the work happens in git child processes.
#define HV_GIT_BENCH(fn)                \
    BENCHMARK(fn)                       \
        ->Unit(benchmark::kMillisecond) \
        ->UseRealTime()                 \
        ->MinTime(1.0)                  \
        ->Repetitions(5)                \
        ->ReportAggregatesOnly(true)
HV_GIT_BENCH(BM_PrepareRunBranch_Shell);
HV_GIT_BENCH(BM_PrepareRunBranch_DirectGit);
HV_GIT_BENCH(BM_GitRunReport_Shell);
HV_GIT_BENCH(BM_GitRunReport_DirectGit);

BENCHMARK_MAIN();
