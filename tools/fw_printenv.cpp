// fw_printenv: lists the boot loader's environment, or the named variables.
#include "firmware_env/command_arguments.h"
#include "firmware_env/copy_status.h"
#include "tools/batch_file.h"
#include "tools/commands.h"
#include "tools/tool_options.h"

namespace {

const fwenv_tools::Tool tool{.name = "fw_printenv",
                             .about = R"(Usage: fw_printenv [OPTION]... [NAME]...
       fw_printenv [OPTION]... -n NAME
       fw_printenv [OPTION]... --status
Print the boot loader's environment: every variable as name=value, one per
line, or only the variables NAME. With -n, print the value of NAME alone.

Options, given before any name:
)",
                             .own_options = R"(  --status        print the state of each configured copy instead: its
                  device and offset, whether its CRC is good, its flag
                  byte; then the flag scheme, which copy is current and
                  which one the next change is written to
)",
                             .operands = R"(are names, which may then
                  begin with '-')",
                             .notes = R"(A value follows its option's '=' (--config=FILE, not --config FILE). A
name beginning with '-' is refused as a mistyped option unless '--' comes
before it (after -n too: -n -- NAME).
)",
                             .exit_status =
                                 R"(The listing of every variable is one that fw_setenv --batch=FILE reads
back (fw_printenv > saved.env saves the environment); what no line carries
back exactly, such as a newline in a value, is reported on standard error.

Exit status: 0 on success, 1 when the environment cannot be read, a name
is not defined or a variable of the listing could not be saved. With
--status: 0 when a copy is valid, 1 when the default environment would be
used or the copies cannot be read.
)",
                             .takes_batch = false,
                             .takes_status = true,
                             .every_argument_is_a_name = true,
                             .store_option = "-n"};

} // namespace

int fwenv_tools::printenv_main(int argc, char* argv[])
{
    return fwenv_tools::run_main(tool, [&] {
        fwenv_tools::Options options;
        if (const auto status = fwenv_tools::parse_options(tool, argc, argv, options))
            return *status;
        const std::span<const char* const> words = options.operands;
        if (options.status) {
            if (!words.empty())
                return fwenv_tools::usage_error(tool, "--status takes no names");
            // A lambda, not the function itself: a reference to a Thumb
            // function has its low bit set, which UBSan takes for misalignment.
            return fwenv_tools::run_on_flash(
                tool, options, [](const fwenv::Environment& env) { return fwenv::print_copy_status(env); });
        }
        // After "--" a word spelled -n is a name like any other.
        const fwenv::PrintArguments arguments = options.operands_after_double_dash
                                                    ? fwenv::PrintArguments{{words.begin(), words.end()}}
                                                    : fwenv::print_arguments(words);
        // The whole listing is what a backup saves: fw_setenv --batch reads
        // it back, and what no line can carry back fails the listing.
        fwenv_tools::ListingForBatch listing(tool.name);
        return fwenv_tools::run_on_flash(tool, options, [&](const fwenv::Environment& env) {
            fwenv::OperationResult result = fwenv::print_variables(
                env, arguments.names, arguments.form, [&](std::string_view entry) { return listing.keep(entry); });
            if (listing.reported())
                result.result = -1;
            return result;
        });
    });
}
