// Navigation on the web view: what WebKit reports is handed to the core's navigation rules and
// their verdict carried out; new windows are refused, page loads reported.
#include <webkit2/webkit2.h>

#include <string>

#include "app/app.h"
#include "app/events.h"
#include "main_window_private.h"

namespace halvorns::desktop {

// What every document may show in its frames, as if each response carried it in a
// Content-Security-Policy header (a page's own policy adds to it, never loosens it).
//
// The shell channel belongs to the app's top-level document. The navigation policy reports a
// frame's navigation like the top level's and never says which frame it is, and the one signal
// that does tell them apart, the response decision, comes only after a navigation was let
// through, which stops every load of the page first (a badge update would abort the page's
// requests). The web process, though, checks each navigation of a frame (an iframe, an object
// or an embed) against its parent document's frame-src and object-src before it asks for the
// navigation policy, and the top level has no parent. So a frame may show web, data:, blob: and
// about: documents only: a halvorns: URL in any frame, however it got there (the frame's own
// script, a form, a refresh, a redirect, a frame or data: document inside it), is refused
// there and never reaches the shell channel. The top level keeps every navigation it has.
// A frame that navigates the top level makes a top-level navigation, which no policy of a parent
// covers: WebKit refuses it to a frame of another site the user has never interacted with, but
// once the user has clicked into such a frame it goes through, and nothing the shell is told
// sets it apart from the top document's own.
const char* const kFramePolicy = "frame-src * data: blob: about:; object-src * data: blob: about:";

namespace {

std::string request_url(WebKitURIRequest* request) {
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

std::string action_url(WebKitNavigationAction* action) {
    return request_url(webkit_navigation_action_get_request(action));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            // Navigations of frames are reported here too and cannot be told apart from the
            // top level's.
            const NavigationCause cause = webkit_navigation_action_get_navigation_type(action) ==
                                                  WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                                              ? NavigationCause::link_click
                                              : NavigationCause::other;
            switch (on_navigation_request(w.app, action_url(action), cause)) {
                case NavigationVerdict::allow:
                    webkit_policy_decision_use(decision);
                    return TRUE;
                case NavigationVerdict::deny:
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                case NavigationVerdict::at_response:
                    return FALSE;
            }
            return FALSE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            on_new_window(w.app, action_url(action));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
                return FALSE;
            const std::string url =
                request_url(webkit_response_policy_decision_get_request(response));
            if (on_top_level_response(w.app, url) == Decision::deny) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    on_new_window(w.app, action_url(action));
    return nullptr;  // never a second window
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    // A new document replaces the old one at commit; a navigation that ends up refused or
    // downloaded never gets there.
    if (event == WEBKIT_LOAD_COMMITTED)
        on_page_load(w.app, PageLoad::started, uri ? uri : "");
    else if (event == WEBKIT_LOAD_FINISHED)
        on_page_load(w.app, PageLoad::finished, uri ? uri : "");
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
    auto& w = *static_cast<Window*>(data);
    // A load the web view stopped itself (a refused or replaced navigation) is no failure.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return FALSE;
    }
    // TRUE keeps the window's page instead of an error page.
    return on_top_level_load_failed(w.app, failing_uri ? failing_uri : "") ? TRUE : FALSE;
}

}  // namespace

void connect_navigation(Window& w) {
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
    g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), &w);
}

}  // namespace halvorns::desktop
