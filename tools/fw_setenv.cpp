// fw_setenv: sets or removes variables of the boot loader's environment.
#include "firmware_env/command_arguments.h"
#include "tools/batch_file.h"
#include "tools/commands.h"
#include "tools/tool_options.h"

#include <cstdio>

namespace {

const fwenv_tools::Tool tool{.name = "fw_setenv",
                             .about = R"(Usage: fw_setenv [OPTION]... NAME [VALUE]...
       fw_setenv [OPTION]... --batch=FILE
Set the boot loader's variable NAME to the VALUE words joined by single
blanks, or remove NAME when no VALUE is given, and write the environment
back to flash. The changed variable moves to the end of the list; "serial#"
can be set once and never changed or removed.

Options, given before the name:
)",
                             .own_options = R"(  --batch=FILE    apply the changes listed in FILE ("-": standard input)
                  in order, with one write: per line NAME=VALUE (as
                  fw_printenv lists it; VALUE to the line end, maybe
                  empty), or a name, one blank or tab and the value (the
                  rest of the line); a name alone, or followed by blanks
                  and tabs only, removes the variable; a CR before the
                  line end is dropped; blank lines and lines beginning
                  with # are skipped. When any change is refused, nothing
                  is written.
)",
                             .operands = R"(is the name, which may then
                  begin with '-', and the value)",
                             .notes = R"(A value follows its option's '=' (--config=FILE, not --config FILE). A
name beginning with '-' is refused as a mistyped option unless '--' comes
before it; the VALUE words may begin with '-', but a VALUE word that is one
of the options (--config=FILE, --image=TYPE, --batch=FILE,
--lock-timeout=SECONDS, --status, --help, --version) is refused as an option
put after the name, unless '--' comes before the name.
)",
                             .exit_status = R"(Exit status: 0 on success, 1 when nothing or not all was written.
SIGINT, SIGTERM, SIGHUP and SIGQUIT that arrive while the change is written
are held until it is complete: the exit status still tells whether it took
effect.
)",
                             .takes_batch = true,
                             .takes_status = false,
                             .every_argument_is_a_name = false,
                             .store_option = nullptr};

int run_batch(const fwenv_tools::Options& options)
{
    const fwenv_tools::BatchResult read = fwenv_tools::read_batch_file(*options.batch);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        std::fprintf(stderr, "%s: %s\n", tool.name, problem->c_str());
        return 1;
    }
    const auto& batch = std::get<fwenv_tools::Batch>(read);
    return fwenv_tools::run_on_flash(tool, options, [&](const fwenv::Environment& env) {
        std::size_t refused = batch.changes.size();
        const fwenv::OperationResult result = fwenv::set_variables(env, batch.changes, &refused);
        if (refused < batch.changes.size())
            std::fprintf(stderr, "%s: %s: refused; no change of the batch is written\n", tool.name,
                         batch.place(refused).c_str());
        return result;
    });
}

} // namespace

int fwenv_tools::setenv_main(int argc, char* argv[])
{
    return fwenv_tools::run_main(tool, [&] {
        fwenv_tools::Options options;
        if (const auto status = fwenv_tools::parse_options(tool, argc, argv, options))
            return *status;
        const std::span<const char* const> words = options.operands;
        if (options.batch) {
            if (!words.empty())
                return fwenv_tools::usage_error(tool, "--batch takes no name or value arguments");
            return run_batch(options);
        }
        const std::optional<fwenv::VariableChange> change = fwenv::change_arguments(words);
        if (!change)
            return fwenv_tools::usage_error(tool, "missing variable name");
        return fwenv_tools::run_on_flash(tool, options, [&](const fwenv::Environment& env) {
            return fwenv::set_variables(env, {&*change, 1});
        });
    });
}
