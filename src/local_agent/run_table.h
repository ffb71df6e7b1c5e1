// The table of live runs.
#pragma once

namespace halvorns {

struct RunTable {};

}  // namespace halvorns
