// Reading a full environment from simulated flash: fw_printenv of every
// variable, and fw_getenv of the last variable, which the lookup reaches
// only after walking all the others. Each call loads every copy afresh.

#include "bench/firmware_env/env_bench_rig.h"
#include "firmware_env/variables.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using env_bench::Layout;
using env_bench::Rig;

void BM_PrintAll(benchmark::State& state, const Layout& layout)
{
    Rig rig(layout);

    // Checked once: the listing holds every seeded variable in order.
    const std::filesystem::path listing = rig.directory() / "listing";
    int result = 0;
    {
        const env_bench::StdoutRedirect to_file(listing.c_str());
        result = fwenv::print_variables(rig.env(), {}, fwenv::PrintForm::entries).result;
    }
    if (result != 0 || test_support::read_file(listing) != rig.listing()) {
        state.SkipWithError("fw_printenv does not list the seeded environment");
        return;
    }

    rig.reset_counters();
    {
        const env_bench::StdoutRedirect discard("/dev/null");
        for (auto _ : state) {
            if (fwenv::print_variables(rig.env(), {}, fwenv::PrintForm::entries).result != 0) {
                state.SkipWithError("fw_printenv failed");
                break;
            }
        }
    }
    rig.report_counters(state);
}

void BM_GetLast(benchmark::State& state, const Layout& layout)
{
    Rig rig(layout);
    const std::size_t last = rig.variable_count() - 1;
    const std::string name = env_bench::variable_name(last);
    const std::string expected = env_bench::seeded_value(last);
    for (auto _ : state) {
        if (fwenv::get_variable(rig.env(), name) != expected) {
            state.SkipWithError("fw_getenv does not find the last variable's value");
            break;
        }
    }
    rig.report_counters(state);
}

constexpr env_bench::LayoutBenchmark benchmarks[] = {
    {"fw_printenv_all", BM_PrintAll},
    {"fw_getenv_last", BM_GetLast},
};

} // namespace

int main(int argc, char** argv)
{
    return env_bench::run_over_layouts(argc, argv, benchmarks);
}
