// What fw_printenv and fw_setenv share: their long options, help and
// version texts, and running a store operation over the flash they select.
#pragma once

#include "firmware_env/environment.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace fwenv_tools {

// What --help says of a tool is its about text, its own options, the
// options both tools share, what follows "--", and its exit status.
struct Tool {
    const char* name;
    const char* about;        // usage, purpose and the options' heading
    const char* own_options;  // listed before the shared ones
    const char* operands;     // what follows "--", after "what follows "
    const char* exit_status;
    bool takes_batch;         // whether --batch=FILE is an option
};

struct Options {
    std::string config = "/etc/fw_env.config";
    std::optional<std::uint8_t> image_type; // MTD type of the image files, if any
    std::optional<std::string> batch;
    int first_argument = 1; // argv index of the first name
};

// Parses the long options in front of the names: parsing stops at the
// first argument that does not begin with "--" (so "-n" and values starting
// with '-' are left alone) or after "--". Returns the exit status to end
// with at once (--help, --version, bad usage after its message), or nothing
// to go on.
std::optional<int> parse_options(const Tool& tool, int argc, char* argv[], Options& options);

// The arguments behind the options: names, or a name and value words.
std::span<const char* const> operands(const Options& options, int argc, const char* const argv[]);

// Bad usage: "<tool>: <problem>" and the hint to --help on standard error.
// Returns the exit status 1.
int usage_error(const Tool& tool, const std::string& problem);

// Runs operation on an environment over the MTD devices, or over image
// files when options.image_type is set, and turns its result into an exit
// status.
int run_on_flash(const Options& options, const std::function<int(fwenv::Environment&)>& operation);

} // namespace fwenv_tools
