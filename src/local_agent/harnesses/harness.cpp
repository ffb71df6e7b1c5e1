/*
 * Works out what a run's request means for a harness and writes the files it needs. run_terms
 * settles the model, permission mode, append and effort once, so a harness's staging and its
 * command line branch on the same values. RunStaging writes each file, then records its path
 * twice: in the slot the command line reads and in the list used for removal. The remaining
 * functions build arguments, the local server's address and the MCP header.
 */
#include "local_agent/harnesses/harness.h"

#include "common/text.h"

namespace halvorns {

namespace fs = std::filesystem;

RunTerms run_terms(const RunRequest& r, const RunFilePlaces& places) {
    // The terms hold references to the request and the places, so both must outlive them.
    RunTerms t{.request = r,
               .places = places,
               .credentials = service_credentials(r.api_url, r.api_token),
               .mcp = mcp_endpoint(r)};
    t.bypass = r.permission_mode == PermissionMode::bypass_permissions;
    // other_model is derived from this flag, so it has to be set first. Without a model both stay
    // false.
    t.ollama = r.model && is_ollama_model_id(*r.model);
    t.other_model = r.model && !t.ollama;
    if (t.ollama) t.local_name = std::string(ollama_model_name(*r.model));
    t.append = !trim_unicode(r.system_append).empty();
    if (r.effort) t.effort = std::string(effort_text(*r.effort));
    return t;
}

RunStaging::RunStaging(const RunRequest& request, const RunFilePlaces& places, RunFilePaths& paths)
    : request_(request), places_(places), paths_(paths) {}

fs::path RunStaging::own(std::string_view name) const {
    return places_.temp / ("halvorns-" + request_.session_id + "-" + std::string(name));
}

Status RunStaging::write(fs::path& slot, fs::path path, const std::string& content,
                         std::string_view context) {
    if (Status s = write_run_file(path, content); !s) {
        remove_run_files(paths_.all);
        return with_context(context, std::move(s).error_value());
    }
    // Reached only after a successful write, so slot and list never name a file that failed. The
    // slot takes its copy before the path is moved into the list.
    slot = path;
    paths_.all.push_back(std::move(path));
    return ok_status();
}

Status RunStaging::write_settings(fs::path& slot, fs::path path, const std::string& content) {
    return write(slot, std::move(path), content, "failed to stage the run's settings");
}

Status RunStaging::fail_settings(std::string_view detail) {
    remove_run_files(paths_.all);
    return error("failed to stage the run's settings: " + std::string(detail));
}

void add(std::vector<std::string>& arguments, std::initializer_list<std::string> items) {
    for (const auto& item : items) arguments.push_back(item);
}

std::string joined(std::string_view option, std::string_view value) {
    std::string out(option);
    out += '=';
    out += value;
    return out;
}

std::string local_v1() {
    std::string url(kOllamaLocalUrl);
    url.append("/v1");
    return url;
}

Json bearer(const McpEndpoint& mcp) {
    return Json{{"Authorization", "Bearer " + mcp.token}};
}

}  // namespace halvorns
