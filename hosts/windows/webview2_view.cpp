// The web view on WebView2, started from the runtime webview2_runtime.h finds: the environment
// is created by the runtime's own entry point, CreateWebViewEnvironmentWithOptionsInternal,
// which is what the SDK's loader calls. Everything here runs on the window's thread, where
// WebView2 delivers its events.
#include "webview2_view.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "com.h"
#include "reload_keys.h"
#include "webview2_api.h"
#include "wide.h"

namespace halvorns::windows {
namespace {

using namespace webview2;

// Our own web view over one controller and its ICoreWebView2.
class WebView2View final : public WebView {
  public:
    // Only stores what it is given. connect() adds the event handlers, so until that has run the
    // view reports nothing to `events`.
    WebView2View(WebViewEvents& events, Com<ICoreWebView2Controller> controller,
                 Com<ICoreWebView2> view, std::string version)
        : events_(events),
          controller_(std::move(controller)),
          view_(std::move(view)),
          version_(std::move(version)) {}

    ~WebView2View() override {
        // Each handler goes before the view does, so none is called into a destroyed one.
        for (auto& remove : subscriptions_) remove();
        // Close() ends the browser side of the view at once. Dropping our reference alone would
        // leave that to whoever else still holds the controller.
        if (controller_) controller_->Close();
    }

    void connect();

    // Nothing is reported when the engine refuses the URL: the result is dropped, as it is for the
    // scripts and messages below.
    void navigate(const std::string& url) override { view_->Navigate(widen_shown(url).c_str()); }
    std::string source() override {
        LPWSTR uri = nullptr;
        if (FAILED(view_->get_Source(&uri))) return {};
        return take_string(uri);
    }
    // Runs in documents created from now on, before their own scripts, and not in the one already
    // loaded. No completion handler is given, so the script's id is not kept and the script cannot
    // be taken out again.
    void add_document_script(const std::string& script) override {
        view_->AddScriptToExecuteOnDocumentCreated(widen_shown(script).c_str(), nullptr);
    }
    // Returns before the script has run; its value and any exception it throws are dropped.
    void evaluate(const std::string& script) override {
        view_->ExecuteScript(widen_shown(script).c_str(), nullptr);
    }
    // `json` must be complete JSON text, as the engine parses it before the page sees it. Unlike
    // evaluate(), this runs no script: the page receives the parsed value in its message event.
    void post_json(const std::string& json) override {
        view_->PostWebMessageAsJson(widen_shown(json).c_str());
    }
    // In physical pixels of the parent window's client area, not of the screen.
    void set_bounds(const RECT& bounds) override { controller_->put_Bounds(bounds); }
    // The profile is reached through ICoreWebView2_13; on a view without it the call does nothing.
    // The scheme belongs to the profile, so it applies to every web view sharing that profile. Any
    // theme other than dark or light becomes AUTO, which lets the page follow the system.
    void set_color_scheme(Theme theme) override {
        const auto v13 = view_.as<ICoreWebView2_13>(IID_ICoreWebView2_13);
        if (!v13) return;
        Com<ICoreWebView2Profile> profile;
        if (FAILED(v13->get_Profile(profile.out())) || !profile) return;
        profile->put_PreferredColorScheme(
            theme == Theme::dark    ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
            : theme == Theme::light ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT
                                    : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO);
    }
    void focus() override { controller_->MoveFocus(0 /* programmatic */); }
    std::string engine_version() override { return version_; }

  private:
    void on_download(ICoreWebView2DownloadStartingEventArgs* args);

    // Adds `handler` to `source`'s event through `add` and keeps its token, for `remove` to take
    // it off again when the view closes.
    template <class Source, class Handler>
    void subscribe(const Com<Source>& source,
                   HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*),
                   HRESULT (STDMETHODCALLTYPE Source::*remove)(EventRegistrationToken),
                   const Com<Handler>& handler) {
        EventRegistrationToken token{};
        // An event that cannot be added is skipped and leaves no entry, so the destructor takes
        // off only handlers that were really added.
        if (FAILED(((*source.get()).*add)(handler.get(), &token))) return;
        // The closure holds its own reference to the source. That keeps an interface such as the
        // ICoreWebView2_4 queried in connect() alive until its handler is removed, long after the
        // local that held it is gone.
        subscriptions_.push_back([source, remove, token] { ((*source.get()).*remove)(token); });
    }

