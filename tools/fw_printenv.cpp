// fw_printenv: lists the boot loader's environment, or the named variables.
#include "firmware_env/command_arguments.h"
#include "tools/tool_options.h"

namespace {

const fwenv_tools::Tool tool{.name = "fw_printenv",
                             .about = R"(Usage: fw_printenv [OPTION]... [NAME]...
       fw_printenv [OPTION]... -n NAME
Print the boot loader's environment: every variable as name=value, one per
line, or only the variables NAME. With -n, print the value of NAME alone.

Options, given before any name:
)",
                             .own_options = "",
                             .operands = R"(are names, which may then
                  begin with '-')",
                             .notes = R"(A value follows its option's '=' (--config=FILE, not --config FILE). A
name beginning with '-' is refused as a mistyped option unless '--' comes
before it.
)",
                             .exit_status = R"(Exit status: 0 on success, 1 when the environment cannot be read or a name
is not defined.
)",
                             .takes_batch = false,
                             .every_argument_is_a_name = true,
                             .store_option = "-n"};

} // namespace

int main(int argc, char* argv[])
{
    return fwenv_tools::run_main(tool, [&] {
        fwenv_tools::Options options;
        if (const auto status = fwenv_tools::parse_options(tool, argc, argv, options))
            return *status;
        const fwenv::PrintArguments arguments = fwenv::print_arguments(fwenv_tools::operands(options, argc, argv));
        return fwenv_tools::run_on_flash(tool, options, [&](fwenv::Environment& env) {
            return fwenv::print_variables(env, arguments.names, arguments.form);
        });
    });
}
