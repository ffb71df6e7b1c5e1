// The system's dialogs: task dialogs with our own button texts, and the folder picker.
#pragma once

#include <memory>

#include "win_host.h"

namespace halvorns::windows {

std::unique_ptr<DialogSink> system_dialogs();

}  // namespace halvorns::windows
