/*
 * Turns the JSON description of a run into a StartRunInput, or answers one message for the first
 * problem met. Each recognised member passes through a decoder, and `store` moves the result into
 * its field; HV_TRY leaves with the message when either fails. Required keys are only ticked off
 * along the way and checked after the loop, so a badly typed value is reported ahead of a missing
 * key.
 */
#include "local_agent/start_input.h"

#include <iterator>
#include <string_view>

#include "shell/args.h"

namespace halvorns {
namespace {

Result<PermissionMode> decode_mode(const Json& value) {
    if (!value.is_string()) return error(invalid_type(value, "string or map"));
    // get_ref needs a value that holds a string, so the type check has to come first.
    const std::string& text = value.get_ref<const std::string&>();
    if (std::optional<PermissionMode> mode = permission_mode_from_name(text)) return *mode;
    std::string message = "unknown variant `" + text + "`, expected one of ";
    // The list follows the order of kPermissionModeNames, so a name added to that table shows up
    // in the message without a change here.
    for (std::size_t i = 0; i < std::size(kPermissionModeNames); ++i) {
        if (i > 0) message += ", ";
        message += "`" + std::string(kPermissionModeNames[i]) + "`";
    }
    return error(message);
}

// Null reads as absent; anything else goes through `decode`.
template <class T, class Decode>
Result<std::optional<T>> decode_optional(const Json& value, Decode decode) {
    if (value.is_null()) return std::optional<T>();
    return std::optional<T>(HV_TRY(decode(value)));
}

// Stores a decoded value into `slot`, or answers the decoder's message.
template <class T>
Status store(Result<T> decoded, T& slot) {
    // On an error HV_TRY returns before the assignment, so `slot` keeps the value it had.
    slot = HV_TRY(std::move(decoded));
    return ok_status();
}

}  // namespace

Result<StartRunInput> decode_start_input(const Json& value) {
    if (!value.is_object()) return error(invalid_type(value, "struct StartRunInput"));

    // Optional keys that never arrive keep the defaults of the struct: `exec` stays true and
    // `harness` stays Claude.
    StartRunInput input;
    // Required keys, in declaration order, for the missing-field message.
    bool seen_session = false, seen_repo = false, seen_prompt = false, seen_append = false,
         seen_mode = false, seen_settings = false;

    // Members are decoded in the order they arrive; the first bad one ends decoding.
    for (const auto& [key, v] : value.items()) {
        // A key that matches no branch is passed over without a look at its value's type.
        if (key == "sessionId") {
            seen_session = true;
            HV_TRY(store(decode_text(v), input.session_id));
        } else if (key == "harness") {
            // The field itself cannot hold "absent", so null lands in this local and leaves the
            // default harness in place.
            std::optional<Harness> h;
            HV_TRY(store(decode_optional<Harness>(v, decode_harness), h));
            if (h) input.harness = *h;
        } else if (key == "repoPath") {
            seen_repo = true;
            HV_TRY(store(decode_text(v), input.repo_path));
        } else if (key == "prompt") {
            seen_prompt = true;
            HV_TRY(store(decode_text(v), input.prompt));
        } else if (key == "systemAppend") {
            seen_append = true;
            HV_TRY(store(decode_text(v), input.system_append));
        } else if (key == "permissionMode") {
            seen_mode = true;
            HV_TRY(store(decode_mode(v), input.permission_mode));
        } else if (key == "settingsJson") {
            seen_settings = true;
            HV_TRY(store(decode_text(v), input.settings_json));
        } else if (key == "model") {
            HV_TRY(store(decode_text_or_null(v), input.model));
        } else if (key == "effort") {
            HV_TRY(store(decode_optional<Effort>(v, decode_effort), input.effort));
        } else if (key == "apiUrl") {
            HV_TRY(store(decode_text_or_null(v), input.api_url));
        } else if (key == "apiToken") {
            HV_TRY(store(decode_text_or_null(v), input.api_token));
        } else if (key == "halvornsMcp") {
            HV_TRY(store(decode_flag(v), input.halvorns_mcp));
        } else if (key == "exec") {
            HV_TRY(store(decode_flag(v), input.exec));
        } else if (key == "remoteOrder") {
            HV_TRY(store(decode_text_or_null(v), input.remote_order));
        } else if (key == "chrome") {
            HV_TRY(store(decode_flag(v), input.chrome));
        } else if (key == "claudeAccount") {
            HV_TRY(store(decode_text_or_null(v), input.claude_account));
        }
    }

    // The order here decides which key is named when several are missing: without `prompt` and
    // `settingsJson`, the message names `prompt`.
    const std::pair<bool, std::string_view> required[] = {
        {seen_session, "sessionId"},   {seen_repo, "repoPath"},
        {seen_prompt, "prompt"},       {seen_append, "systemAppend"},
        {seen_mode, "permissionMode"}, {seen_settings, "settingsJson"},
    };
    for (const auto& [seen, name] : required) {
        if (!seen) return error(missing_field(name));
    }
    return input;
}

}  // namespace halvorns
