// What the shell works on: the build settings, the app URL, the window's host, the services
// state and the worker pool. The program owns them; this names them for the shell's modules and
// for the areas, which see the shell through it and nothing of each other.
#pragma once

#include "shell/host.h"
#include "shell/services_state.h"
#include "shell/settings.h"
#include "shell/workers.h"

namespace halvorns {

struct ShellContext {
    const Settings& settings;
    const AppUrl& app_url;
    Host& host;
    ServicesState& services;
    WorkerPool& workers;
};

}  // namespace halvorns
