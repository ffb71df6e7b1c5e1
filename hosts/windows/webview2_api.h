// The part of the WebView2 interface this program uses, declared from the published interface
// definitions (WebView2.idl): the SDK's headers and its loader library are not part of the
// build. Interfaces the program only calls are declared up to the last method it uses; the ones
// it implements are declared whole. Slots of later interface versions that come before a method
// used here are placeholders, so every used method sits at its published position.
#pragma once

#include <windows.h>
// after windows.h
#include <objidl.h>
#include <unknwn.h>

#include <cstdint>

namespace halvorns::windows::webview2 {

// An add_ method writes the token and the matching remove_ method takes it by value. It must stay
// a single 64-bit integer to match the binary interface.
struct EventRegistrationToken {
    std::int64_t value;
};

// These numbers cross the interface boundary, so they must not be renumbered. AUTO follows the
// system's setting; the other two override it for the page.
enum COREWEBVIEW2_PREFERRED_COLOR_SCHEME {
    COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO = 0,
    COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT = 1,
    COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK = 2,
};

// INTERRUPTED covers both failure and cancelling, so only COMPLETED means the whole file arrived.
enum COREWEBVIEW2_DOWNLOAD_STATE {
    COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS = 0,
    COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED = 1,
    COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED = 2,
};

// The SYSTEM kinds are keys pressed while Alt is held, as with WM_SYSKEYDOWN. Ctrl+R arrives as
// kind 0, while Alt with a letter arrives as kind 2, so a test for KEY_DOWN alone does not see Alt
// combinations.
enum COREWEBVIEW2_KEY_EVENT_KIND {
    COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN = 0,
    COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP = 1,
    COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN = 2,
    COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP = 3,
};

// The engine fills this through a pointer, so the order and size of the fields are fixed: six
// 4-byte fields, 24 bytes. They unpack what a key message carries in its lParam.
struct COREWEBVIEW2_PHYSICAL_KEY_STATUS {
    // A first press also counts 1 here, so this field does not tell a held key from a new press.
    UINT32 RepeatCount;
    UINT32 ScanCode;
    BOOL IsExtendedKey;
    BOOL IsMenuKeyDown;
    // True when the key was already down before this event, which is how an automatic repeat
    // differs from a first press.
    BOOL WasKeyDown;
    BOOL IsKeyReleased;
};

// The runtime's own entry point in EmbeddedBrowserWebView.dll, which the SDK's loader calls.
// Its runtime type: the Evergreen runtime installed on the machine, or a fixed-version runtime
// in a folder of its own.
enum class RuntimeType : int { installed = 0, fixed_version = 1 };

// Interfaces and handlers refer to each other by pointer, so the names have to exist before the
// full definitions further down.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// ---- objects the program calls -------------------------------------------------------------

struct ICoreWebView2Settings : IUnknown {
    // A call goes through the virtual table by position, not by name. IUnknown takes slots 0 to 2,
    // so this getter is slot 3 and its setter slot 4. Removing or reordering a line, even an
    // unused one, would send later calls to the wrong method without a compile error. The same
    // holds for the other interfaces here.
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) = 0;
    // Must be on for the page bridge: with web messages off, postMessage from the page and
    // messages posted to it do not get through.
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) = 0;
    // Covers the engine's own alert, confirm, prompt and beforeunload dialogs.
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) = 0;
    // Governs the shortcuts and menu entries a person would use; it does not stop the program from
    // opening the tools itself.
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) = 0;
    // Concerns objects given to scripts through AddHostObjectToScript, which is separate from web
    // messages.
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) = 0;
    // Stops zooming by keyboard and mouse wheel; put_ZoomFactor on the controller still works.
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL*) = 0;
    // With this off, a failed navigation shows an empty page instead of the engine's explanation.
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    // The engine allocates the string and the caller frees it with CoTaskMemFree. The same
    // ownership holds for the other LPWSTR* results of objects the program calls.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) = 0;
    // A redirect raises the starting event again with this set and the same navigation id, so one
    // navigation can be judged more than once.
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) = 0;
    // Declared as plain IUnknown because only the slot is needed; all interface pointers have the
    // same size.
    virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL*) = 0;
    // The event offers no deferral, so cancelling must happen before the handler's Invoke returns.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL) = 0;
    // The same id comes back in the content-loading and completed events, which lets a late event
    // be matched to its navigation.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64*) = 0;
};

