// Not measured on Windows yet: without it a patient bounded run keeps to its plain time limit.
// (The job object each child runs in keeps the processor time of its whole tree, the place to
// read it from.)
#include "platform/process_usage.h"

namespace halvorns::platform {

std::optional<GroupUsage> process_group_usage(int) {
    return std::nullopt;
}

}  // namespace halvorns::platform
