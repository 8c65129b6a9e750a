// fw_printenv's command line: its option table and help text live in
// fw_printenv_options.cpp.
#pragma once

#include "firmware_env/variables.h"
#include "tools/tool_options.h"

#include <string_view>
#include <variant>
#include <vector>

namespace fwenv_tools {

extern const Tool printenv_tool;

struct PrintenvOptions {
    FlashOptions flash;
    bool status = false;                               // --status: the copies instead of the variables
    fwenv::PrintForm form = fwenv::PrintForm::entries; // -n: the value alone
    char terminator = '\n';                            // -0: '\0'
    std::vector<std::string_view> names{};
};

// The options, or the exit status to end with at once (help, version, bad
// usage after its message). A name beginning with '-' is bad usage unless
// "--" came before the names: it is a mistyped or misplaced option far
// more often than a variable's name.
std::variant<PrintenvOptions, int> parse_printenv_options(int argc, char* argv[]);

} // namespace fwenv_tools
