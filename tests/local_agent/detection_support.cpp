#include "local_agent/detection_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/env.h"
#include "support/driver_client.h"

namespace halvorns::testing {

FakeBin::FakeBin(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
}

fs::path FakeBin::install(const std::string& name, std::optional<std::string> answers) {
    const fs::path program = dir_ / name;
    fs::create_symlink(fixture("harnesses/detect/fake-harness"), program);
    const fs::path folder = dir_ / (name + ".answers");
    fs::create_directories(folder);
    if (answers) {
        fs::copy(fixture("harnesses/detect/" + *answers), folder, fs::copy_options::recursive);
    }
    return program;
}

void FakeBin::answer(const std::string& name, const std::string& key, const std::string& out,
                     const std::string& err, int code, double sleep_seconds) {
    const fs::path base = dir_ / (name + ".answers") / key;
    fs::create_directories(base.parent_path());
    for (const char* ext : {".out", ".err", ".code", ".sleep", ".cpu"}) {
        fs::remove(base.string() + ext);
    }
    write_text(base.string() + ".out", out);
    if (!err.empty()) write_text(base.string() + ".err", err);
    if (code != 0) write_text(base.string() + ".code", std::to_string(code));
    if (sleep_seconds > 0) write_text(base.string() + ".sleep", std::to_string(sleep_seconds));
    const fs::path program = dir_ / name;
    if (fs::is_symlink(program)) {
        const fs::path target = fs::read_symlink(program);
        fs::remove(program);
        fs::create_symlink(target, program);
    }
}

void FakeBin::use_cpu(const std::string& name, const std::string& key, int hundredths) {
    write_text(dir_ / (name + ".answers") / (key + ".cpu"), std::to_string(hundredths));
}

void FakeBin::record_calls(const std::string& name) {
    write_text(dir_ / (name + ".answers") / "calls", "");
}

std::string FakeBin::calls(const std::string& name) const {
    return read_text(dir_ / (name + ".answers") / "calls");
}

ScopedEnv::ScopedEnv(std::map<std::string, std::optional<std::string>> values) {
    for (auto& [name, value] : values) {
        saved_[name] = platform::env_get(name);
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

ScopedEnv::~ScopedEnv() {
    for (auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace halvorns::testing
