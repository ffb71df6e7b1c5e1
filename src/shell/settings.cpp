/*
 * Gathers the compiled-in build values into one Settings and turns its app URL text into the
 * parsed AppUrl. Only the app URL is checked here; the keys, hosts and feed URL are passed on as
 * they stand.
 */
#include "shell/settings.h"

#include <cstdlib>

#include "build_settings.h"
#include "common/text.h"
#include "common/url.h"
#include "platform/log.h"
#include "shell/panic.h"

namespace halvorns {
Settings build_settings() {
    Settings s;
    s.product_name = build::kProductName;
    s.identifier = build::kIdentifier;
    s.version = build::kVersion;
    s.app_url = build::kAppUrl;
    s.production_app_url = build::kProductionAppUrl;
    s.update_feed_url = build::kUpdateFeedUrl;
    s.update_public_key = build::kUpdatePublicKey;
    s.order_public_key = build::kOrderPublicKey;
    s.github_host = build::kGithubHost;
    s.spotify_web_host = build::kSpotifyWebHost;
    s.titlebar_inset = build::kTitlebarInset;
    return s;
}

AppUrl resolve_app_url(const Settings& settings) {
    auto parsed = parse_url(settings.app_url);
    if (!parsed) {
        // Logged before the second parse, which overwrites the error text that the line quotes.
        platform::shell_log("HALVORNS_APP_URL " + settings.app_url + " is not a valid URL (" +
                            parsed.error() + "); using " + settings.production_app_url);
        parsed = parse_url(settings.production_app_url);
        // The return below dereferences the result, so it must hold a value from here on.
        if (!parsed) panic("the hard-coded production URL is a valid URL");
    }
    return AppUrl{parsed->text, parsed->scheme, parsed->host, parsed->port, parsed->origin};
}

}  // namespace halvorns
