// Decoding of command arguments. Messages follow the command bridge's conventions:
//   missing key:  "command NAME missing required key KEY"
//   wrong shape:  "invalid args `KEY` for command `NAME`: DECODER MESSAGE"
// where the decoder message reads like "invalid type: string \"x\", expected a boolean".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "shell/host.h"

namespace halvorns {

// Describes a JSON value the way the decoder names unexpected input: `string "x"`,
// `integer `5``, `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string describe_json_value(const Json& value);

// "invalid type: <described value>, expected <what>".
std::string invalid_type(const Json& value, std::string_view expected);

// Field helpers for record decoders (StartRunInput and the like). Each answers the decoder's
// message without any key prefix; Args::record wraps it.
Result<std::string> decode_text(const Json& value);
Result<bool> decode_flag(const Json& value);
Result<double> decode_number(const Json& value);
Result<std::optional<std::string>> decode_text_or_null(const Json& value);
// "missing field `NAME`".
std::string missing_field(std::string_view name);

class Args {
  public:
    Args(std::string_view command, const Json& args, Host* host);

    Result<std::string> text(std::string_view key);
    Result<std::optional<std::string>> text_or_null(std::string_view key);
    Result<bool> flag(std::string_view key);
    Result<double> number(std::string_view key);
    Result<ChannelPtr> channel(std::string_view key);
    // A required value of any shape.
    Result<Json> value(std::string_view key);

    // A record decoded by `decode`, which answers its own decoder message on failure.
    template <class T, class Decode>
    Result<T> record(std::string_view key, Decode decode) {
        const Json* v = find(key);
        if (!v) return missing(key);
        Result<T> r = decode(*v);
        if (!r) return invalid(key, r.error());
        return r;
    }

    const std::string& command() const { return command_; }
    Host* host() const { return host_; }

    Error missing(std::string_view key) const;
    Error invalid(std::string_view key, std::string_view message) const;
    const Json* find(std::string_view key) const;

  private:
    std::string command_;
    const Json& args_;
    Host* host_;
};

}  // namespace halvorns
