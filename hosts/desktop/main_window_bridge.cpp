// The page bridge on the native side: the initialization scripts, the relay in our own script
// world, and the handler that carries each call to the core and its answer back.
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/commands.h"
#include "bridge_scripts.h"
#include "common/text.h"
#include "gtk_host.h"
#include "main_window_private.h"
#include "shell/core_operations.h"
#include "shell/page_scripts.h"

namespace halvorns::desktop {
namespace {

using ScriptReply = g_handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using UserScript = g_handle<WebKitUserScript, webkit_user_script_unref>;

// The web view's reply and the script context it answers in. Both are WebKit objects, released
// on the main thread once the answer is given there.
struct Pending {
    ScriptReply reply;
    g_object_ptr<JSCContext> context;
    ~Pending() {
        // A call left unanswered (an internal fault) ends on a worker thread, where WebKit's
        // objects must not be touched: they are left to the process.
        if (!is_main_thread()) {
            (void)reply.release();
            (void)context.release();
        }
    }
};
using PendingReply = std::shared_ptr<Pending>;

void send_reply(PendingReply pending, const Result<Json>& result) {
    Json answer = Json::object();
    if (result)
        answer["ok"] = result.value();
    else
        answer["error"] = result.error();
    std::string text = dump_json(answer);
    run_on_main([pending = std::move(pending), text = std::move(text)] {
        g_object_ptr<JSCValue> value(jsc_value_new_string(pending->context.get(), text.c_str()));
        webkit_script_message_reply_return_value(pending->reply.get(), value.get());
        pending->reply.reset();
        pending->context.reset();
    });
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    auto pending = std::make_shared<Pending>();
    pending->reply.reset(webkit_script_message_reply_ref(reply));
    pending->context = g_object_share(jsc_value_get_context(value));
    std::optional<Json> message;
    if (jsc_value_is_string(value)) {
        g_str_ptr text(jsc_value_to_string(value));
        message = parse_json(text ? text.get() : "");
    }
    if (!message || !message->is_object() || !(*message)["cmd"].is_string()) {
        send_reply(pending, error("invalid bridge message"));
        return TRUE;
    }
    Call call;
    call.name = (*message)["cmd"].get<std::string>();
    call.args = message->contains("args") ? (*message)["args"] : Json::object();
    if (call.args.is_null()) call.args = Json::object();
    // The page's URL as the web view knows it, checked again by the command layer.
    const char* uri = w.view ? webkit_web_view_get_uri(w.view) : nullptr;
    call.origin = uri ? uri : "";
#ifdef HALVORNS_TESTBED
    // Test builds only: a worker thread streams `count` messages into a page channel.
    if (call.name == "testbed:stream" && caller_allowed(w.app, "main", call.origin)) {
        const Json count = call.args.value("count", Json(0));
        ChannelPtr channel = w.host.channel_from_arg(call.args.value("onEvent", Json()));
        if (!channel || !count.is_number_integer()) {
            send_reply(pending, error("testbed:stream needs count and onEvent"));
            return TRUE;
        }
        std::thread([channel, n = count.get<long long>()] {
            for (long long i = 0; i < n; ++i) channel->send(Json{{"n", i}});
        }).detach();
        send_reply(pending, Json(count));
        return TRUE;
    }
#endif
    if (starts_with(call.name, kCoreOperationPrefix)) {
        send_reply(pending, core_operation(w, call.name, call.origin));
        return TRUE;
    }
    dispatch(w.app, std::move(call),
             [pending](Result<Json> result) { send_reply(pending, result); });
    return TRUE;
}

void add_script(WebKitUserContentManager* manager, const std::string& source,
                WebKitUserContentInjectedFrames frames, const char* world,
                const char* const* allow) {
    UserScript script(
        world
            ? webkit_user_script_new_for_world(source.c_str(), frames,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               allow, nullptr)
            : webkit_user_script_new(source.c_str(), frames,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

}  // namespace

g_object_ptr<WebKitUserContentManager> bridge_content_manager(Window& w) {
    App& app = w.app;
    g_object_ptr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
    add_script(manager.get(), capability_script(app.settings), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
               nullptr, nullptr);
    add_script(manager.get(), shell_object_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr,
               nullptr);
    add_script(manager.get(), page_api_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr,
               nullptr);
    // Allow-list patterns ignore ports; the relay checks the full origin itself.
    const std::string pattern = app.app_url.scheme + "://" + app.app_url.host + "/*";
    const char* const allow[] = {pattern.c_str(), nullptr};
    add_script(manager.get(), relay_script(app.app_url.origin),
               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, kBridgeWorld, allow);
    w.lasting_signals.connect(
        manager.get(),
        (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
        G_CALLBACK(on_bridge_message), &w);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager.get(), kBridgeHandler, kBridgeWorld);
    return manager;
}

}  // namespace halvorns::desktop
