#include "shell/bridge.h"

#include <string>

#include "common/url.h"
#include "platform/log.h"
#include "shell/context.h"
#include "shell/spotify.h"

namespace halvorns {

const char* const kReloadScript =
    "if (window.__HALVORNS_RELOAD_GUARD__) { window.dispatchEvent(new "
    "CustomEvent('halvorns:menu-reload')); } else { window.location.reload(); }";

void open_outside(ShellContext& shell, std::string_view url) {
    if (auto ref = spotify_reference(url, shell.settings.spotify_web_host)) {
        if (!shell.host.open_url("spotify:" + ref->kind + ":" + ref->id)) {
            platform::shell_log("spotify: no desktop client, opening the web player (T-1062)");
            shell.host.open_url("https://" + shell.settings.spotify_web_host + "/" + ref->kind +
                                "/" + ref->id);
        }
        return;
    }
    const std::string scheme = url_scheme(url);
    if (scheme == "http" || scheme == "https" || scheme == "mailto")
        shell.host.open_url(std::string(url));
}

}  // namespace halvorns
