// fw_printenv: lists the boot loader's environment, or the named variables.
#include "firmware_env/variables.h"
#include "tools/tool_options.h"

namespace {

const fwenv_tools::Tool tool{.name = "fw_printenv",
                             .help = R"(Usage: fw_printenv [OPTION]... [NAME]...
       fw_printenv [OPTION]... -n NAME
Print the boot loader's environment: every variable as name=value, one per
line, or only the variables NAME. With -n, print the value of NAME alone.

Options, given before any name:
  --config=FILE   read the device configuration from FILE
                  instead of /etc/fw_env.config
  --image=TYPE    the configured devices are raw flash image files of TYPE
                  (nor or nand) instead of MTD devices
  -h, --help      print this help and exit
  --version       print the version and exit
  --              end the options; what follows are names, which may then
                  begin with '-'

A value follows its option's '=' (--config=FILE, not --config FILE). A
name beginning with '-' is refused as a mistyped option unless '--' comes
before it.

Exit status: 0 on success, 1 when the environment cannot be read or a name
is not defined.
)",
                             .takes_batch = false,
                             .every_argument_is_a_name = true,
                             .store_option = "-n"};

} // namespace

int main(int argc, char* argv[])
{
    fwenv_tools::Options options;
    if (const auto status = fwenv_tools::parse_options(tool, argc, argv, options))
        return *status;
    // argv[first - 1] takes the place of the program name, never examined.
    const int first = options.first_argument;
    return fwenv_tools::run_on_flash(tool, options, [&](fwenv::Environment& env) {
        return fwenv::print_variables(env, argc - first + 1, argv + first - 1);
    });
}
