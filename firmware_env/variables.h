// The variable operations on the environment: the C++ interface behind
// fw_getenv, fw_printenv and fw_setenv, for the exported C layer, the
// command-line tools and tests.
//
// Each operation loads the environment through env (its configuration path
// and flash port), works on the loaded image, and lets it go before it
// returns. Nothing of env is changed: threads may share one. The argument vectors of the C functions and the tools are
// turned into these arguments by command_arguments.h. Values and entries go to standard output, messages to env's
// diagnostics sink, byte for byte as the exported functions print them. Every lookup finds a variable by the name rule
// of entries.h.
#pragma once

#include "firmware_env/entries.h"
#include "firmware_env/environment.h"
#include "firmware_env/failure.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fwenv {

// fw_getenv: the value of name, or nothing (environment not loadable or
// not terminated, or no such variable).
std::optional<std::string> get_variable(const Environment& env, std::string_view name);

enum class PrintForm {
    entries,    // name=value
    value_only, // the value alone, of exactly one name
};

// Decides for each entry of a listing of every entry whether it is
// printed: the tools leave out, and report, what a batch cannot read back.
using ListingFilter = std::function<bool(std::string_view entry)>;

// fw_printenv: with no names every entry (those that keep, when given,
// keeps), else each name's entry in the given form ("## Error: \"%s\" not
// defined\n" for a missing one, the others still printed), each followed
// by terminator: a newline, or a NUL for values that hold newlines. The
// result is 0, or -1 also when standard output does not take the text (each
// write checked, and standard output flushed before returning, so a full
// disk shows now; errno as the write left it); the failure tells where
// loading failed, when it did, and mismatched whether the load found the
// configuration at odds with the flash (see load_environment in copies.h):
// what is printed is then no backup of the board, though the result stays
// 0, as the exported fw_printenv returns it.
OperationResult print_variables(const Environment& env, std::span<const std::string_view> names, PrintForm form,
                                const ListingFilter& keep = {}, char terminator = '\n');

// What the changes of set_variables apply to.
enum class ChangeBase {
    loaded,   // the environment as loaded
    defaults, // the default environment
    emptied,  // a list of no variable
};

// fw_setenv: applies all changes in order to one loaded image and writes
// it once. Each change follows fw_setenv's rules; when one is refused, its
// message is printed, its index in changes goes to refused when given, and
// nothing is written. An empty name and a name holding '=' are refused
// before anything is loaded ("Error: empty variable name", "Error: variable
// name \"a=b\" must not contain '='", EINVAL). The result is 0, or -1 with
// errno as fw_setenv sets it, with the failure where loading failed.
// Changes that leave the variable area of a valid copy byte for byte as it
// was read write nothing; the default environment, loaded for want of a
// valid copy, is always written.
//
// With a base other than the loaded environment the changes apply to that
// base, on which serial# and ethaddr are first set as loaded (the values
// in use), ethaddr only when no change names it: serial# stays protected,
// and neither identity of the board is lost. Those two come in the loaded
// list's order, behind the defaults or as the first entries; the bytes
// behind the new list stay as they were, so a base that gives the list
// back writes nothing. When setting the two is refused (an area too small
// for the defaults and them), refused gets changes.size(). Without changes
// and with the loaded base nothing is loaded or written.
//
// This is the one operation that changes the environment: load, apply,
// write back, each step once.
OperationResult set_variables(const Environment& env, std::span<const VariableChange> changes,
                              std::size_t* refused = nullptr, ChangeBase base = ChangeBase::loaded);

} // namespace fwenv
