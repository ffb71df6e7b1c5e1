// Feeds arbitrary bytes to what the updater reads from the network: the feed document, and a
// signature file checked against a fixed key and data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/version.h"
#include "shell/minisign.h"
#include "shell/update_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvorns;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)read_update_feed(input, "0.9.13", "linux-x86_64");
    (void)compare_versions(input, "0.9.13");
    static const auto key =
        parse_minisign_key("RWQK8HIF92wtpTkOP+JT8xxWxKynzcEfS2FeJsNWRKDkTqZEAsmb1s9m");
    if (key) (void)verify_minisign(*key, input, "program bytes");
    return 0;
}
