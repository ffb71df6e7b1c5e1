// Update test fixtures: minisign keys made in a temp folder with the real minisign tool, signed
// files, and a local HTTP server serving a feed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_paths.h"
#include "support/driver_client.h"
#include "support/files.h"

namespace halvorns::testing {

// Runs a program to its end; its exit code (-1 when it could not start).
inline int run_program(const std::string& program, const std::vector<std::string>& args) {
    platform::SpawnRequest req;
    req.program = platform::find_program(program).value_or(program);
    req.arguments = args;
    auto child = platform::spawn(req);
    if (!child) return -1;
    auto code = child->wait(std::chrono::seconds(60));
    return code ? *code : -1;
}

struct MinisignKeyPair {
    fs::path public_file, secret_file;
    // The update key setting: base64 of the public key file's text.
    std::string setting() const { return base64_encode(read_text(public_file)); }
};

inline MinisignKeyPair make_minisign_key(const fs::path& dir, const std::string& name) {
    MinisignKeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
    if (run_program("minisign",
                    {"-G", "-W", "-p", k.public_file.string(), "-s", k.secret_file.string()}) != 0)
        throw std::runtime_error("minisign -G failed");
    return k;
}

// Signs `file` and answers the signature file's text; `legacy` picks the non-prehashed form.
inline std::string minisign_sign(const MinisignKeyPair& key, const fs::path& file,
                                 bool legacy = false) {
    const fs::path sig = file.string() + ".minisig";
    std::vector<std::string> args = {"-S",         "-s",          key.secret_file.string(),
                                     "-m",         file.string(), "-x",
                                     sig.string(), "-t",          "halvorns update"};
    if (legacy) args.insert(args.begin() + 1, "-l");
    if (run_program("minisign", args) != 0) throw std::runtime_error("minisign -S failed");
    return read_text(sig);
}

// python3 serving `root` on 127.0.0.1; every GET's path and Accept header go to requests().
class UpdateServer {
  public:
    explicit UpdateServer(fs::path root)
        : root_(std::move(root)), log_(root_.string() + ".requests") {
        platform::SpawnRequest req;
        req.program = platform::find_program("python3").value_or("python3");
        req.arguments = {fixture("updates/serve.py").string(), root_.string(), log_.string()};
        auto child = platform::spawn(req);
        if (!child) throw std::runtime_error("could not start the update server: " + child.error());
        child_.emplace(std::move(child).value());
        std::string line;
        char c;
        while (child_->stdout_pipe().read(&c, 1) == 1 && c != '\n') line += c;
        if (line.empty()) throw std::runtime_error("the update server did not start");
        port_ = std::stoi(line);
    }
    ~UpdateServer() {
        child_->kill_tree();
        child_->wait();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }
    std::string requests() const { return read_text(log_); }

  private:
    fs::path root_, log_;
    std::optional<platform::Child> child_;
    int port_ = 0;
};

inline std::string feed_document(const std::string& version, const std::string& target,
                                 const std::string& url, const std::string& signature) {
    Json feed = {{"version", version}, {"notes", "fixes"}, {"pub_date", "2025-01-01T00:00:00Z"}};
    Json platforms = Json::object();
    if (!target.empty()) platforms[target] = {{"url", url}, {"signature", signature}};
    feed["platforms"] = platforms;
    return dump_json(feed);
}

}  // namespace halvorns::testing
