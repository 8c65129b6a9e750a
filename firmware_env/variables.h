// The variable operations on the environment: the C++ interface behind
// fw_getenv, fw_printenv and fw_setenv, for the exported C layer, the
// command-line tools and tests.
//
// Each operation loads the environment through env (its configuration path
// and flash port), works on the in-memory image, and releases it before it
// returns. Values and entries go to standard output, messages to env's
// diagnostics sink, byte for byte as the exported functions print them.
#pragma once

#include "firmware_env/environment.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fwenv {

// Where the value begins in entry (just after the '=' that ends name), or
// nothing when entry is not name's. A name that contains '=' is compared up
// to and including its first '='.
std::optional<std::size_t> match_env_name(std::string_view name, std::string_view entry);

// fw_getenv: the value of name, or nothing (environment not loadable or
// not terminated, or no such variable).
std::optional<std::string> get_variable(Environment& env, std::string_view name);

// fw_printenv: argv[1] to argv[argc - 1] as fw_printenv takes them (argv[0]
// is not examined). Returns 0 or -1.
int print_variables(Environment& env, int argc, const char* const argv[]);

// One change of a variable: value set, or removed when value is empty.
struct VariableChange {
    std::string name;
    std::optional<std::string> value;
};

// fw_setenv: argv[1] is the name, argv[2]... the words of the value.
// Returns 0, or -1 with errno as fw_setenv sets it.
int set_variable(Environment& env, int argc, const char* const argv[]);

// Applies all changes in order to one loaded image and writes it once.
// Each change follows fw_setenv's rules; when one is refused, its message
// is printed and nothing is written. Returns 0, or -1 with errno as
// fw_setenv sets it. Without changes nothing is loaded or written.
int set_variables(Environment& env, std::span<const VariableChange> changes);

} // namespace fwenv
