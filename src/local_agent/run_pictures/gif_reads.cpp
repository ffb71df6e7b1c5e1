/*
 * Follows an agent's output line by line and, when a Read of a GIF file comes back as some other
 * kind of image, produces an event that carries the file itself. An assistant message puts the id
 * and path of each qualifying tool use in a bounded queue; a later user message takes the matching
 * entry out, has its result checked and the file read, and appends the event. Lines must arrive in
 * output order, since a result seen before its tool use finds no entry.
 */
#include "local_agent/run_pictures/gif_reads.h"

#include <algorithm>
#include <filesystem>

#include "common/base64.h"
#include "common/paths.h"
#include "common/text.h"
#include "local_agent/agent_line.h"
#include "platform/regular_file.h"

namespace halvorns {
namespace {

// The pointer reaches into the object itself, so it is valid only while that object lives. Null
// stands for a non-object as well as for a missing key, which lets callers look into input of
// unknown shape.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

bool member_equals(const Json& object, std::string_view key, std::string_view text) {
    const std::string* v = string_member(object, key);
    return v && *v == text;
}

// The extension is compared in lower case, so "/a/B.GIF" counts. A relative path is not tracked:
// read_gif_file gets the path as it stands, with no run folder to resolve it against.
bool is_gif_path(const std::string& path) {
    return !path.empty() && path.size() <= kMaxGifPathBytes && is_absolute_path(path) &&
           ends_with(ascii_lower(path), ".gif");
}

// Walks a tool result's content: GIF images and anything that is not an image are passed over;
// the first other image (media type missing, not text, or not "image/gif") means the agent got a
// converted frame, so the page wants the file itself.
bool wants_picture(const Json& content) {
    if (!content.is_array() || content.empty()) return false;
    for (const Json& element : content) {
        if (!member_equals(element, "type", "image")) continue;
        const Json* source = member(element, "source");
        const std::string* media = source ? string_member(*source, "media_type") : nullptr;
        if (!media || *media != "image/gif") return true;
    }
    return false;
}

}  // namespace

// With 40 reads pending, the 41st drops the oldest, so reads whose results never come cannot grow
// the queue without limit.
void GifReadTracker::remember(std::string id, std::string path) {
    const bool full = reads_.size() >= kMaxPendingGifReads;
    reads_.push_back({std::move(id), std::move(path)});
    if (full) reads_.pop_front();
}

// If two pending reads share an id, the older one is taken first.
std::optional<GifReadTracker::PendingRead> GifReadTracker::take(const std::string& id) {
    auto it = std::find_if(reads_.begin(), reads_.end(),
                           [&](const PendingRead& r) { return r.tool_use_id == id; });
    if (it == reads_.end()) return std::nullopt;
    PendingRead read = std::move(*it);
    reads_.erase(it);
    return read;
}

void GifReadTracker::on_line(std::string_view line, std::vector<Json>& pictures) {
    // A cheap text search spares most lines the JSON parse. A hit proves nothing, as the words may
    // stand anywhere in the line; the parsed fields decide below.
    const bool may_start = contains_text(line, "\"tool_use\"") && contains_text(line, "\"Read\"");
    const bool may_finish = !reads_.empty() && contains_text(line, "\"tool_result\"");
    if (!may_start && !may_finish) return;

    std::optional<Json> message = parse_agent_object(line);
    if (!message) return;
    const Json* inner = member(*message, "message");
    const Json* content = inner ? member(*inner, "content") : nullptr;
    if (!content || !content->is_array()) return;
    const std::string* type = string_member(*message, "type");
    if (!type) return;

    if (*type == "assistant" && may_start) {
        for (const Json& element : *content) {
            if (!member_equals(element, "type", "tool_use") ||
                !member_equals(element, "name", "Read")) {
                continue;
            }
            const std::string* id = string_member(element, "id");
            const Json* input = member(element, "input");
            const std::string* path = input ? string_member(*input, "file_path") : nullptr;
            if (id && !id->empty() && path && is_gif_path(*path)) remember(*id, *path);
        }
    } else if (*type == "user" && may_finish) {
        for (const Json& element : *content) {
            if (!member_equals(element, "type", "tool_result")) continue;
            const std::string* id = string_member(element, "tool_use_id");
            // The entry leaves the queue before the result is examined, so a read answered with
            // text, a GIF or an unreadable file is finished too. A missing id looks up an empty
            // text, which matches nothing because only non-empty ids are remembered.
            std::optional<PendingRead> read = take(id ? *id : std::string());
            if (!read) continue;
            const Json* result = member(element, "content");
            if (!result || !wants_picture(*result)) continue;
            std::optional<std::string> gif = read_gif_file(read->path);
            if (!gif) continue;
            pictures.push_back(picture_event(read->tool_use_id, read->path, *gif));
        }
    }
}

std::optional<std::string> read_gif_file(const std::string& path) {
    std::optional<std::string> bytes =
        platform::read_regular_file_head(path, kMaxGifBytes, kMaxGifBytes + 1);
    // Six bytes are needed for the signature below. Exactly kMaxGifBytes passes; one byte more is
    // refused rather than sent cut short.
    if (!bytes || bytes->size() < 6 || bytes->size() > kMaxGifBytes) return std::nullopt;
    const std::string_view head(bytes->data(), 6);
    if (head != "GIF87a" && head != "GIF89a") return std::nullopt;
    return bytes;
}

Json picture_event(const std::string& tool_use_id, const std::string& path,
                   std::string_view gif_bytes) {
    Json event = Json::object();
    event["kind"] = "picture";
    event["toolUseId"] = tool_use_id;
    event["path"] = path;
    event["mime"] = "image/gif";
    event["data"] = base64_encode(gif_bytes);
    return event;
}

}  // namespace halvorns
