/*
 * Turns the JSON arguments of a command into C++ values or into error messages. Args looks a key
 * up, hands the value to a decoder and wraps the decoder's message with the key and command name.
 * The decoders test the JSON type before reading, so a wrong type comes back as an error result
 * instead of an exception from the JSON library.
 */
#include "shell/args.h"

#include <charconv>
#include <system_error>

namespace halvorns {

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        // Kept apart from the signed case because large values do not fit there:
        // 18446744073709551615 read as a signed 64-bit number would print as -1.
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: {
            // Shortest text that reads back as the same number, the same in every locale;
            // a whole number keeps a ".0" so it still reads as a float.
            char buf[64];
            // The shortest form of a double takes at most 24 characters, so the buffer is large
            // enough.
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.get<double>());
            std::string text(buf, ec == std::errc() ? end : buf);
            // 3.0 is written as "3" and becomes "3.0", while "1e+30" already reads as a float. The
            // "n" in the search leaves "nan" and "inf" without a suffix.
            if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
            return "floating point `" + text + "`";
        }
        case Json::value_t::string:
            return "string " + dump_json(value);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) {
    return "missing field `" + std::string(name) + "`";
}

Result<std::string> decode_text(const Json& value) {
    if (!value.is_string()) return error(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool> decode_flag(const Json& value) {
    if (!value.is_boolean()) return error(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<double> decode_number(const Json& value) {
    // Accepts integers too, so 5 is read as 5.0.
    if (!value.is_number()) return error(invalid_type(value, "f64"));
    return value.get<double>();
}

Result<std::optional<std::string>> decode_text_or_null(const Json& value) {
    // Null is a success that holds an empty optional, not an error.
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return error(invalid_type(value, "a string"));
    return std::optional<std::string>(value.get<std::string>());
}

// Copies the command name but keeps only a reference to the JSON, which must outlive this object.
Args::Args(std::string_view command, const Json& args, Host* host)
    : command_(command), args_(args), host_(host) {}

const Json* Args::find(std::string_view key) const {
    // Arguments that are not an object hold no keys, so a required key is then reported as
    // missing. The returned pointer points into the caller's JSON.
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

Error Args::missing(std::string_view key) const {
    return error("command " + command_ + " missing required key " + std::string(key));
}

Error Args::invalid(std::string_view key, std::string_view message) const {
    return error("invalid args `" + std::string(key) + "` for command `" + command_ +
                 "`: " + std::string(message));
}

Result<std::string> Args::text(std::string_view key) {
    return record<std::string>(key, decode_text);
}

Result<std::optional<std::string>> Args::text_or_null(std::string_view key) {
    const Json* v = find(key);
    // A missing key counts as null here, which is why this does not go through record: that would
    // answer with the missing-key error.
    if (!v) return std::optional<std::string>();
    auto r = decode_text_or_null(*v);
    if (!r) return invalid(key, r.error());
    return r;
}

Result<bool> Args::flag(std::string_view key) {
    return record<bool>(key, decode_flag);
}

Result<double> Args::number(std::string_view key) {
    return record<double>(key, decode_number);
}

Result<Json> Args::value(std::string_view key) {
    const Json* v = find(key);
    // Only absence is an error; a key that is present with null is returned as null.
    if (!v) return missing(key);
    return *v;
}

Result<ChannelPtr> Args::channel(std::string_view key) {
    const Json* v = find(key);
    if (!v) return missing(key);
    // Without a host no channel can be made, so that case gives the same message as an argument
    // the host does not recognise.
    ChannelPtr channel = host_ ? host_->channel_from_arg(*v) : nullptr;
    if (!channel) return invalid(key, invalid_type(*v, "a channel"));
    return channel;
}

}  // namespace halvorns
