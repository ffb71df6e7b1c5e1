// What the window, the web view and the operating system report, and the shell's decisions.
// Both hosts call these on their main thread; none of them blocks. The reports that reach the
// areas as well (page loads, a close request, the window's end) are in app/events.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvorns {

struct ShellContext;

enum class Decision { allow, deny };
enum class CloseDecision { close, minimize };
enum class PageLoad { started, finished };

// Navigation of the main window (top-level and frames); an allowed URL becomes the page.
Decision on_navigate(ShellContext& shell, const std::string& url);
// How a web view that reports its frames' navigations like the top level's judges them: a
// navigation is decided at once, or let through to its response, which tells a top-level load
// apart from a frame's.
enum class NavigationCause { link_click, other };
enum class NavigationVerdict { allow, deny, at_response };
NavigationVerdict on_navigation_request(ShellContext& shell, const std::string& url,
                                        NavigationCause cause);
// The response of a load of the top-level document: another host's page leaves the window.
Decision on_top_level_response(ShellContext& shell, const std::string& url);
// A load of the top-level document failed before any response (not stopped by the web view
// itself): true when the shell took it over (the URL left through the opener), so the window
// keeps its page instead of an error page.
bool on_top_level_load_failed(ShellContext& shell, const std::string& url);
// A page asked for a new window: always refused (an allowed link leaves through the opener).
Decision on_new_window(ShellContext& shell, const std::string& url);
void on_deep_link(ShellContext& shell, const std::vector<std::string>& urls);
void on_second_launch(ShellContext& shell, const std::vector<std::string>& args);
void on_menu(ShellContext& shell, const std::string& item);
void on_focus(ShellContext& shell);
void on_scale_changed(ShellContext& shell, std::optional<double> factor);

// Downloads: whether to let one start, and what to do once it ended. on_download_finished
// gives the origin mark it attached to the saved file (nullopt when it attached none), so a
// host whose web view writes the same attribute itself can put the mark back.
Decision on_download(ShellContext& shell, const std::string& url, const std::string& destination);
std::optional<std::string> on_download_finished(ShellContext& shell, const std::string& url,
                                                const std::optional<std::string>& path,
                                                bool success);

}  // namespace halvorns
