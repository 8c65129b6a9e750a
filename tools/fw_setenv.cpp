// fw_setenv: sets or removes variables of the boot loader's environment.
#include "firmware_env/command_arguments.h"
#include "tools/batch_file.h"
#include "tools/commands.h"
#include "tools/fw_setenv_options.h"

#include <cstdio>

namespace fwenv_tools {

namespace {

const Tool& tool = setenv_tool;

int run_batch(const SetenvOptions& options)
{
    const BatchResult read = read_batch_file(*options.batch);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        std::fprintf(stderr, "%s: %s\n", tool.name, problem->c_str());
        return 1;
    }
    const auto& batch = std::get<Batch>(read);
    return run_on_flash(tool, options.flash, [&](fwenv::Environment& env) {
        std::size_t refused = batch.changes.size();
        const int result = fwenv::set_variables(env, batch.changes, &refused);
        if (refused < batch.changes.size())
            std::fprintf(stderr, "%s: %s: refused; no change of the batch is written\n", tool.name,
                         batch.place(refused).c_str());
        return result;
    });
}

} // namespace

int setenv_main(int argc, char* argv[])
{
    return run_main(tool, [&] {
        const auto parsed = parse_setenv_options(argc, argv);
        if (const int* status = std::get_if<int>(&parsed))
            return *status;
        const SetenvOptions& options = std::get<SetenvOptions>(parsed);
        if (options.batch)
            return run_batch(options);
        const std::optional<fwenv::VariableChange> change = fwenv::change_arguments(options.words);
        return run_on_flash(tool, options.flash, [&](fwenv::Environment& env) {
            return fwenv::set_variables(env, {&*change, 1});
        });
    });
}

} // namespace fwenv_tools
