// fw_printenv: lists the boot loader's environment, or the named variables.
#include "firmware_env/command_arguments.h"
#include "firmware_env/copy_status.h"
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
                                 R"(Exit status: 0 on success, 1 when the environment cannot be read or a name
is not defined. With --status: 0 when a copy is valid, 1 when the default
environment would be used or the copies cannot be read.
)",
                             .takes_batch = false,
                             .takes_status = true,
                             .every_argument_is_a_name = true,
                             .store_option = "-n"};

} // namespace

int main(int argc, char* argv[])
{
    return fwenv_tools::run_main(tool, [&] {
        fwenv_tools::Options options;
        if (const auto status = fwenv_tools::parse_options(tool, argc, argv, options))
            return *status;
        const std::span<const char* const> words = fwenv_tools::operands(options);
        if (options.status) {
            if (!words.empty())
                return fwenv_tools::usage_error(tool, "--status takes no names");
            // A lambda, not the function itself: a reference to a Thumb
            // function has its low bit set, which UBSan takes for misalignment.
            return fwenv_tools::run_on_flash(tool, options,
                                             [](fwenv::Environment& env) { return fwenv::print_copy_status(env); });
        }
        const fwenv::PrintArguments arguments = fwenv::print_arguments(words);
        return fwenv_tools::run_on_flash(tool, options, [&](fwenv::Environment& env) {
            return fwenv::print_variables(env, arguments.names, arguments.form);
        });
    });
}
