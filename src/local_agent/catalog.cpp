/*
 * Answers lookups about harnesses and effort levels from constant tables, and decodes both from
 * command arguments. The harness table holds pointers to the specs in catalog order, so an
 * enumerator's value is its position, and the harness getters go through harness_spec. The
 * decoders use the same text lookups and build their list of expected names only when a lookup
 * fails.
 */
#include "local_agent/catalog.h"

#include "local_agent/harnesses/harness.h"
#include "platform/env.h"
#include "shell/args.h"

namespace halvorns {
// The harnesses, one file each under harnesses/.
#define HV_HARNESS_SPEC(name, spec) extern const HarnessSpec spec;
// The extern matters: a const object at namespace scope is otherwise local to its own source file,
// and these names must refer to the definitions under harnesses/.
HALVORNS_HARNESSES(HV_HARNESS_SPEC)
#undef HV_HARNESS_SPEC

namespace {

// In catalog order.
constexpr std::array<const HarnessSpec*, kHarnessCount> kHarnesses = {
#define HV_HARNESS_SPEC_ADDRESS(name, spec) &spec,
    HALVORNS_HARNESSES(HV_HARNESS_SPEC_ADDRESS)
#undef HV_HARNESS_SPEC_ADDRESS
};

// The order must match the Effort enumerators, since both lookups cast between position and value:
// position 3 is xhigh.
constexpr std::array<std::string_view, kEffortCount> kEffortTexts = {"low", "medium", "high",
                                                                     "xhigh", "max"};

// "expected one of `a`, `b`, ..." as the argument decoder words it.
std::string one_of(std::string_view what, std::span<const std::string_view> names,
                   std::string_view got) {
    // The wording depends on the number of names: two give "expected `a` or `b`", three give
    // "expected one of `a`, `b`, `c`".
    std::string text = "unknown " + std::string(what) + " `" + std::string(got) + "`, expected ";
    if (names.size() == 1) return text + "`" + std::string(names[0]) + "`";
    if (names.size() == 2) {
        return text + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    }
    text += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) text += ", ";
        text += "`" + std::string(names[i]) + "`";
    }
    return text;
}

}  // namespace

const HarnessSpec& harness_spec(Harness h) {
    // The index is not checked, so h must be one of the enumerators.
    return *kHarnesses[harness_index(h)];
}

// Filled once during start-up. kAllHarnesses comes from the same macro as the enumeration, so no
// slot is left empty; the spans refer to the names and do not copy them.
const std::array<std::span<const std::string_view>, kHarnessCount> kScrubbedEnvByHarness = [] {
    std::array<std::span<const std::string_view>, kHarnessCount> lists;
    for (Harness h : kAllHarnesses) lists[harness_index(h)] = harness_spec(h).scrubbed_env;
    return lists;
}();

std::string_view harness_id(Harness h) {
    return harness_spec(h).id;
}

std::optional<Harness> harness_from_id(std::string_view id) {
    for (Harness h : kAllHarnesses) {
        if (harness_spec(h).id == id) return h;
    }
    return std::nullopt;
}

std::string_view harness_display_name(Harness h) {
    return harness_spec(h).display_name;
}

std::string harness_executable_name(Harness h) {
    return platform::executable_file_name(std::string(harness_id(h)));
}

RunProtocol harness_protocol(Harness h) {
    return harness_spec(h).protocol;
}

std::span<const std::string_view> scrubbed_env(Harness h) {
    return harness_spec(h).scrubbed_env;
}

std::span<const std::string_view> local_model_scrubbed_env(Harness h) {
    return harness_spec(h).local_model_scrubbed_env;
}

std::string_view effort_text(Effort e) {
    return kEffortTexts[static_cast<std::size_t>(e)];
}

std::optional<Effort> effort_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kEffortTexts.size(); ++i) {
        if (kEffortTexts[i] == text) return static_cast<Effort>(i);
    }
    return std::nullopt;
}

bool is_ollama_model_id(std::string_view model_id) {
    // substr shortens to what is there, so an id shorter than the prefix compares unequal instead
    // of throwing.
    return model_id.substr(0, kOllamaModelPrefix.size()) == kOllamaModelPrefix;
}

// "ollama:abc" gives "abc". The bare prefix also gives an empty name, so an empty result alone
// does not tell that the id has no prefix. The result points into the caller's text and must not
// outlive it.
std::string_view ollama_model_name(std::string_view model_id) {
    if (!is_ollama_model_id(model_id)) return {};
    return model_id.substr(kOllamaModelPrefix.size());
}

Result<Harness> decode_harness(const Json& value) {
    if (!value.is_string()) return error(invalid_type(value, "string or map"));
    const auto& text = value.get_ref<const std::string&>();
    if (auto h = harness_from_id(text)) return *h;
    std::array<std::string_view, kHarnessCount> ids;
    // Each id goes to its catalog position, so the message names them in catalog order.
    for (Harness h : kAllHarnesses) ids[harness_index(h)] = harness_id(h);
    return error(one_of("variant", ids, text));
}

Result<Effort> decode_effort(const Json& value) {
    if (!value.is_string()) return error(invalid_type(value, "string or map"));
    const auto& text = value.get_ref<const std::string&>();
    if (auto e = effort_from_text(text)) return *e;
    return error(one_of("variant", kEffortTexts, text));
}

}  // namespace halvorns
