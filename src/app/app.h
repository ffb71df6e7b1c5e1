// Everything one shell process holds: settings, the host, the two managed states, the services
// state and the worker pool, the context each layer works on and the command table. Created once
// at start-up and shared by every command and callback. The hosts hand it to the shell's events
// and checks as the shell's context.
#pragma once

#include "app/remote_runs.h"
#include "local_agent/context.h"
#include "local_agent/state.h"
#include "remote_access/context.h"
#include "remote_access/state.h"
#include "shell/commands.h"
#include "shell/context.h"
#include "shell/host.h"
#include "shell/services_state.h"
#include "shell/settings.h"
#include "shell/workers.h"

namespace halvorns {

struct App {
    App(Settings s, Host& h);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    operator ShellContext&() { return shell; }
    operator const ShellContext&() const { return shell; }

    Settings settings;
    AppUrl app_url;
    Host& host;
    LocalAgentState local;
    RemoteAccessState remote;
    ServicesState services;

    // What each layer sees of the above; plain references, valid for the App's life.
    ShellContext shell;
    RemoteAccessContext remote_access;
    RemoteRunsFromRemoteAccess remote_runs;
    LocalAgentContext local_agent;
    // Every command of every area, each bound to its area's context.
    CommandTable commands;

    WorkerPool workers;  // last: destroyed first, after every task it holds has ended
};

}  // namespace halvorns
