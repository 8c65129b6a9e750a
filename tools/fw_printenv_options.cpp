// fw_printenv's options and help text, kept side by side.
#include "tools/fw_printenv_options.h"

#include "firmware_env/flash/diagnostics.h"

#include <string>

namespace fwenv_tools {

namespace {

constexpr int status_option = first_own_option;

constexpr option long_options[] = {
    {"null", no_argument, nullptr, '0'},
    {"status", no_argument, nullptr, status_option},
    {"config", required_argument, nullptr, 'c'},
    {"image", required_argument, nullptr, image_option},
    {"lock-timeout", required_argument, nullptr, lock_timeout_option},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr const char* help_before_shared = R"(Usage: fw_printenv [OPTION]... [NAME]...
       fw_printenv [OPTION]... -n NAME
       fw_printenv [OPTION]... --status
Print the boot loader's environment: every variable as name=value, one per
line, or only the variables NAME. With -n, print the value of NAME alone.

Options, given before any name:
  -n                   print the value of the one NAME alone
  -0, --null           end each entry or value with a NUL byte instead of a
                       newline: values holding newlines are listed too, in
                       the form that fw_setenv -0 --replace=FILE reads back
      --status         print the state of each configured copy instead: the
                       kind of device, the device and offset, whether its
                       CRC is good, its flag byte; what the flash holds
                       where the configuration says otherwise; then the
                       flag scheme, which copy is current and which one the
                       next change is written to
)";

constexpr const char* help_after_shared = R"(  --                   end the options; the names that follow may begin
                       with '-'

A value follows its option's '=' or comes as the next argument
(--config=FILE, --config FILE, -c FILE, -cFILE); short options may be given
together (-n0). The options end at the first name. A name beginning with
'-' is refused as a mistyped option unless '--' comes before it
(fw_printenv -n -- -x).

The listing of every variable is one that fw_setenv --batch=FILE reads
back (fw_printenv > saved.env saves the environment); an entry that no line
carries back exactly, such as one with a newline in its value, is left out
and reported on standard error. With -0 only an entry without '=' or with
an empty name is left out, and fw_printenv -0 > saved.env with fw_setenv -0
--replace=saved.env brings the same list back. A name with more than one
entry is listed and reported in either form.

Where the flash holds an environment the configuration misses (another
image size or offset, the other layout, flags of the other flag scheme), a
line after the warning names it and the line of the configuration to mend:
the listing is then no backup, and fw_setenv refuses every change.

Exit status: 0 on success, 1 when the environment cannot be read, a name
is not defined, a variable of the listing could not be saved or the
configuration does not match what the flash holds. With --status: 0 when a
copy is valid and nothing mismatches, 1 when the default environment would
be used, a change would be refused or the copies cannot be read. Output to a pipe whose reader has gone
ends the command by SIGPIPE, as it ends other programs.
)";

} // namespace

const Tool printenv_tool{"fw_printenv", help_before_shared, help_after_shared, "+:c:n0hV", long_options};

std::variant<PrintenvOptions, int> parse_printenv_options(int argc, char* argv[])
{
    PrintenvOptions options;
    const auto parsed = parse_command_line(printenv_tool, argc, argv,
                                           [&](int code, const char* /*value*/) -> std::optional<std::string> {
                                               if (code == 'n')
                                                   options.form = fwenv::PrintForm::value_only;
                                               else
                                                   options.status = true;
                                               return std::nullopt;
                                           });
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const CommandLine& line = std::get<CommandLine>(parsed);
    options.flash = line.flash;
    options.terminator = line.null ? '\0' : '\n';
    options.names.assign(line.operands.begin(), line.operands.end());
    if (!line.after_double_dash) {
        for (const std::string_view name : options.names)
            if (name.starts_with('-'))
                return usage_error(printenv_tool, "'" + fwenv::printable(name) +
                                                      "' where a variable name belongs; a name beginning with '-' "
                                                      "must follow '--'");
    }
    if (options.status && !options.names.empty())
        return usage_error(printenv_tool, "--status takes no names");
    if (options.status && (options.form == fwenv::PrintForm::value_only || line.null))
        return usage_error(printenv_tool, "--status takes neither -n nor -0");
    return options;
}

} // namespace fwenv_tools
