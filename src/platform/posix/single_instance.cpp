// The Linux program keeps to one instance through its application framework (D-Bus), with a
// lock of its own beside it; this primitive is the Windows program's.
#include "platform/single_instance.h"

namespace halvorns::platform {

struct InstanceOwner::Impl {};

InstanceOwner::InstanceOwner(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceOwner::~InstanceOwner() = default;
void InstanceOwner::listen(std::function<void(std::vector<std::string>)>) {}

Result<InstanceClaim> claim_instance(const std::string&, const std::vector<std::string>&) {
    return error("single instance: not supported on this platform");
}

}  // namespace halvorns::platform
