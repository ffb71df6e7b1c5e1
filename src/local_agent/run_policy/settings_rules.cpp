#include "local_agent/run_policy/settings_rules.h"

#include <algorithm>

#include "common/text.h"

namespace halvorns {
namespace {

constexpr std::string_view kShapeMessage =
    "settings must be exactly {\"permissions\":{\"allow\":[strings]}}";

constexpr std::size_t kRuleShownChars = 80;
constexpr std::size_t kBranchMaxBytes = 200;

bool is_one_of(std::string_view rule, const auto& list) {
    return std::find(std::begin(list), std::end(list), rule) != std::end(list);
}

bool is_plain_branch_name(std::string_view branch) {
    if (branch.empty() || branch.size() > kBranchMaxBytes) return false;
    if (branch.front() == '-') return false;
    if (branch.find("..") != std::string_view::npos) return false;
    return std::all_of(branch.begin(), branch.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '/' || c == '_';
    });
}

}  // namespace

Status check_settings_shape(const Json& settings) {
    const auto only_key = [](const Json& v, const char* key) {
        return v.is_object() && v.size() == 1 && v.contains(key);
    };
    if (!only_key(settings, "permissions")) return error(std::string(kShapeMessage));
    const Json& permissions = settings["permissions"];
    if (!only_key(permissions, "allow")) return error(std::string(kShapeMessage));
    const Json& allow = permissions["allow"];
    if (!allow.is_array()) return error(std::string(kShapeMessage));
    for (const Json& rule : allow) {
        if (!rule.is_string()) return error(std::string(kShapeMessage));
    }
    return ok_status();
}

bool is_push_rule(std::string_view rule) {
    constexpr std::string_view kPrefix = "Bash(git push ";
    constexpr std::string_view kSuffix = ")";
    if (rule.size() < kPrefix.size() + kSuffix.size()) return false;
    if (!starts_with(rule, kPrefix) || !ends_with(rule, kSuffix)) return false;
    std::string_view middle =
        rule.substr(kPrefix.size(), rule.size() - kPrefix.size() - kSuffix.size());
    for (std::string_view remote : {std::string_view("origin "), std::string_view("-u origin ")}) {
        if (starts_with(middle, remote)) return is_plain_branch_name(middle.substr(remote.size()));
    }
    return false;
}

Status check_pre_allow(const Json& settings, bool exec) {
    for (const Json& entry : settings["permissions"]["allow"]) {
        const std::string& rule = entry.get_ref<const std::string&>();
        const bool allowed = is_one_of(rule, kPreAllowAlways) ||
                             (exec && (is_one_of(rule, kPreAllowExec) || is_push_rule(rule)));
        if (!allowed) {
            return error("settings may not pre-allow " +
                         std::string(cut_chars(rule, kRuleShownChars)) + " on this run");
        }
    }
    return ok_status();
}

std::string rewrite_settings(Json settings, bool prepared_app_dir, bool exec) {
    if (prepared_app_dir) settings["disableAllHooks"] = true;
    if (!exec) {
        Json deny = Json::array();
        for (std::string_view tool : kReadOnlyDenyTools) deny.push_back(std::string(tool));
        settings["permissions"]["deny"] = std::move(deny);
    }
    return dump_json(settings);
}

}  // namespace halvorns
