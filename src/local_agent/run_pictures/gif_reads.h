// Pictures from a Claude Code run's tool results. Claude Code hands the model a single still
// frame when its Read tool opens an animated GIF; so that the page can show what the agent looked
// at, the output reader remembers Read tool uses of ".gif" files and, when the matching tool
// result comes back with an image that is not a GIF, sends the file itself as a "picture" event.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace halvorns {

inline constexpr std::size_t kMaxPendingGifReads = 40;
inline constexpr std::size_t kMaxGifPathBytes = 4096;
inline constexpr std::size_t kMaxGifBytes = 6291456;

// The Read tool uses of GIF files whose results have not come back yet, oldest first. Owned by
// one run's output reader; not shared.
class GifReadTracker {
  public:
    struct PendingRead {
        std::string tool_use_id;
        std::string path;
    };

    // Looks at one output line: remembers GIF reads and answers, through `pictures`, the
    // "picture" events of the reads this line completes, in the order found.
    void on_line(std::string_view line, std::vector<Json>& pictures);

    const std::deque<PendingRead>& pending() const { return reads_; }

  private:
    void remember(std::string id, std::string path);
    std::optional<PendingRead> take(const std::string& id);

    std::deque<PendingRead> reads_;
};

// The whole GIF at `path` when it is a regular file (not a link) of 6 to 6,291,456 bytes that
// begins with "GIF87a" or "GIF89a"; nullopt otherwise.
std::optional<std::string> read_gif_file(const std::string& path);

// {"kind":"picture","toolUseId":..,"path":..,"mime":"image/gif","data":base64}
Json picture_event(const std::string& tool_use_id, const std::string& path,
                   std::string_view gif_bytes);

}  // namespace halvorns
