// Keeping the computer from going to sleep while an object of this type lives.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace halvorns::platform {

// Holds a "do not sleep" request with the system for as long as it lives. Asking the system
// happens on a thread of its own, so creating one never blocks; when the system refuses (or has
// no such service), `on_failure` is called once on that thread with the reason. The display may
// still turn off; only sleep is prevented. Destroying it releases the request.
class KeepAwake {
  public:
    struct Impl;
    explicit KeepAwake(std::string who, std::string why,
                       std::function<void(const std::string&)> on_failure);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvorns::platform
