// fw_printenv: lists the boot loader's environment, or the named variables.
#include "firmware_env/copy_status.h"
#include "tools/batch_file.h"
#include "tools/commands.h"
#include "tools/fw_printenv_options.h"

int fwenv_tools::printenv_main(int argc, char* argv[])
{
    const Tool& tool = printenv_tool;
    return run_main(tool, [&] {
        const auto parsed = parse_printenv_options(argc, argv);
        if (const int* status = std::get_if<int>(&parsed))
            return *status;
        const PrintenvOptions& options = std::get<PrintenvOptions>(parsed);
        if (options.status) {
            // A lambda, not the function itself: a reference to a Thumb
            // function has its low bit set, which UBSan takes for misalignment.
            return run_on_flash(tool, options.flash,
                                [](const fwenv::Environment& env) { return fwenv::print_copy_status(env); });
        }
        // The whole listing is what a backup saves: fw_setenv --batch or
        // --replace reads it back, and what its form cannot carry back
        // fails the listing. So does a configuration at odds with the
        // flash: what is listed is the default environment, or a copy the
        // boot loader may not take, and `fw_printenv > saved.env && ...`
        // must stop there.
        ListingForBatch listing(tool.name, options.terminator == '\0' ? BatchForm::nul_ended : BatchForm::lines);
        return run_on_flash(tool, options.flash, [&](const fwenv::Environment& env) {
            fwenv::OperationResult result = fwenv::print_variables(
                env, options.names, options.form, [&](std::string_view entry) { return listing.keep(entry); },
                options.terminator);
            if (listing.reported() || result.mismatched)
                result.result = -1;
            return result;
        });
    });
}
