// halvorns-driver: the shell's core driven by JSON lines on standard input, every effect
// printed as JSON lines on standard output.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <string>

#include "app/app.h"
#include "app/commands.h"
#include "app/events.h"
#include "app/startup.h"
#include "common/json.h"
#include "common/json_nesting.h"
#include "common/text.h"
#include "driver_host.h"
#include "platform/log.h"
#include "platform/process.h"
#include "shell/panic.h"

// Address-sanitized builds check for leaks in an exit hook that std::_Exit skips.
#if defined(__SANITIZE_ADDRESS__)
#define HALVORNS_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature, GCC through the macro tested first. The
// feature test sits in its own nested #if because a preprocessor without __has_feature could not
// parse the call as part of the #elif.
#define HALVORNS_LEAK_CHECK 1
#endif
#endif
#ifdef HALVORNS_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

using namespace halvorns;

namespace {

// Deeper lines are refused before parsing; parsing and printing stay far from the stack's end.
constexpr std::size_t kMaxDepth = 256;

struct Driver {
    driver::Output& out;
    driver::DriverHost& host;
    App& app;
    bool ended = false;

    // A refused line is echoed back without an id, so the sender can match it only by its text. It
    // goes through utf8_lossy first because raw input need not be valid UTF-8, which JSON text
    // must be.
    void bad(std::string_view line) { out.line({{"bad", utf8_lossy(line)}}); }

    void answer(const Json& id, Json result) {
        Json line = Json::object();
        line["id"] = id;
        line["ok"] = std::move(result);
        out.line(line);
    }

    // All or nothing: one item that is not a string rejects the whole list. An empty array is
    // valid and gives an empty list, which callers must keep apart from nullopt.
    static std::optional<std::vector<std::string>> text_list(const Json& v) {
        if (!v.is_array()) return std::nullopt;
        std::vector<std::string> list;
        for (const Json& item : v) {
            if (!item.is_string()) return std::nullopt;
            list.push_back(item.get<std::string>());
        }
        return list;
    }

    // Builds a Call and lets dispatch answer through the callback. The fields checked here are
    // checked before dispatch, so a request refused for one of them runs no command. handle() must
    // already have made sure that "cmd" and "id" are present.
    void command(const Json& request, std::string_view raw) {
        const Json& name = request["cmd"];
        if (!name.is_string()) return bad(raw);
        Call call;
        call.name = name.get<std::string>();
        // Missing args become an empty object, but args given as null are passed on as null.
        call.args = request.contains("args") ? request["args"] : Json::object();
        if (request.contains("origin")) {
            if (!request["origin"].is_string()) return bad(raw);
            call.origin = request["origin"].get<std::string>();
        } else {
            // Without an origin the call counts as coming from the page the host shows, so an
            // earlier "set-page" or allowed "navigate" changes where later commands appear to come
            // from.
            call.origin = host.current_url();
        }
        if (request.contains("window")) {
            if (!request["window"].is_string()) return bad(raw);
            call.window = request["window"].get<std::string>();
        }
        // The callback keeps its own copy of the id because `request` lives only until handle()
        // returns, and the answer must not depend on it after that.
        Json id = request["id"];
        dispatch(app, std::move(call), [this, id](Result<Json> result) {
            Json line = Json::object();
            line["id"] = id;
            if (result)
                line["ok"] = std::move(result).value();
            else
                line["error"] = result.error();
            out.line(line);
        });
    }

