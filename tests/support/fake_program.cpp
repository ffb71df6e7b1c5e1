/*
 * Copies the built fake program under another name and writes the script it plays next to the
 * copy. Both sides of that arrangement rest on fake_program_part, which derives the companion
 * file's path from the program's.
 */
#include "support/fake_program.h"

#include <fstream>
#include <stdexcept>

#include "platform/dirs.h"
#include "platform/env.h"

namespace halvorns::testing {

fs::path fake_program_file() {
    auto self = platform::current_executable();
    if (!self) throw std::runtime_error("the test program cannot tell where it is");
    return self->parent_path() / platform::executable_file_name("halvorns_fake_program");
}

fs::path install_fake_program(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const fs::path program = folder / platform::executable_file_name(name);
    fs::copy_file(fake_program_file(), program, fs::copy_options::overwrite_existing);
    return program;
}

fs::path fake_program_part(const fs::path& program, const std::string& suffix) {
    fs::path base = program;
    // Only ".exe" is cut, so a dot elsewhere in a name survives: "tool.exe" with ".script.json"
    // gives "tool.script.json", and "tool-1.2" gives "tool-1.2.script.json".
    if (base.extension() == ".exe") base.replace_extension();
    base += suffix;
    return base;
}

void write_fake_script(const fs::path& program, const Json& steps) {
    std::ofstream(fake_program_part(program, ".script.json"), std::ios::binary | std::ios::trunc)
        << steps.dump();
}

}  // namespace halvorns::testing
