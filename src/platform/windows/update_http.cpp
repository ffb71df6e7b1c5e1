// The updater's HTTP GET on Windows, through WinHTTP: https with the system's certificate checks,
// plain http only to this computer's loopback address (used by tests), redirects followed here
// one by one so that each target must be https, a size cap, and cancellation from another thread
// by closing the request handle, which ends a call blocked in it.
//
// A stop is noticed by a watcher thread, not by a std::stop_callback: the callback's destructor
// waits on a semaphore for a callback running on the stopping thread, and libstdc++'s semaphore
// can miss that wake-up (GCC bug 98033), which left the shell hanging at exit mid-check.
#include "platform/update_http.h"

#include <windows.h>
#include <winhttp.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "common/text.h"
#include "common/url.h"
#include "platform/windows/win.h"

namespace halvorns::platform {
namespace {

// Time allowed to connect. Sending, and each wait for the server's data, is bounded by kStallMs
// instead.
constexpr int kConnectTimeoutMs = 30'000;
constexpr int kStallMs = 60'000;  // no byte for this long ends a transfer
// Five redirects are followed, so one call makes at most six requests; a sixth redirect ends in
// "too many redirects".
constexpr int kMaxRedirects = 5;

// Owns the session or connection handle of http_get and may hold null, which callers test through
// `h`. Request handles are kept out of it, because a stop may have to close them from another
// thread; InFlight owns those.
struct InternetHandle {
    HINTERNET h = nullptr;
    explicit InternetHandle(HINTERNET handle) : h(handle) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (h) ::WinHttpCloseHandle(h);
    }
};

// Holds copies of the pieces of an address, so it outlives the widened string that crack took them
// from.
struct UrlParts {
    INTERNET_SCHEME scheme = 0;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path_and_query;
    bool has_user = false;
};

// Parsed by WinHTTP itself, so the host checked is the host connected to.
std::optional<UrlParts> crack(std::string_view url) {
    auto wide = platform::win::widen(url);
    if (!wide || wide->empty()) return std::nullopt;
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof c;
    // A null pointer with a nonzero length asks WinHttpCrackUrl to point into the given string
    // instead of filling a buffer. The pointers hold only while `wide` lives, which is why each
    // part is copied below.
    c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = 1;
    c.dwUserNameLength = c.dwPasswordLength = 1;
    if (!::WinHttpCrackUrl(wide->c_str(), static_cast<DWORD>(wide->size()), 0, &c))
        return std::nullopt;
    UrlParts parts;
    parts.scheme = c.nScheme;
    parts.host.assign(c.lpszHostName, c.dwHostNameLength);
    parts.port = c.nPort;
    // WinHTTP returns the query and fragment apart from the path. With path "/a" and extra
    // "?x=1#top", the two are joined and then cut to "/a?x=1".
    parts.path_and_query.assign(c.lpszUrlPath, c.dwUrlPathLength);
    parts.path_and_query.append(c.lpszExtraInfo, c.dwExtraInfoLength);
    // A fragment is the client's own; it is never sent.
    if (auto hash = parts.path_and_query.find(L'#'); hash != std::wstring::npos)
        parts.path_and_query.resize(hash);
    if (parts.path_and_query.empty()) parts.path_and_query = L"/";
    parts.has_user = c.dwUserNameLength > 0 || c.dwPasswordLength > 0;
    return parts;
}

// Asks for the size first, then for the text. Sizes are in bytes: for a 20-character value the
// first call reports 42, counting the terminator, and the second sets 40, so the string is finally
// cut from 21 characters to 20. Returns nothing when the header is absent.
std::optional<std::wstring> query_header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                          &size, WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

// The request handle in flight, closed at once by a stop request from another thread.
struct InFlight {
    std::mutex mutex;
    HINTERNET request = nullptr;
    bool stopped = false;