    // A missing field and one of another type look the same to the caller, and both end as a bad
    // line. An empty string is accepted.
    static std::optional<std::string> field_text(const Json& r, const char* key) {
        auto it = r.find(key);
        if (it == r.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }

    // Plays the window system's part: each kind calls the matching event function of the core and
    // prints its verdict under the request's id. A kind that matches no branch falls through to
    // bad() at the end.
    void host_event(const Json& request, std::string_view raw) {
        const Json& kind_v = request["host"];
        if (!kind_v.is_string() || !request.contains("id")) return bad(raw);
        const std::string kind = kind_v.get<std::string>();
        const Json id = request["id"];
        auto decision = [](Decision d) { return d == Decision::allow ? "allow" : "deny"; };

        if (kind == "navigate" || kind == "new-window" || kind == "set-page") {
            auto url = field_text(request, "url");
            if (!url) return bad(raw);
            // "set-page" moves the page without asking the core, whereas "navigate" below moves it
            // only when on_navigate allows it.
            if (kind == "set-page") {
                host.set_current_url(*url);
                return answer(id, nullptr);
            }
            if (kind == "new-window") return answer(id, decision(on_new_window(app, *url)));
            const Decision d = on_navigate(app, *url);
            if (d == Decision::allow) host.set_current_url(*url);
            return answer(id, decision(d));
        }
        if (kind == "page-load") {
            auto state = field_text(request, "state");
            if (!state || (*state != "started" && *state != "finished")) return bad(raw);
            on_page_load(app, *state == "started" ? PageLoad::started : PageLoad::finished,
                         host.current_url());
            return answer(id, nullptr);
        }
        if (kind == "download") {
            auto url = field_text(request, "url");
            auto dest = field_text(request, "dest");
            if (!url || !dest) return bad(raw);
            const Decision d = on_download(app, *url, *dest);
            return answer(id, d == Decision::allow ? "allow" : "refuse");
        }
        if (kind == "download-finished") {
            auto url = field_text(request, "url");
            auto it = request.find("path");
            auto success = request.find("success");
            // "path" must be present even when there is none to report: null says so, while
            // leaving the key out makes the line bad.
            if (!url || it == request.end() || !(it->is_string() || it->is_null()) ||
                success == request.end() || !success->is_boolean())
                return bad(raw);
            std::optional<std::string> path;
            if (it->is_string()) path = it->get<std::string>();
            on_download_finished(app, *url, path, success->get<bool>());
            return answer(id, nullptr);
        }
        if (kind == "deep-link" || kind == "second-launch") {
            // A missing list reaches text_list as null, which is no array, so it is refused like a
            // malformed one.
            auto list = text_list(request.value(kind == "deep-link" ? "urls" : "args", Json()));
            if (!list) return bad(raw);
            if (kind == "deep-link")
                on_deep_link(app, *list);
            else
                on_second_launch(app, *list);
            return answer(id, nullptr);
        }
        if (kind == "menu") {
            auto item = field_text(request, "item");
            if (!item) return bad(raw);
            on_menu(app, *item);
            return answer(id, nullptr);
        }
        if (kind == "focus") {
            on_focus(app);
            return answer(id, nullptr);
        }
        if (kind == "close-requested") {
            const CloseDecision d = on_close_requested(app);
            return answer(id, d == CloseDecision::close ? "close" : "minimize");
        }
        if (kind == "destroyed") {
            // The core hears of the destruction before the answer is printed. Setting `ended` then
            // keeps main from reading another line.
            destroy();
            answer(id, nullptr);
            ended = true;
            return;
        }
        if (kind == "toast-click") {
            auto it = request.find("toast");
            if (it == request.end() || !it->is_number_integer()) return bad(raw);
            host.click_toast(it->get<long long>());
            return answer(id, nullptr);
        }
        if (kind == "scale") {
            auto it = request.find("factor");
            if (it == request.end() || !(it->is_number() || it->is_null())) return bad(raw);
            std::optional<double> factor;
            if (it->is_number()) factor = it->get<double>();
            // The host gets the new factor before the event, so whatever the core asks it
            // meanwhile already reflects the change. A null factor is passed on as an empty
            // optional.
            host.set_scale(factor);
            on_scale_changed(app, factor);
            return answer(id, nullptr);
        }
        bad(raw);
    }

    void destroy() {
        host.mark_destroyed();
        on_destroyed(app);
    }

    // Stores an answer for a dialog or picker ahead of time; null is stored as nullopt. Success
    // prints nothing here, and no id is needed.
    void queue(const Json& request, std::string_view raw) {
        const Json& which = request["queue"];
        auto it = request.find("answer");
        if (!which.is_string() || it == request.end() || !(it->is_string() || it->is_null()))
            return bad(raw);
        std::optional<std::string> answer;
        if (it->is_string()) answer = it->get<std::string>();
        if (which == "dialog")
            host.queue_dialog_answer(answer);
        else if (which == "picker")
            host.queue_picker_answer(answer);
        else
            bad(raw);
    }

    void handle(const std::string& raw) {
        if (!nests_within(raw, kMaxDepth)) return bad(raw);
        auto parsed = parse_json(raw);
        if (!parsed || !parsed->is_object()) return bad(raw);
        const Json& request = *parsed;
        if (request.contains("cmd")) {
            if (!request.contains("id")) return bad(raw);
            return command(request, raw);
        }
        if (request.contains("host")) return host_event(request, raw);
        if (request.contains("queue")) return queue(request, raw);
        bad(raw);
    }
};

void usage_error(const std::string& text) {
    std::fprintf(stderr, "halvorns-driver: %s\n", text.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    install_panic_report();
    platform::ignore_broken_pipes();

    Settings settings = build_settings();
    std::set<std::string> failing;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        // Advances the loop's own index so that the value is not read as an option too: with i at
        // 1, the value is argv[2] and the loop goes on at 3. usage_error ends the process, so
        // nothing is read past the last argument.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(opt + " needs a value");
            return argv[++i];
        };
        // A repeated option replaces the earlier value, except --opener-fails, which adds to the
        // set.
        if (opt == "--app-url")
            settings.app_url = next();
        else if (opt == "--order-key")
            settings.order_public_key = next();
        else if (opt == "--update-key")
            settings.update_public_key = next();
        else if (opt == "--update-feed")
            settings.update_feed_url = next();
        else if (opt == "--opener-fails")
            failing.insert(ascii_lower(next()));
        else
            usage_error("unknown option " + opt);
    }

    platform::shell_log(launch_line(settings.version, settings.app_url, settings.titlebar_inset));

    driver::Output out;
    driver::DriverHost host(out, failing);
    {
        // The inner block ends the App's life before the final flush and leak check, since
        // std::_Exit would not run its destructor. The host is declared outside because the App
        // uses it.
        App app(settings, host);
        host.set_current_url(app.app_url.text);
        start_before_window(app);
        start_after_window(app);
        // Printed only after both start steps, so a sender that waits for it finds the App
        // started.
        out.line({{"ready", true}});

        Driver driver{out, host, app};
        std::string line;
        while (!driver.ended && std::getline(std::cin, line)) {
            // getline removes only the newline, so input with Windows line ends still carries a
            // carriage return. Blank lines are then skipped without an answer.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (trim(line).empty()) continue;
            driver.handle(line);
        }
        // Callbacks given to dispatch point at `driver`, so the workers must be idle before this
        // block ends and destroys it.
        app.workers.wait_idle();
    }
    std::fflush(stdout);
#ifdef HALVORNS_LEAK_CHECK
    // Everything the App owned is gone by now: whatever is still allocated and unreachable leaked.
    __lsan_do_leak_check();
#endif
    // Flushes no stdio buffers and runs no exit hooks, which is why stdout is flushed by hand
    // above.
    std::_Exit(0);
}
