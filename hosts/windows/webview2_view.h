// The web view on Microsoft Edge WebView2, started from a runtime found without the SDK's loader
// library.
#pragma once

#include <string>

#include "common/result.h"
#include "web_view.h"
#include "webview2_runtime.h"

namespace halvorns::windows {

// Web views on the runtime `runtime`, keeping their profile in `user_data_folder`.
WebViewFactory webview2_factory(WebView2Runtime runtime, std::wstring user_data_folder);

}  // namespace halvorns::windows