    // Not owned: it must outlive the view, and also any download still running, whose handler
    // refers to it directly.
    WebViewEvents& events_;
    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> view_;
    std::string version_;
    // One closure for each handler added, run in the order they were added when the view is
    // destroyed.
    std::vector<std::function<void()>> subscriptions_;
};

// Applies the settings, then subscribes to the events and passes each on to the matching callback
// in `events_`. Call it once: a second call would add every handler again, and each event would be
// reported twice.
void WebView2View::connect() {
    Com<ICoreWebView2Settings> settings;
    // Without a settings object the view still goes on, with the engine's defaults. Web messages
    // are switched on because the page's bridge depends on them; host objects stay off, so the
    // page can reach native code through messages only.
    if (SUCCEEDED(view_->get_Settings(settings.out())) && settings) {
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDevToolsEnabled(FALSE);
    }
    // Most handlers capture this reference instead of the view. The callbacks are looked up when
    // an event arrives, so one that is set after connect() is still used, and one that is unset is
    // passed over.
    WebViewEvents& events = events_;
    subscribe(view_, &ICoreWebView2::add_WebMessageReceived,
              &ICoreWebView2::remove_WebMessageReceived,
              make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                           ICoreWebView2WebMessageReceivedEventArgs*>(
                  IID_ICoreWebView2WebMessageReceivedEventHandler,
                  [&events](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                      LPWSTR source = nullptr;
                      LPWSTR text = nullptr;
                      args->get_Source(&source);
                      // The URI of the document that sent the message goes along with the text, so
                      // the receiver can tell which page is speaking.
                      const std::string from = take_string(source);
                      // Only strings are bridge messages; any other value is dropped.
                      if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;
                      if (events.message) events.message(from, take_string(text));
                      return S_OK;
                  }));
    // Builds the handler for both navigation events, which share one argument type. `frame` is
    // fixed when the handler is made and picks the callback: false asks events.navigation, true
    // asks events.frame_navigation.
    auto navigation = [&events](bool frame) {
        return make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                            ICoreWebView2NavigationStartingEventArgs*>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [&events, frame](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                LPWSTR uri = nullptr;
                BOOL user = FALSE;
                args->get_Uri(&uri);
                args->get_IsUserInitiated(&user);
                const std::string url = take_string(uri);
                const auto& decide = frame ? events.frame_navigation : events.navigation;
                // Only a callback that answers false cancels. With no callback set the navigation
                // goes ahead, the opposite of on_download(), where a missing callback cancels.
                if (decide && !decide(url, user != FALSE)) args->put_Cancel(TRUE);
                return S_OK;
            });
    };
    subscribe(view_, &ICoreWebView2::add_NavigationStarting,
              &ICoreWebView2::remove_NavigationStarting, navigation(false));
    subscribe(view_, &ICoreWebView2::add_FrameNavigationStarting,
              &ICoreWebView2::remove_FrameNavigationStarting, navigation(true));
    subscribe(view_, &ICoreWebView2::add_NewWindowRequested,
              &ICoreWebView2::remove_NewWindowRequested,
              make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                           ICoreWebView2NewWindowRequestedEventArgs*>(
                  IID_ICoreWebView2NewWindowRequestedEventHandler,
                  [&events](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                      LPWSTR uri = nullptr;
                      args->get_Uri(&uri);
                      // Handled without a new web view: no window opens.
                      args->put_Handled(TRUE);
                      // The request is already marked handled, so with no callback set it simply
                      // comes to nothing.
                      if (events.new_window) events.new_window(take_string(uri));
                      return S_OK;
                  }));
    subscribe(view_, &ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
              make_handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                           ICoreWebView2ContentLoadingEventArgs*>(
                  IID_ICoreWebView2ContentLoadingEventHandler,
                  [&events](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                      // Reported when content begins to load rather than when navigation starts,
                      // so a navigation cancelled above never counts as a started page.
                      if (events.load) events.load(PageLoad::started);
                      return S_OK;
                  }));
    subscribe(view_, &ICoreWebView2::add_NavigationCompleted,
              &ICoreWebView2::remove_NavigationCompleted,
              make_handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                           ICoreWebView2NavigationCompletedEventArgs*>(
                  IID_ICoreWebView2NavigationCompletedEventHandler,
                  [&events](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                      // The arguments are not looked at: a navigation that failed is reported as
                      // finished just like one that succeeded.
                      if (events.load) events.load(PageLoad::finished);
                      return S_OK;
                  }));
    // The one subscription that needs a newer interface than the basic view. Where the query
    // fails, the rest still works and downloads are left to the engine.
    if (const auto v4 = view_.as<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        subscribe(v4, &ICoreWebView2_4::add_DownloadStarting,
                  &ICoreWebView2_4::remove_DownloadStarting,
                  make_handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                               ICoreWebView2DownloadStartingEventArgs*>(
                      IID_ICoreWebView2DownloadStartingEventHandler,
                      [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                          on_download(args);
                          return S_OK;
                      }));
    }
    subscribe(
        controller_, &ICoreWebView2Controller::add_AcceleratorKeyPressed,
        &ICoreWebView2Controller::remove_AcceleratorKeyPressed,
        make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                     ICoreWebView2AcceleratorKeyPressedEventArgs*>(
            IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
            [&events](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                COREWEBVIEW2_KEY_EVENT_KIND kind{};
                UINT key = 0;
                COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
                args->get_KeyEventKind(&kind);
                args->get_VirtualKey(&key);
                args->get_PhysicalKeyStatus(&status);
                // With Alt down the kind is a system key: never a reload key.
                if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) return S_OK;
                // WasKeyDown tells a held key's repeats from its first press. A true answer marks
                // the key handled, which keeps the engine from acting on it as well.
                if (on_page_key_down(key, status.WasKeyDown != FALSE, events.reload_shortcut))
                    args->put_Handled(TRUE);
                return S_OK;
            }));
}

