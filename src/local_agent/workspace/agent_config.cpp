/*
 * Matches a single file or folder name against the agent configuration names, ignoring case and
 * trailing dots.
 */
#include "local_agent/workspace/agent_config.h"

#include <algorithm>

#include "common/text.h"

namespace halvorns {

bool is_agent_config_name(std::string_view name) {
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    const std::string lowered = ascii_lower(name);
    // A name of dots alone is empty by now and matches nothing.
    return std::find(kAgentConfigNames.begin(), kAgentConfigNames.end(), lowered) !=
           kAgentConfigNames.end();
}

}  // namespace halvorns
