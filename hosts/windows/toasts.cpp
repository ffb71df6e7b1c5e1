// Toasts through the Windows Runtime, reached by its activation factories by name. The click
// arrives on a thread of the notification system; the notification objects of recent toasts are
// kept alive so their click can still arrive.
#include "toasts.h"

#include <roapi.h>

#include <deque>
#include <mutex>

#include "com.h"
#include "toast_api.h"
#include "wide.h"

namespace halvorns::windows {
namespace {

using namespace toast_api;

// Once 17 toasts have been shown, the oldest is let go.
constexpr std::size_t kKeptToasts = 16;

// An owned HSTRING.
class HString {
  public:
    // A failed creation leaves the handle null, which the Windows Runtime reads as an empty
    // string, so get() can be passed on either way.
    explicit HString(const std::wstring& text) {
        if (FAILED(::WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &s_)))
            s_ = nullptr;
    }
    ~HString() {
        if (s_) ::WindowsDeleteString(s_);
    }
    // A copy would delete the same string twice.
    HString(const HString&) = delete;
    HString& operator=(const HString&) = delete;
    HSTRING get() const { return s_; }

  private:
    HSTRING s_ = nullptr;
};

// Makes text fit for an XML element. It goes through the input once and never looks at its own
// output, so the ampersands it writes are not escaped again: A & <b> becomes A &amp; &lt;b&gt;.
std::wstring escape_xml(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
            case L'&':
                out += L"&amp;";
                break;
            case L'<':
                out += L"&lt;";
                break;
            case L'>':
                out += L"&gt;";
                break;
            case L'"':
                out += L"&quot;";
                break;
            case L'\'':
                out += L"&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Puts what was being attempted before the system's own text for the code.
Error failure(const char* what, HRESULT hr) {
    Error why = platform::win::system_error(static_cast<DWORD>(hr));
    why.text = std::string(what) + ": " + why.text;
    return why;
}

// The calling thread joins the multi-threaded apartment unless it is in one already.
class ApartmentScope {
  public:
    ApartmentScope() : hr_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ApartmentScope() {
        // S_FALSE, for a thread already initialized this way, counts as success and needs its own
        // CoUninitialize. A thread in a single-threaded apartment gets a failure code, and its
        // apartment is left alone.
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }

  private:
    HRESULT hr_;
};

// Builds each toast from nothing: manager, notifier, XML document, notification, click handler.
// The first step that fails ends the attempt with an error naming it, and nothing is kept.
class SystemToasts final : public ToastSink {
  public:
    explicit SystemToasts(std::wstring app_id) : app_id_(std::move(app_id)) {}

    Result<Unit> show(const Toast& toast, std::function<void()> on_click) override {
        // Declared first so that it is destroyed last, after the local interface pointers below
        // have been released.
        ApartmentScope apartment;
        Com<IToastNotificationManagerStatics> manager;
        HRESULT hr =
            ::RoGetActivationFactory(HString(kToastNotificationManager).get(),
                                     IID_IToastNotificationManagerStatics, manager.out_void());
        // A success code without an object is treated as a failure too, here and in the steps
        // below.
        if (FAILED(hr) || !manager) return failure("the notification system is not available", hr);
        Com<IToastNotifier> notifier;
        hr = manager->CreateToastNotifierWithId(HString(app_id_).get(), notifier.out());
        if (FAILED(hr) || !notifier) return failure("no notifier for the program", hr);

        Com<IInspectable> document;
        hr = ::RoActivateInstance(HString(kXmlDocument).get(), document.out());
        if (FAILED(hr) || !document) return failure("the toast could not be made", hr);
        // One document object seen through two interfaces: IXmlDocumentIO parses the text into it,
        // and IXmlDocument is what the notification factory takes.
        const auto io = document.as<IXmlDocumentIO>(IID_IXmlDocumentIO);
        const auto xml = document.as<IXmlDocument>(IID_IXmlDocument);
        if (!io || !xml) return failure("the toast could not be made", E_NOINTERFACE);
        hr = io->LoadXml(HString(toast_xml(toast.title, toast.body)).get());
        if (FAILED(hr)) return failure("the toast could not be made", hr);

        Com<IToastNotificationFactory> factory;
        hr = ::RoGetActivationFactory(HString(kToastNotification).get(),
                                      IID_IToastNotificationFactory, factory.out_void());
        if (FAILED(hr) || !factory) return failure("the toast could not be made", hr);
        Com<IToastNotification> notification;
        hr = factory->CreateToastNotification(xml.get(), notification.out());
        if (FAILED(hr) || !notification) return failure("the toast could not be made", hr);
        // The click arrives on a thread of the notification system.
        auto handler = make_handler<IToastActivatedHandler, IToastNotification*, IInspectable*>(
            IID_IToastActivatedHandler,
            [on_click = std::move(on_click)](IToastNotification*, IInspectable*) {
                if (on_click) on_click();
                return S_OK;
            },
            &IID_IAgileObject);
        EventRegistrationToken token{};
        // Added before Show, so that even an immediate click finds its handler.
        notification->add_Activated(handler.get(), &token);
        hr = notifier->Show(notification.get());
        if (FAILED(hr)) return failure("the toast could not be shown", hr);
        // Guards shown_ alone. Only toasts that were really shown get here, and the new one is
        // added before the oldest is dropped, so at most 16 remain.
        std::lock_guard lock(mutex_);
        shown_.push_back(notification);
        if (shown_.size() > kKeptToasts) shown_.pop_front();
        return Unit{};
    }

  private:
    std::wstring app_id_;
    std::mutex mutex_;
    std::deque<Com<IToastNotification>> shown_;
};

}  // namespace

// Both texts come from outside and are escaped, so a title such as a<b stays text and cannot break
// the markup LoadXml has to parse.
std::wstring toast_xml(const std::string& title, const std::string& body) {
    return L"<toast><visual><binding template=\"ToastGeneric\"><text>" +
           escape_xml(widen_shown(title)) + L"</text><text>" + escape_xml(widen_shown(body)) +
           L"</text></binding></visual></toast>";
}

// Nothing is asked of the system yet; a missing notification system shows up as an error from
// show.
std::unique_ptr<ToastSink> system_toasts(const Settings& settings) {
    return std::make_unique<SystemToasts>(widen_shown(settings.identifier));
}

}  // namespace halvorns::windows
