/*
 * Turns UTF-8 strings into the two UTF-16 texts that a new process is started with. Both builders
 * pass each string through checked_wide, and the first one refused ends the call with its error,
 * so a partial text is never returned. The command line is joined in argument order, while the
 * environment is gathered in a list without repeated names, sorted, and only then written out.
 */
#include "platform/windows/command_line.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows/win.h"

namespace halvorns::platform::win {
namespace {

// An empty argument needs quotes too: bare, it would leave only a space and vanish from the parsed
// list.
bool needs_quotes(std::wstring_view argument) {
    return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

// A NUL is refused because it ends the text for whoever reads it: the command line would be cut
// short, or an environment entry split in two. `what` opens the error message.
Result<std::wstring> checked_wide(std::string_view text, const char* what) {
    if (text.find('\0') != std::string_view::npos)
        return error(std::string(what) + " holds a NUL character");
    auto wide = widen(text);
    if (!wide) return error(std::string(what) + " is not UTF-8");
    return *wide;
}

// Windows sorts the block by name as an ordinal comparison of the upper-cased names.
bool name_less(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

// Compares as name_less does, so two names equal here have no order there.
bool name_equal(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::wstring quote_argument(std::wstring_view argument) {
    if (!needs_quotes(argument)) return std::wstring(argument);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes before a quote are read in pairs; one more escapes the quote.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    // Before the closing quote, backslashes are doubled so that none escapes it.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

Result<std::wstring> command_line(const std::string& program,
                                  const std::vector<std::string>& arguments) {
    const std::wstring wide_program = HV_TRY(checked_wide(program, "the program path"));
    if (wide_program.find(L'"') != std::wstring::npos)
        return error("the program path holds a double quote");
    std::wstring line = L"\"" + wide_program + L"\"";
    for (const auto& argument : arguments) {
        const std::wstring wide = HV_TRY(checked_wide(argument, "an argument"));
        line += L' ';
        line += quote_argument(wide);
    }
    return line;
}

Result<std::wstring> environment_block(
    const std::vector<std::pair<std::string, std::string>>& variables) {
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    for (const auto& [name, value] : variables) {
        if (name.empty() || name.find('=') != std::string::npos)
            return error("bad environment variable name \"" + name + "\"");
        std::wstring wide_name = HV_TRY(checked_wide(name, "an environment variable name"));
        std::wstring wide_value = HV_TRY(checked_wide(value, "an environment variable value"));
        // Only the value is replaced, so the first spelling of the name stays: Path=a then PATH=b
        // gives Path=b.
        auto same = std::find_if(entries.begin(), entries.end(),
                                 [&](const auto& e) { return name_equal(e.first, wide_name); });
        if (same != entries.end())
            same->second = std::move(wide_value);
        else
            entries.emplace_back(std::move(wide_name), std::move(wide_value));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return name_less(a.first, b.first); });
    std::wstring block;
    for (const auto& [name, value] : entries) {
        block += name;
        block += L'=';
        block += value;
        // The NULs count towards the string's size: A=1 alone gives five characters, the last two
        // NUL.
        block += L'\0';
    }
    // An empty block still needs its two NULs.
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

}  // namespace halvorns::platform::win
