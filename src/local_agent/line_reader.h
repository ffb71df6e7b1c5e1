// Splits what a pipe delivers into lines, reading 8 KiB at a time. Every line is handed over
// whole, however long, without its line feed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace halvorns {

class LineReader {
  public:
    explicit LineReader(platform::Fd& fd) : fd_(fd) {}

    // The next line; nullopt at the end of the stream or on a read error. The view stays valid
    // until the next call.
    std::optional<std::string_view> next();

  private:
    static constexpr std::size_t kReadBuffer = 8192;

    platform::Fd& fd_;
    char buffer_[kReadBuffer];
    std::size_t pos_ = 0, len_ = 0;
    std::string pending_;
    bool ended_ = false;
};

}  // namespace halvorns
