/*
 * Builds the address of the update feed and turns the feed's JSON into an offer, no offer or an
 * error. System and architecture names are fixed at compile time; update_target joins them into
 * the key that read_update_feed looks up. The signature is only brought into text form here, and
 * install_update has it verified against the downloaded bytes.
 */
#include "shell/update_feed.h"

#include "common/base64.h"
#include "common/json.h"
#include "common/text.h"
#include "common/version.h"

namespace halvorns {
namespace {

std::optional<std::string> text_member(const Json& object, const char* key) {
    auto it = object.find(key);
    // A member of another type counts as missing, so a numeric version is reported as no version.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // expanded again and the loop ends.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string_view arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
    return "unknown";
#endif
}

// The system part of a feed target: each edition reads its own entry of the feed.
std::string_view system_name() {
#if defined(_WIN32)
    return "windows";
#else
    return "linux";
#endif
}

}  // namespace

std::string update_target() {
    return std::string(system_name()) + "-" + std::string(arch_name());
}

std::string expand_feed_url(std::string_view url, std::string_view current_version) {
    std::string out(url);
    replace_all(out, "{{current_version}}", current_version);
    // This placeholder receives the system alone, such as "linux", and not the joined
    // "linux-x86_64" of update_target.
    replace_all(out, "{{target}}", system_name());
    replace_all(out, "{{arch}}", arch_name());
    replace_all(out, "{{bundle_type}}", "bin");
    return out;
}

Result<std::optional<UpdateOffer>> read_update_feed(std::string_view document,
                                                    std::string_view current_version,
                                                    std::string_view target) {
    auto parsed = parse_json(document);
    if (!parsed || !parsed->is_object()) return error("the feed is not a JSON object");
    const Json& feed = *parsed;
    auto version = text_member(feed, "version");
    if (!version) return error("the feed has no version");
    auto order = compare_versions(*version, current_version);
    if (!order) return error("the feed's version " + *version + " is not a version");
    auto platforms = feed.find("platforms");
    if (platforms == feed.end() || !platforms->is_object())
        return error("the feed has no platforms");
    // An equal or older version ends here as no offer, before the target's entry is looked at. A
    // feed without platforms has already failed above, whatever its version.
    if (*order <= 0) return std::optional<UpdateOffer>();

    auto entry = platforms->find(std::string(target));
    if (entry == platforms->end() || !entry->is_object())
        return error("the feed has no entry for " + std::string(target));
    auto url = text_member(*entry, "url");
    auto signature = text_member(*entry, "signature");
    if (!url || !signature)
        return error("the feed's entry for " + std::string(target) + " is incomplete");
    // The signature is the signature file's text, or (as some feeds carry it) its base64.
    if (!starts_with(*signature, "untrusted comment:")) {
        // Text that does not decode stays unchanged, which leaves the verdict to verify_minisign.
        if (auto decoded = base64_decode(trim(*signature))) signature = *decoded;
    }
    return std::optional<UpdateOffer>(UpdateOffer{*version, *url, *signature});
}

}  // namespace halvorns
