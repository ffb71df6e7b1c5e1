// The updater's HTTP on WinHTTP: which addresses it will fetch, and failures as error values.
#include <windows.h>

#include <gtest/gtest.h>

#include <string_view>

#include "platform/update_http.h"

namespace halvorns {
namespace {

bool under_wine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

platform::HttpGet get_of(const char* url) {
    platform::HttpGet request;
    request.url = url;
    return request;
}

TEST(WindowsUpdateHttp, HttpsAnywhereAndPlainHttpOnlyToThisComputer) {
    const std::pair<const char*, bool> addresses[] = {
        {"https://releases.example/latest.json", true},
        {"https://releases.example:8443/a/b?c=d#e", true},
        {"http://127.0.0.1:8080/f", true},
        {"http://localhost/f", true},
        {"http://[::1]:9/f", true},
        {"http://releases.example/latest.json", false},
        {"http://127.0.0.1.evil.example/f", false},
        {"http://127.0.0.1@evil.example/f", false},
        {"ftp://releases.example/f", false},
        {"file:///C:/Windows/win.ini", false},
        {"https://", false},
        {"http://user@127.0.0.1/f", false},
        {"https://user:secret@releases.example/f", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& [url, allowed] : addresses) {
        // Wine's WinHttpCrackUrl reads the host of "http://[::1]:9/f" as "[" (port 0), so
        // there the address is refused, which is the safe side; Windows reads "[::1]".
        if (under_wine() && std::string_view(url).find('[') != std::string_view::npos) continue;
        EXPECT_EQ(platform::is_allowed_update_url(url), allowed) << url;
    }
}

TEST(WindowsUpdateHttp, RefusedAddressesAndDeadServersAreErrors) {
    auto refused = platform::http_get(get_of("http://releases.example/latest.json"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refused address http://releases.example/latest.json");
    // Nothing listens on port 1 of this computer.
    auto dead = platform::http_get(get_of("http://127.0.0.1:1/latest.json"));
    ASSERT_FALSE(dead);
    EXPECT_FALSE(dead.error().empty());
}

TEST(WindowsUpdateHttp, AStopRequestedBeforeTheStartEndsItAtOnce) {
    std::stop_source stop;
    stop.request_stop();
    auto cancelled = platform::http_get(get_of("http://127.0.0.1:1/latest.json"), stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "transfer cancelled");
}

}  // namespace
}  // namespace halvorns
