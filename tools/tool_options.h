// What fw_printenv and fw_setenv share: their long options, help and
// version texts, running a store operation over the flash they select, and
// the end of a run: the exit status, standard output checked.
#pragma once

#include "firmware_env/environment.h"
#include "firmware_env/failure.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fwenv_tools {

// What --help says of a tool is its about text, its own options, the
// options both tools share, what follows "--", notes on the arguments and
// its exit status.
struct Tool {
    const char* name;
    const char* about;       // usage, purpose and the options' heading
    const char* own_options; // listed before the shared ones
    const char* operands;    // what follows "--", after "what follows "
    const char* notes;       // on the arguments, after the options
    const char* exit_status;
    bool takes_batch;  // whether --batch=FILE is an option
    bool takes_status; // whether --status is an option
    // Whether every argument after the options is a name (fw_printenv), or
    // only the first, the rest being value words (fw_setenv).
    bool every_argument_is_a_name;
    // The store's own option that may stand in front of the names ("-n"),
    // or null.
    const char* store_option;
};

struct Options {
    std::string config = "/etc/fw_env.config";
    std::optional<std::uint8_t> image_type; // MTD type of the image files, if any
    std::optional<std::string> batch;
    std::chrono::milliseconds lock_timeout = fwenv::default_lock_timeout;
    bool status = false; // report the copies instead of the variables
    // The arguments behind the options: names, or a name and value words;
    // the store_option first when it was given.
    std::vector<const char*> operands{};
    // Whether "--" ended the options: every operand is then a name or a
    // value, the store_option's spelling too.
    bool operands_after_double_dash = false;
};

// Parses the options in front of the names: the long options, given as
// "--name" or "--name=value" (--status and the flags without a value), and
// -h. Parsing stops at the first other argument or after "--", which may
// also follow the store_option. Unless "--" came before it, a name
// beginning with '-' is bad usage: it is a mistyped or misplaced option far
// more often than a variable's name; so is a value word that names one of
// the tools' options (--config=FILE after the name would otherwise be
// stored as part of the value, and the real environment changed). Returns
// the exit status to end with at once (help, version, bad usage after its
// message), or nothing to go on.
std::optional<int> parse_options(const Tool& tool, int argc, char* argv[], Options& options);

// Runs a tool's main body; an exception ends it with "<tool>: <what>" on
// standard error and the exit status 1, never with an abort. Then flushes
// and closes standard output: when anything written to it was lost (a full
// disk, a closed pipe), "<tool>: write error: <reason>" and the exit status
// 1, so that a listing saved to a file never passes for a backup it is not.
int run_main(const Tool& tool, const std::function<int()>& body);

// Bad usage: "<tool>: <problem>" and the hint to --help on standard error.
// Returns the exit status 1.
int usage_error(const Tool& tool, const std::string& problem);

using Operation = std::function<fwenv::OperationResult(const fwenv::Environment&)>;

// Runs operation on an environment over the MTD devices, or over image
// files when options.image_type is set, with run_operation.
int run_on_flash(const Tool& tool, const Options& options, const Operation& operation);

// Runs operation on env and turns its result into an exit status.
//
// From the moment a change starts altering flash (env.before_flash_changes)
// SIGINT, SIGTERM, SIGHUP and SIGQUIT are held, those the tool does not
// ignore, until the exit status says whether the change took effect: a
// signal that stopped the tool half way would leave the status of the
// signal, whatever the flash holds. After a held signal one line says so
// ("<tool>: SIGINT held until the change was complete: the change is in
// effect", or "... the change failed"), and the tool ends with the
// change's status, 0 or 1. A signal before that (waiting for the lock,
// reading the copies) stops the tool as it would any program.
//
// After a failure, a line follows the store's messages where the stage it
// failed at calls for one: naming the configuration file when it cannot be
// opened ("<tool>: configuration file <path>: <reason>"), pointing to
// --image when a configured device is a regular file.
int run_operation(const Tool& tool, fwenv::Environment& env, const Operation& operation);

} // namespace fwenv_tools
