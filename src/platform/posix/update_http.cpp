/*
 * Fetches one address over HTTP or HTTPS into memory through libcurl, for callers that need a size
 * limit and a way to stop midway. http_get first puts the address through is_allowed_update_url,
 * then drives a single easy handle inside a multi handle, so it regains control between waits and
 * can look at its stop token. Received data goes through on_data into a Body on http_get's stack,
 * which also records whether the limit was passed. A transport failure, a cancelled transfer, an
 * oversized answer and a status outside 200 to 299 each come back as an error, never as partial
 * bytes.
 */
#include "platform/update_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "common/text.h"
#include "common/url.h"

namespace halvorns::platform {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;  // less than 1 byte per second for this long ends a transfer
constexpr int kStopPollMs = 100;    // how soon a requested stop ends a transfer

// curl_global_init is not thread-safe in every libcurl build, so concurrent first calls must go
// through the once flag.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
    std::string bytes;
    std::size_t max = 0;
    bool too_large = false;
};

// Returning less than n makes libcurl fail the transfer, and too_large tells http_get why. With
// max 10 and 8 bytes held, a chunk of 2 fits exactly; a chunk of 3 is refused whole.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    if (body->bytes.size() + n > body->max) {
        body->too_large = true;
        return 0;  // ends the transfer
    }
    body->bytes.append(data, n);
    return n;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

bool is_allowed_update_url(std::string_view url) {
    // Parsed by libcurl itself, so the host checked is the host connected to.
    struct UrlDeleter {
        void operator()(CURLU* u) const { curl_url_cleanup(u); }
    };
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return false;
    const std::string text(url);
    // With flags 0 libcurl guesses no scheme, so an address without one is refused here.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || !value)
            return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    };
    // An address carrying a user name is refused, whatever its scheme.
    if (part(CURLUPART_USER)) return false;
    const auto scheme = part(CURLUPART_SCHEME);
    const auto host = part(CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return false;
    if (ascii_lower(*scheme) == "https") return true;
    return ascii_lower(*scheme) == "http" && is_loopback_host(ascii_lower(*host));
}

Result<std::string> http_get(const HttpGet& request, std::stop_token stop) {
    if (!is_allowed_update_url(request.url)) return error("refused address " + request.url);
    global_init();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return error("could not start a transfer");

    Body body;
    body.max = request.max_bytes;
    // libcurl keeps only a pointer to this list, so it must outlive the transfer, as body must.
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    if (!request.accept.empty()) {
        headers.reset(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    }
    const bool https = starts_with(ascii_lower(request.url), "https:");
    curl_easy_setopt(easy.get(), CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
    // Applies to redirects alone: even a request that began as loopback http may only be sent on
    // to https.
    curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // Without a total timeout, only the connect and stall limits bound the transfer.
    if (request.total_timeout.count() > 0)
        curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT,
                         static_cast<long>(request.total_timeout.count()));
    if (!request.user_agent.empty())
        curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);

    if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
        return error("could not start a transfer");
    CURLM* m = multi.get();
    // The stop is polled between waits rather than woken by a std::stop_callback, whose
    // destructor can hang on libstdc++'s semaphore (GCC bug 98033) when the stop races the end.
    int running = 1;
    while (running > 0) {
        if (stop.stop_requested()) break;
        if (curl_multi_perform(m, &running) != CURLM_OK) break;
        if (running > 0 && curl_multi_poll(m, nullptr, 0, kStopPollMs, nullptr) != CURLM_OK) break;
    }
    CURLcode code = CURLE_ABORTED_BY_CALLBACK;
    bool done = false;
    int left = 0;
    // A DONE message exists only if the transfer ended by itself, well or badly; after a stop
    // there is none and done stays false.
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy.get()) {
            code = msg->data.result;
            done = true;
        }
    }
    // Detached before either handle is destroyed; this also invalidates msg, hence the copied
    // result.
    curl_multi_remove_handle(m, easy.get());
    if (!done) return error("transfer cancelled");
    // Tested before code, because the refused write also sets a curl error that would hide the
    // real reason.
    if (body.too_large)
        return error("answer larger than " + std::to_string(request.max_bytes) + " bytes");
    if (code != CURLE_OK) return error(curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return error("HTTP status " + std::to_string(status));
    return std::move(body.bytes);
}

}  // namespace halvorns::platform
