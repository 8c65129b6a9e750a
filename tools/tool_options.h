// What fw_printenv and fw_setenv share: parsing a command line with
// getopt_long (each tool has its own option table and help text, in
// fw_printenv_options.cpp and fw_setenv_options.cpp), the options both
// take, running a store operation over the flash they select, and the end
// of a run: the exit status, standard output checked.
#pragma once

#include "firmware_env/environment.h"
#include "firmware_env/failure.h"
#include "firmware_env/flash/image_file_port.h"

#include <getopt.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fwenv_tools {

// A command as the command line sees it.
struct Tool {
    const char* name;
    // What --help prints, around the lines of the options both tools take
    // (help_text puts them together).
    const char* help_before_shared;
    const char* help_after_shared;
    // getopt's string of short options, "+:" first: parsing stops at the
    // first operand, and a missing value is told from an unknown option.
    const char* short_options;
    const option* long_options; // ended by an entry of zeros
};

// The codes of the options in the tables: a short option's letter, or one
// of these for an option without a short form, the tools' own from
// first_own_option on.
enum OptionCode : int {
    image_option = 256,
    lock_timeout_option,
    first_own_option,
};

// What the options both tools take select: the configuration, the kind of
// flash and the wait for the lock.
struct FlashOptions {
    std::string config = "/etc/fw_env.config";
    std::optional<fwenv::ImageMedium> image_type; // what the image files hold, if they are used
    std::chrono::milliseconds lock_timeout = fwenv::default_lock_timeout;
};

// A command line parsed by parse_command_line.
struct CommandLine {
    FlashOptions flash;
    bool null = false; // -0: entries are ended by NUL bytes, not newlines
    // The arguments behind the options, in order.
    std::vector<const char*> operands{};
    // Whether "--" ended the options: the operands may then begin with '-'.
    bool after_double_dash = false;
};

// Takes one of a tool's own options: its code and its value (null when it
// takes none). Returns the problem to report as bad usage, or nothing.
using OwnOption = std::function<std::optional<std::string>(int code, const char* value)>;

// Parses the options in front of the operands with getopt_long, in POSIX
// order: the first operand, or "--", ends them. A value follows its option
// as "--opt=VALUE", "--opt VALUE", "-oVALUE" or "-o VALUE", and must not
// be empty; short options bundle. Takes the options both tools share
// (--config, --image, --lock-timeout, -0, --help, --version) and hands
// the others to own. Returns the command line, or the exit status to end
// with at once: 0 after --help or --version, 1 after the one line of bad
// usage and the hint to --help.
std::variant<CommandLine, int> parse_command_line(const Tool& tool, int argc, char* argv[], const OwnOption& own);

// What tool's --help prints.
std::string help_text(const Tool& tool);

// Whether word is one of tool's long options, "--name" or "--name=VALUE".
bool names_a_long_option(const Tool& tool, std::string_view word);

// Bad usage: "<tool>: <problem>" and the hint to --help on standard error.
// Returns the exit status 1.
int usage_error(const Tool& tool, const std::string& problem);

// Runs a tool's main body; an exception ends it with "<tool>: <what>" on
// standard error and the exit status 1, never with an abort. Then flushes
// and closes standard output: when anything written to it was lost (a full
// disk, a closed descriptor), "<tool>: write error: <reason>" and the exit
// status 1, so that a listing saved to a file never passes for a backup it
// is not.
int run_main(const Tool& tool, const std::function<int()>& body);

using Operation = std::function<fwenv::OperationResult(const fwenv::Environment&)>;

// Runs operation on an environment over the MTD devices, or over image
// files when options.image_type is set, with run_operation.
int run_on_flash(const Tool& tool, const FlashOptions& options, const Operation& operation);

// Runs operation on env and turns its result into an exit status.
//
// From the moment a change starts altering flash (env.before_flash_changes)
// SIGINT, SIGTERM, SIGHUP and SIGQUIT are held, those the tool does not
// ignore, until the exit status says whether the change took effect: a
// signal that stopped the tool half way would leave the status of the
// signal, whatever the flash holds. After a held signal one line says so
// ("<tool>: SIGINT held until the change was complete: the change is in
// effect", or "... the change failed"), and the tool ends with the
// change's status, 0 or 1. From the same moment SIGPIPE is ignored until
// the tool exits: a message that finds its pipe closed (the reader ended
// by the same Ctrl-C) is lost, and the status is still the change's. A
// signal before that (waiting for the lock, reading the copies) stops the
// tool as it would any program.
//
// After a failure, a line follows the store's messages where the stage it
// failed at calls for one: naming the configuration file when it cannot be
// opened ("<tool>: configuration file <path>: <reason>"), pointing to
// --image when a configured device is a regular file.
int run_operation(const Tool& tool, fwenv::Environment& env, const Operation& operation);

} // namespace fwenv_tools