// Decides one download while the engine waits in its starting event. The callback gets the URL and
// the path the engine would use, and answers with a destination or nothing. A download with no
// callback, no answer or no operation object to follow is cancelled; otherwise the new path is set
// and the operation is watched until it ends.
void WebView2View::on_download(ICoreWebView2DownloadStartingEventArgs* args) {
    Com<ICoreWebView2DownloadOperation> operation;
    args->get_DownloadOperation(operation.out());
    LPWSTR uri = nullptr;
    LPWSTR suggested = nullptr;
    if (operation) operation->get_Uri(&uri);
    args->get_ResultFilePath(&suggested);
    const std::string url = take_string(uri);
    const std::string engine_path = take_string(suggested);
    std::optional<std::string> destination;
    if (events_.download) destination = events_.download(url, engine_path);
    // The destination is a path and must be the one decided: one that does not convert cancels.
    const auto wide_destination =
        destination ? platform::win::widen(*destination) : std::optional<std::wstring>();
    // A cancelled download gets no StateChanged handler, so download_finished is not called for
    // it.
    if (!wide_destination || !operation) {
        args->put_Cancel(TRUE);
        return;
    }
    args->put_ResultFilePath(wide_destination->c_str());
    // Our own rules decided; the engine's download bubble is not shown.
    args->put_Handled(TRUE);
    WebViewEvents& events = events_;
    // Shared because the handler must exist before add_StateChanged can write the token. The
    // handler keeps the pointer and reads the value later, once it has been filled in; a copy
    // taken here would still be empty.
    auto token = std::make_shared<EventRegistrationToken>();
    operation->add_StateChanged(
        make_handler<ICoreWebView2StateChangedEventHandler, ICoreWebView2DownloadOperation*,
                     IUnknown*>(
            IID_ICoreWebView2StateChangedEventHandler,
            [&events, url, token](ICoreWebView2DownloadOperation* op, IUnknown*) {
                // Starts as in progress, so a failed get_State counts as still running and the
                // handler stays for the next change.
                COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                op->get_State(&state);
                if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
                LPWSTR path = nullptr;
                op->get_ResultFilePath(&path);
                const std::string saved = take_string(path);
                // An interrupted download, whatever the cause, ends here as not successful,
                // perhaps with a path all the same.
                const bool success = state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
                // Taken off at the first final state, so the end of a download is reported once.
                op->remove_StateChanged(*token);
                if (events.download_finished)
                    events.download_finished(
                        url, saved.empty() ? std::nullopt : std::optional<std::string>(saved),
                        success);
                return S_OK;
            })
            .get(),
        token.get());
}

// Carries a creation through the environment and the controller; owns itself until done.
struct Creation {
    // The window that will hold the web view; it must still exist when the environment is up,
    // since the controller is created on it only then.
    HWND parent;
    WebViewEvents& events;
    // Receives either the finished view or the error that stopped the creation.
    std::function<void(Result<std::unique_ptr<WebView>>)> ready;
    // The library whose code the web view's objects run. It is not unloaded when the creation
    // ends, because those objects live on.
    HMODULE runtime = nullptr;
    std::string version;  // the runtime's, once its environment is up

