// Feeds arbitrary output lines to a Claude Code run's protocol work: the ask recording of a
// read-only run and the GIF read tracker. Each input is split at line feeds into lines of one run.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "local_agent/claude_stream.h"
#include "local_agent/run_pictures/gif_reads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvorns;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ReadOnlyAsks asks;
    GifReadTracker tracker;
    std::vector<Json> pictures;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        record_ask_line(asks, line);
        tracker.on_line(line, pictures);
        if (asks.open_count() > ReadOnlyAsks::kMaxOpen) __builtin_trap();
        if (tracker.pending().size() > kMaxPendingGifReads) __builtin_trap();
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // Every recorded ask can be answered: its input is written back to the agent.
    for (auto& [id, ask] : asks.open) {
        (void)dump_json(claude_control_response(id, ask.input));
    }
    return 0;
}
