// Fuzzes opening an order text and parsing its payload. The key is the public half of a test
// key pair made from 32 bytes of 0x42; the seeds hold orders signed with it, so they open all the
// way. Mutated orders mostly stop at the signature, so the payload parser is also fed the raw
// input directly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remote_access/order_text.h"

using namespace halvorns;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static const auto key = decode_order_key("IVL40Zt5HSRFMkLhXy6rbLfP-ntqXtMAl5YOBpiB2xI");
    auto opened = open_order(text, key);
    if (opened) {
        // An order that opened has every required key; nothing to check beyond not crashing.
        (void)opened->nonce.size();
    }
    auto payload = parse_order_payload(text);
    if (payload && payload->version == 1) (void)payload->action.size();
    return 0;
}
