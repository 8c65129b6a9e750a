// fw_setenv: sets or removes variables of the boot loader's environment,
// or makes it the variables of a file or the default environment.
#include "firmware_env/command_arguments.h"
#include "tools/batch_file.h"
#include "tools/commands.h"
#include "tools/fw_setenv_options.h"

#include <algorithm>
#include <cstdio>

namespace fwenv_tools {

namespace {

const Tool& tool = setenv_tool;

// Applies changes, those of file when it is given, to the base the options
// choose, in one write.
int change_flash(const SetenvOptions& options, std::span<const fwenv::VariableChange> changes, const Batch* file)
{
    const fwenv::ChangeBase base = options.replace    ? fwenv::ChangeBase::emptied
                                   : options.defaults ? fwenv::ChangeBase::defaults
                                                      : fwenv::ChangeBase::loaded;
    return run_on_flash(tool, options.flash, [&](const fwenv::Environment& env) {
        std::size_t refused = changes.size();
        const fwenv::OperationResult result = fwenv::set_variables(env, changes, &refused, base);
        if (file != nullptr && refused < changes.size())
            std::fprintf(stderr, "%s: %s: refused; %s\n", tool.name, file->place(refused).c_str(),
                         options.replace ? "nothing is written" : "no change of the batch is written");
        return result;
    });
}

// The changes of the file of --batch or --replace, read and checked whole
// before anything else is.
int change_by_file(const SetenvOptions& options, const std::string& path)
{
    const BatchResult read = read_batch_file(path, options.form);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        std::fprintf(stderr, "%s: %s\n", tool.name, problem->c_str());
        return 1;
    }
    const auto& file = std::get<Batch>(read);
    // An empty or cut file, a save that failed, would leave no variable
    // but serial# and ethaddr.
    if (options.replace && std::ranges::none_of(file.changes, [](const fwenv::VariableChange& change) {
            return change.value.has_value();
        })) {
        std::fprintf(stderr, "%s: %s: sets no variable; --replace would remove every variable\n", tool.name,
                     file.source.c_str());
        return 1;
    }
    return change_flash(options, file.changes, &file);
}

} // namespace

int setenv_main(int argc, char* argv[])
{
    return run_main(tool, [&] {
        const auto parsed = parse_setenv_options(argc, argv);
        if (const int* status = std::get_if<int>(&parsed))
            return *status;
        const SetenvOptions& options = std::get<SetenvOptions>(parsed);
        if (options.batch || options.replace)
            return change_by_file(options, options.batch ? *options.batch : *options.replace);
        // --defaults may come without a change.
        const std::optional<fwenv::VariableChange> change = fwenv::change_arguments(options.words);
        return change_flash(options, change ? std::span(&*change, 1) : std::span<const fwenv::VariableChange>(),
                            nullptr);
    });
}

} // namespace fwenv_tools
