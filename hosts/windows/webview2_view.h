// The web view on Microsoft Edge WebView2, started from the installed runtime without the SDK's
// loader library.
#pragma once

#include <string>

#include "common/result.h"
#include "web_view.h"

namespace halvorns::windows {

// The installed WebView2 runtime's EmbeddedBrowserWebView.dll (the machine's installation, then
// the user's), or the reason there is none.
Result<std::wstring> find_webview2_runtime();

// Web views on the installed runtime, keeping their profile in `user_data_folder`.
WebViewFactory webview2_factory(std::wstring user_data_folder);

}  // namespace halvorns::windows
