// What fw_printenv and fw_setenv share: their long options, help and
// version texts, and running a store operation over the flash they select.
#pragma once

#include "firmware_env/environment.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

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
    bool status = false;    // report the copies instead of the variables
    int first_argument = 1; // argv index of the first name
};

// Parses the options in front of the names: the long options, given as
// "--name" or "--name=value" (--status and the flags without a value), and -h. Parsing stops at the first other
// argument or after "--". Unless "--" came first, a name (after the
// store_option, if given) beginning with '-' is bad usage: it is a mistyped
// or misplaced option far more often than a variable's name. The value
// words after the name (every_argument_is_a_name unset) are never looked
// at. Returns the exit status to end with at once (help, version, bad
// usage after its message), or nothing to go on.
std::optional<int> parse_options(const Tool& tool, int argc, char* argv[], Options& options);

// The arguments behind the options: names, or a name and value words.
std::span<const char* const> operands(const Options& options, int argc, const char* const argv[]);

// Runs a tool's main body; an exception ends it with "<tool>: <what>" on
// standard error and the exit status 1, never with an abort.
int run_main(const Tool& tool, const std::function<int()>& body);

// Bad usage: "<tool>: <problem>" and the hint to --help on standard error.
// Returns the exit status 1.
int usage_error(const Tool& tool, const std::string& problem);

// Runs operation on an environment over the MTD devices, or over image
// files when options.image_type is set, and turns its result into an exit
// status. When it fails on MTD devices and a configured device is a regular
// file, a line after the library's messages points to --image.
int run_on_flash(const Tool& tool, const Options& options, const std::function<int(fwenv::Environment&)>& operation);

} // namespace fwenv_tools