    void fail(const std::string& why) { ready(error(why)); }
};

// Windows' message lookup takes a DWORD; the cast keeps the same 32 bits, so 0x80070005 is looked
// up as 0x80070005 and not as a negative number.
std::string hresult_text(HRESULT hr) {
    return error_text(static_cast<DWORD>(hr));
}

}  // namespace

// The returned factory works in three steps: load the runtime's library and find its entry point,
// create the environment, then create the controller on the parent window. The last two finish in
// handlers, so `ready` usually runs after the factory has returned, and the thread must pump
// messages for it to run at all. A failure at any step goes to `ready` as an error.
WebViewFactory webview2_factory(WebView2Runtime found, std::wstring user_data_folder) {
    return [found, user_data_folder](HWND parent, WebViewEvents& events,
                                     std::function<void(Result<std::unique_ptr<WebView>>)> ready) {
        // With this flag the library's own dependencies are looked for in its folder first instead
        // of the program's. It needs an absolute path.
        HMODULE runtime =
            ::LoadLibraryExW(found.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!runtime) {
            // Read straight away, before another system call can replace the thread's last error.
            Error why = platform::win::last_error();
            why.text = "the WebView2 runtime could not be loaded: " + why.text;
            ready(std::move(why));
            return;
        }
        // Through void* first: the entry point's real type is not FARPROC's.
        auto create = reinterpret_cast<CreateEnvironmentInternal>(reinterpret_cast<void*>(
            ::GetProcAddress(runtime, "CreateWebViewEnvironmentWithOptionsInternal")));
        if (!create) {
            ready(error("the WebView2 runtime has no entry point to start it"));
            return;
        }
        // `ready` is moved in here, so from now on failures must be reported through the creation.
        // Both handlers share it, which keeps it alive until the engine lets go of them.
        auto creation =
            std::make_shared<Creation>(Creation{parent, events, std::move(ready), runtime, {}});
        // Made before the environment's handler, which captures it and hands it on, although it is
        // called second.
        auto on_controller = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                          HRESULT, ICoreWebView2Controller*>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [creation](HRESULT hr, ICoreWebView2Controller* controller) {
                if (FAILED(hr) || !controller) {
                    creation->fail("the web view could not be created: " + hresult_text(hr));
                    return S_OK;
                }
                // The engine only lends the pointer for the length of this call. The added
                // reference is ours, and adopt() takes it over without adding another.
                controller->AddRef();
                auto owned = Com<ICoreWebView2Controller>::adopt(controller);
                Com<ICoreWebView2> view;
                owned->get_CoreWebView2(view.out());
                if (!view) {
                    creation->fail("the web view could not be created");
                    return S_OK;
                }
                auto web_view = std::make_unique<WebView2View>(creation->events, owned, view,
                                                               creation->version);
                // Connected before anyone receives the view, so the first navigation already meets
                // the handlers.
                web_view->connect();
                creation->ready(std::unique_ptr<WebView>(std::move(web_view)));
                return S_OK;
            });
        auto on_environment =
            make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                         ICoreWebView2Environment*>(
                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                [creation, on_controller](HRESULT hr, ICoreWebView2Environment* environment) {
                    if (FAILED(hr) || !environment) {
                        creation->fail("the WebView2 environment could not be created: " +
                                       hresult_text(hr));
                        return S_OK;
                    }
                    LPWSTR version = nullptr;
                    // Must come before the controller is asked for, since its handler passes the
                    // version to the view. If it cannot be read, the version stays empty and the
                    // creation goes on.
                    if (SUCCEEDED(environment->get_BrowserVersionString(&version)))
                        creation->version = take_string(version);
                    const HRESULT started = environment->CreateCoreWebView2Controller(
                        creation->parent, on_controller.get());
                    // A refusal here means the controller's handler will not be called, so this is
                    // the place to report it.
                    if (FAILED(started))
                        creation->fail("the web view could not be created: " +
                                       hresult_text(started));
                    return S_OK;
                });
        // The runtime is told which kind it is, matching how it was found: a fixed-version folder
        // or the installed Evergreen one.
        const HRESULT hr =
            create(true, found.fixed ? RuntimeType::fixed_version : RuntimeType::installed,
                   user_data_folder.c_str(), nullptr, on_environment.get());
        if (FAILED(hr))
            creation->fail("the WebView2 environment could not be created: " + hresult_text(hr));
    };
}

}  // namespace halvorns::windows
