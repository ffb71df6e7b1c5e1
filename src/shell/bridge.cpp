// Navigation rules, the shell channel, deep links and page-load handling.
#include "shell/app.h"
#include "shell/events.h"

namespace halvorns {

Decision on_navigate(App&, const std::string&) { return Decision::allow; }
Decision on_new_window(App&, const std::string&) { return Decision::deny; }
void on_page_load(App&, PageLoad, const std::string&) {}
void on_deep_link(App&, const std::vector<std::string>&) {}
void on_second_launch(App&, const std::vector<std::string>&) {}
void on_menu(App&, const std::string&) {}
void on_focus(App&) {}
CloseDecision on_close_requested(App&) { return CloseDecision::close; }
void on_destroyed(App&) {}

}  // namespace halvorns
