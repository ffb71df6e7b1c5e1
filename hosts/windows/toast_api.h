// The part of the Windows Runtime's toast interface this program uses, declared from the
// published definitions (windows.ui.notifications.idl, windows.data.xml.dom.idl): mingw-w64 has
// no headers for them. Each interface is declared up to the last method used here.
#pragma once

#include <windows.h>
// after windows.h
#include <inspectable.h>
#include <winstring.h>

#include <cstdint>

namespace halvorns::windows::toast_api {

struct EventRegistrationToken {
    std::int64_t value;
};

struct IXmlDocument : IInspectable {};

struct IXmlDocumentIO : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};

struct IToastNotification;

// TypedEventHandler<ToastNotification, IInspectable>: the Activated event's handler.
struct IToastActivatedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};

struct IToastNotification : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument**) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IUnknown*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown*, EventRegistrationToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler*,
                                                    EventRegistrationToken*) = 0;
};

struct IToastNotificationFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                              IToastNotification** out) = 0;
};

struct IToastNotifier : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING app_id,
                                                                IToastNotifier** out) = 0;
};

inline constexpr IID IID_IXmlDocument{
    0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
inline constexpr IID IID_IXmlDocumentIO{
    0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
inline constexpr IID IID_IToastNotificationFactory{
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
inline constexpr IID IID_IToastNotificationManagerStatics{
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
inline constexpr IID IID_IToastActivatedHandler{
    0xab54de2d, 0x97d9, 0x5528, {0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30}};
// IAgileObject: the handler may be called on any thread, so the system need not marshal it.
inline constexpr IID IID_IAgileObject{
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

inline constexpr const wchar_t* kToastNotificationManager =
    L"Windows.UI.Notifications.ToastNotificationManager";
inline constexpr const wchar_t* kToastNotification = L"Windows.UI.Notifications.ToastNotification";
inline constexpr const wchar_t* kXmlDocument = L"Windows.Data.Xml.Dom.XmlDocument";

}  // namespace halvorns::windows::toast_api
