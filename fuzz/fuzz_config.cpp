/*
 * Passes each libFuzzer input to the configuration-file check, which aborts on failure.
 */
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fwenv_fuzz::run_config_input(data, size);
    return 0;
}
