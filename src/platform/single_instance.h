// One running instance of the program per user. The first start claims the instance name and
// listens; a later start hands its command-line arguments to the first one and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace halvorns::platform {

// The claim of the first instance. While it lives, later starts reach its listener.
class InstanceOwner {
  public:
    struct Impl;
    explicit InstanceOwner(std::unique_ptr<Impl> impl);
    ~InstanceOwner();
    InstanceOwner(const InstanceOwner&) = delete;
    InstanceOwner& operator=(const InstanceOwner&) = delete;

    // Starts taking the arguments of later starts: `on_arguments` runs once per later start, on
    // a thread of its own, with that start's arguments in order. Call it once.
    void listen(std::function<void(std::vector<std::string>)> on_arguments);

  private:
    std::unique_ptr<Impl> impl_;
};

struct InstanceClaim {
    // Set when this process is the first instance, or runs on its own; null when the arguments
    // went to the first.
    std::unique_ptr<InstanceOwner> owner;
    // Set when this process runs on its own although the name is held (by another user, or a
    // program that is not an instance of this user's): why, for the log. Later starts cannot
    // reach it.
    std::string alone_because;
};

// Claims `name` (for example the application identifier) for the current user. When another
// process of this user holds it, `arguments` are handed to that process, which is also allowed
// to bring its window to the foreground, and the claim comes back without an owner. Arguments
// go to nothing that another user made or serves: the start runs on its own instead. An error
// when none of these could be done (for example the first instance is ending and no longer
// listens).
Result<InstanceClaim> claim_instance(const std::string& name,
                                     const std::vector<std::string>& arguments);

}  // namespace halvorns::platform
