// The argument words of fw_printenv and fw_setenv, as the exported
// functions and the command-line tools receive them, turned into what the
// variable operations take. Only this unit sees argument vectors; argv[0]
// never reaches it.
#pragma once

#include "firmware_env/variables.h"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace fwenv {

// fw_printenv's words: names, or "-n" as the first word followed by the
// name whose value alone is printed. Whether "-n" has exactly one name is
// decided by print_variables, after the environment is loaded.
struct PrintArguments {
    std::vector<std::string_view> names;
    PrintForm form = PrintForm::entries;
};
PrintArguments print_arguments(std::span<const char* const> words);

// fw_setenv's words: the name, then the words of the value joined by
// single blanks; a name alone removes the variable. Nothing without a name.
std::optional<VariableChange> change_arguments(std::span<const char* const> words);

// The words of an argument vector behind argv[0], which is not examined;
// nothing when one of argv[1] to argv[argc - 1] is a null pointer, or argv
// itself is one with words to hold.
std::optional<std::span<const char* const>> words_after_program(int argc, const char* const argv[]);

} // namespace fwenv
