// fw_setenv's options and help text, kept side by side.
#include "tools/fw_setenv_options.h"

#include "firmware_env/flash/diagnostics.h"
#include "tools/fw_printenv_options.h"

#include <algorithm>

namespace fwenv_tools {

namespace {

constexpr int replace_option = first_own_option;
constexpr int defaults_option = first_own_option + 1;

constexpr option long_options[] = {
    {"batch", required_argument, nullptr, 's'},
    {"script", required_argument, nullptr, 's'},
    {"replace", required_argument, nullptr, replace_option},
    {"defaults", no_argument, nullptr, defaults_option},
    {"null", no_argument, nullptr, '0'},
    {"config", required_argument, nullptr, 'c'},
    {"image", required_argument, nullptr, image_option},
    {"lock-timeout", required_argument, nullptr, lock_timeout_option},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr const char* help_before_shared = R"(Usage: fw_setenv [OPTION]... NAME [VALUE]...
       fw_setenv [OPTION]... -s FILE
       fw_setenv [OPTION]... --replace=FILE
       fw_setenv [OPTION]... --defaults [-s FILE | NAME [VALUE]...]
Set the boot loader's variable NAME to the VALUE words joined by single
blanks, or remove NAME when no VALUE is given, and write the environment
back to flash. The changed variable moves to the end of the list; "serial#"
can be set once and never changed or removed.

Options, given before the name:
  -s, --batch=FILE, --script=FILE
                       apply the changes listed in FILE ("-": standard
                       input) in order, with one write: per line NAME=VALUE
                       (as fw_printenv lists it; VALUE to the line end,
                       maybe empty), or a name, one blank or tab and the
                       value (the rest of the line); a name alone, or
                       followed by blanks and tabs only, removes the
                       variable; a CR before the line end is dropped; blank
                       lines and lines beginning with # are skipped. The
                       tools' own messages (a listing saved with 2>&1),
                       NAME = VALUE and export NAME=VALUE are refused with
                       the form meant. When any change is refused, nothing
                       is written.
      --replace=FILE   make the environment exactly the variables of FILE
                       ("-": standard input), read as --batch reads it, in
                       its order, with one write: every other variable is
                       removed, but serial# and ethaddr stay as they are
                       when FILE does not name them. FILE is read and
                       checked whole first; one that sets no variable is
                       refused.
      --defaults       write the built-in default environment, keeping
                       serial# and ethaddr; the changes of -s FILE or of
                       NAME [VALUE]... apply on top, in the same write
  -0, --null           the entries of FILE are NAME=VALUE each ended by a
                       NUL byte, as fw_printenv -0 lists them: values may
                       hold newlines, names blanks; an entry NAME without
                       '=' removes the variable
)";

constexpr const char* help_after_shared = R"(  --                   end the options; the name that follows may begin
                       with '-', and the value words are stored as given

A value follows its option's '=' or comes as the next argument
(--config=FILE, --config FILE, -c FILE, -cFILE); short options may be given
together (-0s FILE). The options end at the name. A name beginning with '-'
is refused as a mistyped option unless '--' comes before it. The VALUE words
may begin with '-', but a VALUE word that is one of the long options of
fw_setenv or fw_printenv (--config, --config=FILE, --status, ...) is refused
as an option put after the name, unless '--' comes before the name.

Where the flash holds an environment the configuration misses (another
image size or offset, the other layout, flags of the other flag scheme),
every change is refused before anything is erased, with a line naming it
and the line of the configuration to mend.

Exit status: 0 on success, 1 when nothing or not all was written.
SIGINT, SIGTERM, SIGHUP and SIGQUIT that arrive while the change is written
are held until it is complete, and SIGPIPE is ignored from then on: the exit
status still tells whether the change took effect.
)";

} // namespace

const Tool setenv_tool{"fw_setenv", help_before_shared, help_after_shared, "+:c:s:0hV", long_options};

std::variant<SetenvOptions, int> parse_setenv_options(int argc, char* argv[])
{
    SetenvOptions options;
    const auto parsed =
        parse_command_line(setenv_tool, argc, argv, [&](int code, const char* value) -> std::optional<std::string> {
            if (code == 's')
                options.batch = value;
            else if (code == replace_option)
                options.replace = value;
            else
                options.defaults = true;
            return std::nullopt;
        });
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const CommandLine& line = std::get<CommandLine>(parsed);
    options.flash = line.flash;
    options.form = line.null ? BatchForm::nul_ended : BatchForm::lines;
    options.words = line.operands;
    const Tool& tool = setenv_tool;
    if (options.batch && options.replace)
        return usage_error(tool, "--batch and --replace cannot be combined");
    if (options.replace && options.defaults)
        return usage_error(tool, "--replace and --defaults cannot be combined");
    if (!options.words.empty() && (options.batch || options.replace))
        return usage_error(tool,
                           std::string(options.batch ? "--batch" : "--replace") + " takes no name or value arguments");
    if (line.null && !options.batch && !options.replace)
        return usage_error(tool, "-0 is for the file of --batch or --replace");
    if (options.words.empty() && !options.batch && !options.replace && !options.defaults)
        return usage_error(tool, "missing variable name");
    if (line.after_double_dash || options.words.empty())
        return options;
    if (options.words.front()[0] == '-')
        return usage_error(tool, "'" + fwenv::printable(options.words.front()) +
                                     "' where a variable name belongs; a name beginning with '-' must follow '--'");
    const auto option_word = std::find_if(options.words.begin() + 1, options.words.end(), [](const char* word) {
        return names_a_long_option(setenv_tool, word) || names_a_long_option(printenv_tool, word);
    });
    if (option_word != options.words.end())
        return usage_error(tool, "'" + fwenv::printable(*option_word) +
                                     "' after the name: options go before the name; '--' before the name stores "
                                     "such a value as given");
    return options;
}

} // namespace fwenv_tools