struct ICoreWebView2ContentLoadingEventArgs : IUnknown {
    // True when the document being loaded is the engine's error page rather than the requested
    // content.
    virtual HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64*) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    // Also false for a navigation that was cancelled, not only for a network failure.
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL*) = 0;
    // An int has the size of the published error enumeration, so the enumeration need not be
    // declared.
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64*) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // The address of the document that posted the message, which lets the receiver judge the
    // sender before using the content.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
    // Fails when the page posted something other than a string, so the result must be checked
    // before the text is read.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    // Supplies a web view to host the new content; this has to be settled before the request is
    // completed.
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2**) = 0;
    // Setting this without supplying a new window keeps the engine from opening a popup of its
    // own.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL*) = 0;
};

struct ICoreWebView2DownloadOperation;
// Named ahead because the operation's add_StateChanged takes this handler, while the handler's
// Invoke takes the operation.
struct ICoreWebView2StateChangedEventHandler;

struct ICoreWebView2DownloadOperation : IUnknown {
    // Handlers of events that are not typed here are passed as IUnknown*. Each add and remove pair
    // still fills two slots, which puts add_StateChanged at slot 7.
    virtual HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(IUnknown*,
                                                               EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_EstimatedEndTimeChanged(IUnknown*,
                                                                  EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_EstimatedEndTimeChanged(EventRegistrationToken) = 0;
    // The only typed event of a download. Its handler receives no new state in its arguments and
    // has to ask get_State.
    virtual HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler*,
                                                       EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR*) = 0;
    // The path the file is really written to, after any change made in the starting event.
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE*) = 0;
};

struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
    // The operation goes on after the starting event is over; keep a reference and subscribe to it
    // to learn how the download ends.
    virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL*) = 0;
    // Refuses the download; changing the path or hiding the dialog is done by the setters below
    // instead.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL) = 0;
    // Holds the engine's own choice until put_ResultFilePath replaces it.
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR*) = 0;
    // Expects a full path including the file name, not just a folder.
    virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL*) = 0;
    // Hides the engine's download dialog; it neither stops nor approves the download.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL) = 0;
};

struct ICoreWebView2AcceleratorKeyPressedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND*) = 0;
    // A virtual-key code as in WM_KEYDOWN, without modifiers: Ctrl+R reports 'R', and the state of
    // Ctrl must be read separately.
    virtual HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL*) = 0;
    // Setting this keeps the key from the engine's own shortcut handling, so it has to be decided
    // before Invoke returns.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL) = 0;
};

struct ICoreWebView2Profile : IUnknown {
    // The methods up to the color scheme are here to hold their positions: the scheme's getter is
    // slot 8 and its setter slot 9.
    virtual HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProfilePath(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadFolderPath(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadFolderPath(LPCWSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    get_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME*) = 0;
    // Belongs to the profile, so it affects every web view that shares the profile, not just one.
    virtual HRESULT STDMETHODCALLTYPE
        put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME) = 0;
};

// ---- handlers the program implements (declared whole) --------------------------------------

#define HALVORNS_WEBVIEW2_HANDLER(NAME, ...)                       \
    struct NAME : IUnknown {                                       \
        virtual HRESULT STDMETHODCALLTYPE Invoke(__VA_ARGS__) = 0; \
    }

// Each handler has one Invoke, at slot 3 behind QueryInterface, AddRef and Release. A virtual
// destructor must not be added to these types, since it would take table slots the engine does not
// expect. The HRESULT comes first: when it reports failure, the environment pointer must not be
// used.
HALVORNS_WEBVIEW2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                          ICoreWebView2Environment*);
// Same contract as above: check the HRESULT before touching the controller, and add a reference to
// keep it beyond the call.
HALVORNS_WEBVIEW2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                          ICoreWebView2Controller*);
// Serves both top-level and frame navigations, whose arguments look alike. Only the event a
// handler was registered for tells the two apart, so each needs its own handler object.
HALVORNS_WEBVIEW2_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                          ICoreWebView2NavigationStartingEventArgs*);
HALVORNS_WEBVIEW2_HANDLER(ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                          ICoreWebView2ContentLoadingEventArgs*);
HALVORNS_WEBVIEW2_HANDLER(ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                          ICoreWebView2NavigationCompletedEventArgs*);
HALVORNS_WEBVIEW2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                          ICoreWebView2WebMessageReceivedEventArgs*);
HALVORNS_WEBVIEW2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                          ICoreWebView2NewWindowRequestedEventArgs*);
HALVORNS_WEBVIEW2_HANDLER(ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                          ICoreWebView2DownloadStartingEventArgs*);
// The sender is the download operation rather than the web view, and the second argument carries
// nothing useful.
HALVORNS_WEBVIEW2_HANDLER(ICoreWebView2StateChangedEventHandler, ICoreWebView2DownloadOperation*,
                          IUnknown*);
