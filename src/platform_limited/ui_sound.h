// Interface sounds: the payload checks run on every platform; playing is not offered here.
#pragma once

#include <string>
#include <string_view>

namespace halvorns {

// The rejection text `ui_sound_load` answers for this sound id and base64 payload: the first
// failing check's message, else "native ui sound is macOS-only".
std::string ui_sound_load_answer(std::string_view id, std::string_view pcm_base64);

// The rejection text `ui_sound_play` answers for this sound id.
std::string ui_sound_play_answer(std::string_view id);

}  // namespace halvorns
