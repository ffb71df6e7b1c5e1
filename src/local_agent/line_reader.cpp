/*
 * Cuts buffered reads into lines: one that lies whole in buffer_ is returned as a view into it,
 * while one that spans reads is joined in pending_ first.
 */
#include "local_agent/line_reader.h"

#include <cstring>

namespace halvorns {

std::optional<std::string_view> LineReader::next() {
    pending_.clear();
    for (;;) {
        if (pos_ < len_) {
            const char* start = buffer_ + pos_;
            const std::size_t available = len_ - pos_;
            const void* feed = std::memchr(start, '\n', available);
            if (feed) {
                const std::size_t n = static_cast<const char*>(feed) - start;
                pos_ += n + 1;
                // Nothing pending means the line began in this buffer, so no copy is needed; with
                // reads "ab" and "c\n", pending_ grows to "abc" instead.
                if (pending_.empty()) return std::string_view(start, n);
                pending_.append(start, n);
                return std::string_view(pending_);
            }
            pending_.append(start, available);
            pos_ = len_;
        }
        // Once the end was seen, later calls return without reading again.
        if (ended_) return std::nullopt;
        const long n = fd_.read(buffer_, sizeof buffer_);
        if (n < 0) return std::nullopt;
        if (n == 0) {
            ended_ = true;
            // The last line may lack its line feed.
            if (pending_.empty()) return std::nullopt;
            return std::string_view(pending_);
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
    }
}

}  // namespace halvorns
