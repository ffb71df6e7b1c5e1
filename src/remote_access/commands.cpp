// Remote access commands.
#include "shell/commands.h"

namespace halvorns {
namespace {
Result<Body> unavailable(std::string_view name) {
    return Body([name](CallContext&) -> Result<Json> { return not_available(name); });
}
Result<Json> decode_set_remote_input(const Json& v) {
    if (!v.is_object()) return error(invalid_type(v, "struct SetRemoteInput"));
    return v;
}
}  // namespace

std::vector<CommandSpec> remote_access_commands() {
    return {
        {"remote_access_state", [](Args&) { return unavailable("remote_access_state"); }},
        {"set_remote_access",
         [](Args& a) -> Result<Body> {
             HV_TRY(input, a.record<Json>("input", decode_set_remote_input));
             return unavailable("set_remote_access");
         }},
        {"pick_remote_folder", [](Args&) { return unavailable("pick_remote_folder"); }},
    };
}

}  // namespace halvorns