    void stop() {
        std::lock_guard lock(mutex);
        // Stays set for good, so a stop that arrives between two requests of a redirect chain
        // still makes the next start fail.
        stopped = true;
        if (request) ::WinHttpCloseHandle(std::exchange(request, nullptr));
    }
    // Takes ownership of the handle in both outcomes: on false it has already been closed, and the
    // caller must not touch it again.
    bool start(HINTERNET r) {
        std::lock_guard lock(mutex);
        if (stopped) {
            ::WinHttpCloseHandle(r);
            return false;
        }
        request = r;
        return true;
    }
    void finish() {
        std::lock_guard lock(mutex);
        if (request) ::WinHttpCloseHandle(std::exchange(request, nullptr));
    }
    bool was_stopped() {
        std::lock_guard lock(mutex);
        return stopped;
    }
};

// Stops the transfer once a stop is requested; polls the token while the transfer runs.
class StopWatcher {
  public:
    // The thread keeps a reference to `in_flight`, which must therefore outlive this object. A
    // token that can never be stopped gets no thread.
    StopWatcher(std::stop_token stop, InFlight& in_flight) {
        if (!stop.stop_possible()) return;
        thread_ = std::thread([this, stop = std::move(stop), &in_flight] {
            std::unique_lock lock(mutex_);
            while (!done_) {
                if (stop.stop_requested()) {
                    // Released before closing the request, so the destructor can take the mutex
                    // meanwhile; it still waits in join until the close is done.
                    lock.unlock();
                    in_flight.stop();
                    return;
                }
                // A stop is noticed within about 50 ms. The destructor's notify cuts this wait
                // short, so a finished transfer need not sit out the interval.
                wake_.wait_for(lock, std::chrono::milliseconds(50));
            }
        });
    }
    StopWatcher(const StopWatcher&) = delete;
    StopWatcher& operator=(const StopWatcher&) = delete;
    ~StopWatcher() {
        if (!thread_.joinable()) return;
        {
            // Set under the mutex, so the thread cannot test done_ and then begin to wait without
            // seeing the change.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// WinHTTP keeps the texts for its own codes in its module, not in the system table that error_text
// searches, so the common ones are worded here.
std::string winhttp_error(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            return "the server did not answer in time";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "could not resolve the host name";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "could not connect to the server";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "the server's certificate was not accepted";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "the connection was reset";
    }
    return platform::win::error_text(code);
}

}  // namespace

bool is_allowed_update_url(std::string_view url) {
    auto parts = crack(url);
    // A user name or password in the address is refused even with https.
    if (!parts || parts->has_user || parts->host.empty()) return false;
    if (parts->scheme == INTERNET_SCHEME_HTTPS) return true;
    return parts->scheme == INTERNET_SCHEME_HTTP &&
           is_loopback_host(ascii_lower(platform::win::narrow(parts->host)));
}

// Runs one request per pass of the loop, moving `url` to the next target on a redirect, and
// returns the body only for a 2xx status. Failures, cancellation included, come back as errors.
Result<std::string> http_get(const HttpGet& request, std::stop_token stop) {
    if (!is_allowed_update_url(request.url)) return error("refused address " + request.url);
    const auto agent = platform::win::widen(request.user_agent).value_or(L"");
    InternetHandle session(::WinHttpOpen(agent.empty() ? nullptr : agent.c_str(),
                                         WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.h) return error("could not start a transfer");
    ::WinHttpSetTimeouts(session.h, 0, kConnectTimeoutMs, kStallMs, kStallMs);
    // A timeout of zero or less means no overall limit. The deadline is shared by all redirects,
    // not restarted for each.
    const auto deadline = request.total_timeout.count() > 0
                              ? std::chrono::steady_clock::now() + request.total_timeout
                              : std::chrono::steady_clock::time_point::max();

    InFlight in_flight;
    if (stop.stop_requested()) return error("transfer cancelled");
    // Declared after `in_flight`, so it is destroyed first and its thread is joined before the
    // object it refers to goes away.
    StopWatcher watcher(stop, in_flight);
    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        auto parts = crack(url);
        if (!parts) return error("refused address " + url);
        const bool https = parts->scheme == INTERNET_SCHEME_HTTPS;
        InternetHandle connection(::WinHttpConnect(session.h, parts->host.c_str(), parts->port, 0));
        if (!connection.h) return error(winhttp_error(::GetLastError()));
        HINTERNET handle = ::WinHttpOpenRequest(
            connection.h, L"GET", parts->path_and_query.c_str(), nullptr, WINHTTP_NO_REFERER,
            WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0);
        if (!handle) return error(winhttp_error(::GetLastError()));
        // From here `in_flight` owns the handle, and each way out below calls finish, which closes
        // the request before its connection.
        if (!in_flight.start(handle)) return error("transfer cancelled");
        // Redirects are followed below, one at a time, so that each target is checked.
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        ::WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
        std::wstring headers;
        if (!request.accept.empty())
            headers = L"Accept: " + platform::win::widen(request.accept).value_or(L"*/*");
        // A stop closes the handle under a blocked call, which then fails with some code; asking
        // was_stopped reports that as a cancellation. The code is passed in because finish could
        // overwrite the thread's last error.
        auto fail = [&](DWORD code) -> Result<std::string> {
            in_flight.finish();
            if (in_flight.was_stopped()) return error("transfer cancelled");
            return error(winhttp_error(code));
        };
        if (!::WinHttpSendRequest(
                handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !::WinHttpReceiveResponse(handle, nullptr))
            return fail(::GetLastError());
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                   WINHTTP_NO_HEADER_INDEX))
            return fail(::GetLastError());
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            // Must be read before finish, which closes the handle it is read from.
            auto location = query_header(handle, WINHTTP_QUERY_LOCATION);
            in_flight.finish();
            if (!location) return error("HTTP status " + std::to_string(status));
            if (redirects >= kMaxRedirects) return error("too many redirects");
            auto base = boost::urls::parse_uri(url);
            auto reference = boost::urls::parse_uri_reference(platform::win::narrow(*location));
            if (!base || !reference) return error("bad redirect address");
            boost::urls::url next;
            if (boost::urls::resolve(*base, *reference, next).has_error())
                return error("bad redirect address");
            url = std::string(next.buffer());
            // This holds for a loopback http start too: its redirects can lead only to https.
            if (ascii_lower(next.scheme()) != "https") return error("refused redirect to " + url);
            continue;
        }
        std::string body;
        bool too_large = false;
        for (;;) {
            if (std::chrono::steady_clock::now() >= deadline) {
                in_flight.finish();
                return error("the transfer took too long");
            }
            char chunk[16384];
            DWORD n = 0;
            if (!::WinHttpReadData(handle, chunk, sizeof chunk, &n)) return fail(::GetLastError());
            // A successful read of zero bytes marks the end of the answer.
            if (n == 0) break;
            // Tested before appending, so the body never exceeds the cap, while one of exactly
            // max_bytes passes. With a cap of 20000 and 16384 bytes held, a chunk of 5000 is
            // rejected.
            if (body.size() + n > request.max_bytes) {
                too_large = true;
                break;
            }
            body.append(chunk, n);
        }
        in_flight.finish();
        // Even a fully read body is dropped if a stop came before this point.
        if (in_flight.was_stopped()) return error("transfer cancelled");
        if (too_large)
            return error("answer larger than " + std::to_string(request.max_bytes) + " bytes");
        // Judged after the body is read, so an oversized error page is reported by its size, not
        // its status.
        if (status < 200 || status > 299) return error("HTTP status " + std::to_string(status));
        return body;
    }
}

}  // namespace halvorns::platform
