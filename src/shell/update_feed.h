// The update feed document: its address and the offer it makes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace halvorns {

struct UpdateOffer {
    std::string version;
    std::string url;
    std::string signature;  // minisign signature file text
};

// The feed key of the platform this program runs on, for example "linux-x86_64" or
// "windows-x86_64".
std::string update_target();

// The feed address with "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}"
// filled in.
std::string expand_feed_url(std::string_view url, std::string_view current_version);

// Reads a feed document: nullopt when it offers no version newer than `current_version`; an
// error for a malformed document or, when a newer version is offered, a missing or incomplete
// entry for `target`.
Result<std::optional<UpdateOffer>> read_update_feed(std::string_view document,
                                                    std::string_view current_version,
                                                    std::string_view target);

}  // namespace halvorns
