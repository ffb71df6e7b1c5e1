/*
 * Maps window actions and themes to fixed lowercase words, returned as string literals that
 * callers never free. The return after each switch is reached only by a value outside the
 * enumerators, which then reads as "show" or "system".
 */
#include "shell/host.h"

namespace halvorns {

const char* window_action_name(WindowAction action) {
    switch (action) {
        case WindowAction::show:
            return "show";
        case WindowAction::unminimize:
            return "unminimize";
        case WindowAction::focus:
            return "focus";
        case WindowAction::minimize:
            return "minimize";
        case WindowAction::maximize:
            return "maximize";
        case WindowAction::unmaximize:
            return "unmaximize";
        case WindowAction::close:
            return "close";
    }
    return "show";
}

const char* theme_name(Theme theme) {
    switch (theme) {
        case Theme::dark:
            return "dark";
        case Theme::light:
            return "light";
        case Theme::system:
            return "system";
    }
    return "system";
}

}  // namespace halvorns
