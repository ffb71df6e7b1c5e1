// Commands that serve features of the shell's other desktop edition. They decode their
// arguments and answer deterministically.
#include "platform_limited/commands.h"
#include "platform_limited/ui_sound.h"

namespace halvorns {
namespace {

constexpr const char* kHuddle = "native huddle audio is macOS-only";

// The body keeps the pointer and not a copy of the text, so `text` must outlive every command
// table built from it; the callers here pass string literals. Running the body ignores the context
// and answers the same error each time.
PlatformLimitedBody reject(const char* text) {
    return [text](ShellContext&) -> Result<Json> { return error(text); };
}

// Checks only that the value is an object, then hands it on whole; no field inside it is looked
// at.
Result<Json> decode_join_record(const Json& v) {
    if (!v.is_object()) return error(invalid_type(v, "struct HuddleJoinArgs"));
    return v;
}

}  // namespace

// Each entry has two stages: the outer function decodes the arguments, and the body it returns
// gives the answer. HV_TRY leaves at the first argument that fails, so a bad argument is reported
// ahead of the platform refusal.
std::vector<PlatformLimitedCommand> platform_limited_commands() {
    return {
        {"notify_post",
         [](Args& a) -> Result<PlatformLimitedBody> {
             // Decoded for the checks alone. The order of these lines decides which error a call
             // with several bad arguments gets.
             auto title = HV_TRY(a.text("title"));
             auto body = HV_TRY(a.text_or_null("body"));
             auto url = HV_TRY(a.text_or_null("url"));
             auto png = HV_TRY(a.text_or_null("png"));
             return reject("banner pictures are macOS only");
         }},
        {"app_icon_set",
         [](Args& a) -> Result<PlatformLimitedBody> {
             auto png = HV_TRY(a.text_or_null("png"));
             return reject("app icon is macOS only");
         }},
        {"clear_web_cache",
         [](Args&) -> Result<PlatformLimitedBody> {
             return reject("the web cache is cleared by the shell on macOS only");
         }},
        {"huddle_audio_join",
         [](Args& a) -> Result<PlatformLimitedBody> {
             auto join = HV_TRY(a.record<Json>("args", decode_join_record));
             auto channel = HV_TRY(a.channel("onEvent"));
             return reject(kHuddle);
         }},
        {"huddle_audio_leave",
         [](Args&) -> Result<PlatformLimitedBody> {
             // Leaving succeeds with null where the other huddle commands refuse, so a caller that
             // leaves without ever having joined meets no error.
             return PlatformLimitedBody(
                 [](ShellContext&) -> Result<Json> { return Json(nullptr); });
         }},
        {"huddle_audio_mic",
         [](Args& a) -> Result<PlatformLimitedBody> {
             HV_TRY(a.flag("on"));
             return reject(kHuddle);
         }},
        {"huddle_audio_stats",
         [](Args&) -> Result<PlatformLimitedBody> { return reject(kHuddle); }},
        {"huddle_audio_use",
         [](Args& a) -> Result<PlatformLimitedBody> {
             auto input = HV_TRY(a.text_or_null("input"));
             auto output = HV_TRY(a.text_or_null("output"));
             return reject(kHuddle);
         }},
        {"ui_sound_load",
         [](Args& a) -> Result<PlatformLimitedBody> {
             auto id = HV_TRY(a.text("id"));
             auto pcm = HV_TRY(a.text("pcm"));
             // The body owns both strings, so it doesn't depend on the arguments once decoding is
             // over. The payload is checked when the body runs, and whatever text comes back is
             // returned as an error.
             return PlatformLimitedBody(
                 [id = std::move(id), pcm = std::move(pcm)](ShellContext&) -> Result<Json> {
                     return error(ui_sound_load_answer(id, pcm));
                 });
         }},
        {"ui_sound_play",
         [](Args& a) -> Result<PlatformLimitedBody> {
             auto id = HV_TRY(a.text("id"));
             // The gain has to be a number, but its value plays no part in the answer.
             HV_TRY(a.number("gain"));
             return PlatformLimitedBody([id = std::move(id)](ShellContext&) -> Result<Json> {
                 return error(ui_sound_play_answer(id));
             });
         }},
    };
}

}  // namespace halvorns
