// Everything one shell process holds: settings, the host, the two managed states, the services
// state and the worker pool. Created once at start-up and shared by every command and callback.
#pragma once

#include "local_agent/state.h"
#include "remote_access/state.h"
#include "shell/host.h"
#include "shell/services_state.h"
#include "shell/settings.h"
#include "shell/workers.h"

namespace halvorns {

struct App {
    App(Settings s, Host& h)
        : settings(std::move(s)), app_url(resolve_app_url(settings)), host(h) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Settings settings;
    AppUrl app_url;
    Host& host;
    LocalAgentState local;
    RemoteAccessState remote;
    ServicesState services;
    WorkerPool workers;  // last: destroyed first, after every task it holds has ended
};

}  // namespace halvorns