// The string is the script's result as JSON text, so a script returning undefined yields the word
// null. It is valid only during the call; copy it to keep it.
HALVORNS_WEBVIEW2_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR);
// The string is the script's id, the value RemoveScriptToExecuteOnDocumentCreated takes.
HALVORNS_WEBVIEW2_HANDLER(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                          LPCWSTR);
// Keys are reported by the controller, which owns the focus and the window, not by the web view
// object.
HALVORNS_WEBVIEW2_HANDLER(ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                          ICoreWebView2AcceleratorKeyPressedEventArgs*);
#undef HALVORNS_WEBVIEW2_HANDLER

struct ICoreWebView2EnvironmentOptions : IUnknown {
    // Here the direction is reversed: the engine calls these methods on an object the program
    // supplies. A string returned from a getter must therefore come from CoTaskMemAlloc, because
    // the engine frees it.
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) = 0;
    // The engine compares this with its own version and refuses to start when it is older.
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) = 0;
};

// ---- the environment, the controller and the web view ------------------------------------

struct ICoreWebView2Environment : IUnknown {
    // Returns before the controller exists; the HRESULT returned here only says whether the
    // request was accepted, and the handler reports the outcome.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) = 0;
    // Keeps get_BrowserVersionString at slot 5.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                                IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) = 0;
};

struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) = 0;
    // The rectangle is passed by value, in the parent's client coordinates. With the default
    // bounds mode these are physical pixels, the unit WebView::set_bounds uses.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) = 0;
    // Changes both in one step, which avoids an intermediate layout at the wrong size or zoom.
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) = 0;
    // An int carries the published reason enumeration; 0 means the program moved the focus.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*,
                                                             EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) = 0;
    // The engine does not notice by itself that the parent moved, so popups such as drop-down
    // lists may otherwise open at the old place.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Ends the web view; later calls on it fail, so event handlers and pointers should be let go
    // around the same time.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // At slot 25, the last one declared. It leads from the controller, which handles place and
    // focus, to the web view, which handles content.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2**) = 0;
};

struct ICoreWebView2 : IUnknown {
    // This interface has 58 methods, at slots 3 to 60. The later versions below inherit them, so
    // their own methods begin at slot 61.
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) = 0;
    // Only starts the navigation; its outcome comes through the navigation events.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*,
                                                         EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) = 0;
    // Raised for failed navigations as well, so the handler has to look at the success flag.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) = 0;
    // Frames of the top-level document report their navigations here, with the same arguments.
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown*,
                                                                   EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown*,
                                                              EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown*,
                                                              EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) = 0;
    // Registration applies to documents created afterwards, not to the current one, so scripts
    // must be added before the first Navigate. Frames get them too, which is why scripts meant for
    // the top level test for it themselves.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) = 0;
    // Runs once in the current top-level document and, unlike a registered script, is gone after
    // the next navigation.
    virtual HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*) = 0;
    // Only its position matters; the image format and the completion handler are passed as int and
    // IUnknown*.
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, IUnknown*) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    // The page receives the parsed value as event.data. The bridge's listener accepts only
    // objects, so answers have to go this way.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) = 0;
    // Delivers a plain string, which the bridge's listener would ignore because it is not an
    // object.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) = 0;
    // Messages of the top-level document only; a frame's go to that frame's own object.
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Without a handler that marks the request handled, window.open and similar links get a window
    // made by the engine.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown*,
                                                               EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE
    add_ContainsFullScreenElementChanged(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE
        remove_ContainsFullScreenElementChanged(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(IUnknown*,
                                                               EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) = 0;
    // The int carries the published resource-context enumeration.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, int) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, int) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown*,
                                                               EventRegistrationToken*) = 0;
    // Slot 60, the end of the first version. A method added or lost above would shift the tables
    // of both derived interfaces too.
    virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) = 0;
};

