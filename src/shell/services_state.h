// State of the shell services: pending downloads, pending notification clicks, the pending
// update and the update-check throttle.
#pragma once

namespace halvorns {

struct ServicesState {};

}  // namespace halvorns
