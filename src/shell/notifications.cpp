/*
 * Puts toasts and the window's badge on screen through the shell's host, and carries a toast click
 * back to the page as a script. A link from notify_action is checked against the app's origin,
 * travels inside the toast's callback, and on a click is either evaluated at once or parked in
 * pending_click. The page_loaded flag decides which: services_page_started clears it, and
 * services_page_finished sets it and then empties the parked slot. The badge count is kept in an
 * atomic, so that a scale change can redraw the picture without the page asking again.
 */
#include "shell/notifications.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cctype>
#include <limits>

#include "badge/badge.h"
#include "common/decimal.h"
#include "common/json.h"
#include "common/text.h"
#include "common/url.h"
#include "platform/log.h"
#include "shell/context.h"
#include "shell/updates.h"

namespace halvorns {
namespace {

constexpr std::size_t kTitleChars = 120;
constexpr std::size_t kBodyChars = 500;
// The comparison in services_page_finished is inclusive: a click exactly 119 seconds old is still
// delivered, one of 119.5 seconds is dropped.
constexpr auto kClickFreshFor = std::chrono::seconds(119);

bool has_control_character(std::string_view text) {
    // The loop has no increment of its own: it relies on next_code_point moving `at` past the
    // character it reads.
    for (std::size_t at = 0; at < text.size();) {
        if (is_control_character(next_code_point(text, at))) return true;
    }
    return false;
}

// Percent-encodes what a browser's URL parser would encode before resolving (space, non-ASCII,
// a few ASCII punctuation marks, a "%" not starting an escape), so such links resolve as the
// page meant them.
std::string encode_for_resolution(std::string_view link) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    for (std::size_t i = 0; i < link.size(); ++i) {
        const auto b = static_cast<unsigned char>(link[i]);
        // Both hex digits must lie inside the link. "/a%20" is left alone, while in "/a%2" the
        // test 2 + 2 < 4 fails, so the "%" is encoded and the result is "/a%252".
        const bool escape_start =
            b == '%' && i + 2 < link.size() && is_hex(link[i + 1]) && is_hex(link[i + 2]);
        if (b >= 0x80 || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`' || b == '{' ||
            b == '}' || b == '|' || b == '^' || b == '[' || b == ']' ||
            (b == '%' && !escape_start)) {
            out += '%';
            // High half first, then the low half. The bytes of a multi-byte character are encoded
            // one by one: 0xC3 0xA9 becomes "%C3%A9".
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

void deliver_click(ShellContext& shell, const std::string& link) {
    shell.host.eval_script(notify_click_script(link));
}

// The window comes forward for every click while it exists, with or without a link; the link is
// handled only after that.
void on_toast_click(ShellContext& shell, const std::optional<std::string>& link) {
    if (!shell.host.window_exists()) return;
    shell.host.window_action(WindowAction::show);
    shell.host.window_action(WindowAction::unminimize);
    shell.host.window_action(WindowAction::focus);
    if (!link) return;
    if (shell.services.page_loaded.load()) {
        deliver_click(shell, *link);
        return;
    }
    std::lock_guard lock(shell.services.click_lock);
    // There is one slot, so a later click replaces an earlier one that is still waiting.
    shell.services.pending_click = PendingClick{*link, std::chrono::steady_clock::now()};
}

// A whole decimal number with an optional sign; nullopt for anything else or overflow.
std::optional<std::int64_t> parse_count(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The digits are read as an unsigned magnitude because the smallest int64 has a magnitude one
    // above the largest, which a signed read could not hold.
    const auto read = parse_decimal<std::uint64_t>(text);
    if (!read) return std::nullopt;
    const std::uint64_t magnitude = *read;
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (negative) {
        if (magnitude > kMax + 1) return std::nullopt;
        // For "-9223372036854775808" the magnitude is kMax + 1. It does not fit int64, so it
        // cannot be cast and negated like the others and the minimum is returned directly.
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

void show_badge(ShellContext& shell, std::int64_t count, std::optional<double> scale_factor) {
    // Stored before the overlay is touched, so a failure line the host builds from badge_count
    // names the new count. Negative counts are stored as 0, and like 0 they remove the overlay
    // below.
    shell.services.badge_count.store(std::max<std::int64_t>(count, 0));
    if (count < 1) {
        shell.host.set_overlay(std::nullopt);
        return;
    }
    OverlayPicture picture;
    picture.size = badge::side_for_scale(scale_factor);
    picture.rgba = badge::draw(picture.size, badge::label_for_count(count));
    shell.host.set_overlay(picture);
}

}  // namespace

// Plain text checks come first and reject most shapes that could leave the origin; resolving the
// rest against the app URL then settles it by comparing origins.
bool is_accepted_click_link(const AppUrl& app_url, std::string_view link) {
    if (link.empty() || link.front() != '/') return false;
    // A reference starting with "//" names a host of its own instead of a path on the app's host.
    if (starts_with(link, "//")) return false;
    // Browsers read a backslash in a web address as a slash, so "/\" would act like "//" there.
    if (link.find('\\') != std::string_view::npos) return false;
    // Validity is tested first, so the control character scan decodes only well-formed UTF-8.
    if (!is_valid_utf8(link) || has_control_character(link)) return false;

    auto base = boost::urls::parse_absolute_uri(app_url.text);
    const std::string encoded = encode_for_resolution(link);  // the parsed view points into it
    auto ref = boost::urls::parse_relative_ref(encoded);
    // Both parse results must hold a value before they are dereferenced for resolve.
    if (!base || !ref) return false;
    boost::urls::url resolved;
    if (!boost::urls::resolve(*base, *ref, resolved)) return false;
    // Only this resolved copy loses its fragment. The caller passes on the link as it was given,
    // so "/a#b" still reaches the page with "#b".
    resolved.remove_fragment();  // the origin reader takes absolute addresses only
    return url_origin(resolved.buffer()) == app_url.origin;
}

std::string notify_click_script(std::string_view link) {
    // As a JSON string the link arrives quoted and escaped, so a quote mark inside it cannot end
    // the script's string literal.
    const std::string l = dump_json(Json(std::string(link)));
    return "window.__HALVORNS_NOTIFY_OPEN__ ? window.__HALVORNS_NOTIFY_OPEN__(" + l +
           ") : (window.__HALVORNS_NOTIFY_PENDING__ = " + l + ");";
}

void post_toast(ShellContext& shell, std::string_view title, std::string_view body,
                const std::optional<std::string>& link) {
    // Invalid bytes are replaced before the cut, so the limits count characters of text that is
    // already well formed.
    const std::string t = utf8_lossy(title);
    const std::string b = utf8_lossy(body);
    Toast toast;
    toast.title = std::string(cut_chars(t, kTitleChars));
    toast.body = std::string(cut_chars(b, kBodyChars));
    toast.link = link;
    // The link is captured by value because the click comes after this call has returned. The
    // shell is captured by reference and must outlive the toast's callback.
    shell.host.show_toast(toast, [&shell, link] { on_toast_click(shell, link); });
}

void post_started_from_toast(ShellContext& shell, const std::optional<std::string>& device_name,
                             std::string_view body) {
    post_toast(shell,
               "Started from " + (device_name ? *device_name : std::string("another device")), body,
               std::nullopt);
}

void notify_action(ShellContext& shell, const std::optional<std::string>& title,
                   const std::optional<std::string>& body, const std::optional<std::string>& url) {
    if (!title || title->empty()) return;
    std::optional<std::string> link;
    // A refused link does not suppress the toast: it is shown without one, and a click then just
    // brings the window forward.
    if (url && is_accepted_click_link(shell.app_url, *url)) link = *url;
    post_toast(shell, *title, body ? *body : std::string(), link);
}

// The count is what follows the leading slashes: "/7" shows 7 and "/-2" removes the badge. Text
// that is not a count, or a missing window, leaves both the stored count and the picture as they
// were.
void badge_action(ShellContext& shell, std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    const auto count = parse_count(path);
    if (!count) return;
    if (!shell.host.window_exists()) return;
    show_badge(shell, *count, shell.host.scale_factor());
}

std::int64_t badge_count(const ShellContext& shell) {
    return shell.services.badge_count.load();
}

std::string badge_failure_line(std::int64_t count, std::string_view error_text) {
    return "badge " + std::to_string(std::clamp<std::int64_t>(count, 0, 999)) +
           " failed: " + std::string(error_text);
}

void services_page_started(ShellContext& shell) {
    shell.services.page_loaded.store(false);
}

void services_page_finished(ShellContext& shell) {
    // Set before the parked click is taken, so clicks from here on go straight to the page.
    shell.services.page_loaded.store(true);
    // Each new document starts without the update variable that an earlier one was given, so the
    // announcement is repeated on every load.
    announce_update(shell);
    std::optional<PendingClick> click;
    {
        std::lock_guard lock(shell.services.click_lock);
        // The swap empties the slot, so a click is delivered at most once and a stale one is
        // discarded too. The lock ends with this block, before any script runs.
        click.swap(shell.services.pending_click);
    }
    if (click && std::chrono::steady_clock::now() - click->recorded <= kClickFreshFor)
        deliver_click(shell, click->link);
}

}  // namespace halvorns

namespace halvorns {

// A badge on show is redrawn at the window's new scale.
void on_scale_changed(ShellContext& shell, std::optional<double> factor) {
    const std::int64_t count = shell.services.badge_count.load();
    if (count >= 1 && shell.host.window_exists()) show_badge(shell, count, factor);
}

}  // namespace halvorns
