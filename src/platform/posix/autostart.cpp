// Open at login through an XDG autostart entry: "<identifier>.desktop" in the autostart folder.
#include "platform/autostart.h"

#include <filesystem>
#include <system_error>

#include "common/text.h"
#include "platform/dirs.h"
#include "platform/files.h"

namespace halvorns::platform {

namespace {

// Escapes for values of type string: a backslash and the control characters that have an
// escape; any other control character cannot be written.
Result<std::string> escape_string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    return error("the program path holds a control character");
                out += c;
        }
    }
    return out;
}

}  // namespace

Result<std::string> desktop_entry_exec(const std::string& program) {
    if (!is_valid_utf8(program)) return error("the program path is not UTF-8");
    // Quoting rule of the Exec key: inside double quotes, '"', '`', '$' and '\' take a
    // backslash; '%' is doubled so it is never read as a field code.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The string escapes are undone before the quoting, so they are applied after it.
    return escape_string_value(quoted);
}

Status set_open_at_login(const std::string& identifier, const std::string& display_name, bool on) {
    auto folder = autostart_folder();
    if (!folder) return error("the autostart folder is not known");
    fs::path entry = *folder / (identifier + ".desktop");
    if (!on) {
        std::error_code ec;
        fs::remove(entry, ec);
        if (ec) return with_context(entry.string(), Error{ec.message(), ec});
        return ok_status();
    }
    auto program = current_executable();
    if (!program) return error("the program's path cannot be found");
    const std::string exec = HV_TRY(desktop_entry_exec(program->string()));
    const std::string name = HV_TRY(escape_string_value(display_name));
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name +
                       "\nExec=" + exec + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return with_context(folder->string(), Error{ec.message(), ec});
    return write_file_atomic(entry, text, ".tmp");
}

}  // namespace halvorns::platform
