/*
 * Builds each error through the overload without `call`, then adds the call's name.
 */
#include "platform/errors.h"

namespace halvorns::platform {

Error last_error(std::string_view call) {
    // Comes first: copying `call` may allocate and disturb the thread's last error.
    Error e = last_error();
    e.call = call;
    return e;
}

Error errno_error(int code, std::string_view call) {
    Error e = errno_error(code);
    e.call = call;
    return e;
}

}  // namespace halvorns::platform
