// fw_setenv's command line: its option table and help text live in
// fw_setenv_options.cpp.
#pragma once

#include "tools/batch_file.h"
#include "tools/tool_options.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fwenv_tools {

extern const Tool setenv_tool;

struct SetenvOptions {
    FlashOptions flash;
    std::optional<std::string> batch;   // -s, --batch, --script: the changes of a file
    std::optional<std::string> replace; // --replace: the variables of a file, and no others
    bool defaults = false;              // --defaults: the changes apply to the default environment
    BatchForm form = BatchForm::lines;  // -0: the file's entries are ended by NUL bytes
    std::vector<const char*> words{};   // NAME [VALUE]...
};

// The options, or the exit status to end with at once (help, version, bad
// usage after its message). Unless "--" came before the name, a name
// beginning with '-' is bad usage, and so is a value word that is one of
// the tools' long options: "fw_setenv foo bar --config=test.cfg" would
// otherwise store the option in the value and change the environment of
// the real configuration.
std::variant<SetenvOptions, int> parse_setenv_options(int argc, char* argv[]);

} // namespace fwenv_tools
