#include "app/app.h"

#include <utility>

#include "app/commands.h"

namespace halvorns {

// The contexts only name members; the worker pool they name is built last and is not used before
// the constructor has ended.
App::App(Settings s, Host& h)
    : settings(std::move(s)),
      app_url(resolve_app_url(settings)),
      host(h),
      shell{settings, app_url, host, services, workers},
      remote_access{shell, remote},
      remote_runs(remote_access),
      local_agent{shell, local, remote_runs} {
    commands = command_table(*this);
}

}  // namespace halvorns