// Versions 2 and 3 add 12 methods before version 4's.
struct ICoreWebView2_4 : ICoreWebView2 {
    // Twelve fillers for slots 61 to 72. They have no real signature and must not be called.
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_3_0() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_3_1() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_3_2() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_3_3() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_3_4() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_3_5() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_3_6() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_3_7() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_3_8() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_3_9() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_3_10() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_3_11() = 0;
    // Slot 73, directly after the fillers.
    virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken) = 0;
    // Slot 75, counting the add and remove pair for frames before it.
    virtual HRESULT STDMETHODCALLTYPE
    add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken) = 0;
};

// Versions 2 to 12 add 44 methods before version 13's.
struct ICoreWebView2_13 : ICoreWebView2 {
    // This type derives from the first version, not from ICoreWebView2_4, so version 4's methods
    // are among the fillers. The 44 of them take slots 61 to 104 and must not be called.
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_0() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_1() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_2() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_3() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_4() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_5() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_6() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_7() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_8() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_9() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_10() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_11() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_12() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_13() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_14() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_15() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_16() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_17() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_18() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_19() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_20() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_21() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_22() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_23() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_24() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_25() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_26() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_27() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_28() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_29() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_30() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_31() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_32() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_33() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_34() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_35() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_36() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_37() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_38() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_39() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_40() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_41() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_42() = 0;
    virtual HRESULT STDMETHODCALLTYPE reserved_2_to_12_43() = 0;
    // Slot 105. The profile is where the page's color scheme is set.
    virtual HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile**) = 0;
};

// ---- interface identifiers -----------------------------------------------------------------

inline constexpr IID IID_ICoreWebView2Environment{
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
// Lets the program's options object answer the engine's QueryInterface. Interfaces that arrive
// through out parameters, such as the settings and the profile, need no identifier here.
inline constexpr IID IID_ICoreWebView2EnvironmentOptions{
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
// The identifiers of the handlers are for the program's own objects: each must recognize its
// identifier in QueryInterface, along with IUnknown.
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler{
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler{
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr IID IID_ICoreWebView2NavigationStartingEventHandler{
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr IID IID_ICoreWebView2ContentLoadingEventHandler{
    0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}};
inline constexpr IID IID_ICoreWebView2NavigationCompletedEventHandler{
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventHandler{
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventHandler{
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr IID IID_ICoreWebView2DownloadStartingEventHandler{
    0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};
inline constexpr IID IID_ICoreWebView2StateChangedEventHandler{
    0x81336594, 0x7ede, 0x4ba9, {0xbf, 0x71, 0xac, 0xf0, 0xa9, 0x5b, 0x58, 0xdd}};
inline constexpr IID IID_ICoreWebView2ExecuteScriptCompletedHandler{
    0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
inline constexpr IID IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler{
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr IID IID_ICoreWebView2AcceleratorKeyPressedEventHandler{
    0xb29c7e28, 0xfa79, 0x41a8, {0x8e, 0x44, 0x65, 0x81, 0x1c, 0x76, 0xdc, 0xb2}};
// A later version is reached by QueryInterface on the web view, never by a cast. An older runtime
// answers E_NOINTERFACE, and then downloads cannot be observed through this interface.
inline constexpr IID IID_ICoreWebView2_4{
    0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
// Asked for separately from version 4, since a runtime may offer that one but not this; without it
// there is no profile to set a color scheme on.
inline constexpr IID IID_ICoreWebView2_13{
    0xf75f09a8, 0x667e, 0x4983, {0x88, 0xd6, 0xc8, 0x77, 0x3f, 0x31, 0x5e, 0x84}};

// CreateWebViewEnvironmentWithOptionsInternal(useCustomLoader?, runtime type, user data folder,
// options, completion handler), exported by the runtime's EmbeddedBrowserWebView.dll.
using CreateEnvironmentInternal =
    HRESULT(STDMETHODCALLTYPE*)(bool, RuntimeType, LPCWSTR, IUnknown*,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

}  // namespace halvorns::windows::webview2
