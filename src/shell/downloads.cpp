// Downloads: which may start and how finished files are marked.
#include "shell/app.h"
#include "shell/events.h"

namespace halvorns {

Decision on_download(App&, const std::string&, const std::string&) { return Decision::allow; }
void on_download_finished(App&, const std::string&, const std::optional<std::string>&, bool) {}
void on_scale_changed(App&, std::optional<double>) {}

}  // namespace halvorns
