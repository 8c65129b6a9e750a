// Changing a full environment on simulated flash: one fw_setenv (load,
// change, CRC, write back), and 50 changes written once as a batch against
// the same 50 changes as 50 fw_setenv calls. Every value keeps its length,
// so the environment stays full and no change runs out of room.

#include "bench/firmware_env/env_bench_rig.h"
#include "firmware_env/variables.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using env_bench::Layout;
using env_bench::Rig;

constexpr std::size_t changes_per_round = 50;

// The changes of one round: consecutive variables from a position that
// moves on each round, all set to the round's value.
std::vector<fwenv::VariableChange> round_changes(const Rig& rig, std::uint64_t round, std::size_t count)
{
    std::vector<fwenv::VariableChange> changes;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t index = (round * count + k) % rig.variable_count();
        changes.push_back({env_bench::variable_name(index), env_bench::changed_value(round)});
    }
    return changes;
}

int set_one(Rig& rig, const fwenv::VariableChange& change)
{
    return fwenv::set_variables(rig.env(), {&change, 1}).result;
}

int set_batch(Rig& rig, const std::vector<fwenv::VariableChange>& changes)
{
    return fwenv::set_variables(rig.env(), changes).result;
}

int set_each(Rig& rig, const std::vector<fwenv::VariableChange>& changes)
{
    for (const fwenv::VariableChange& change : changes) {
        if (set_one(rig, change) != 0)
            return -1;
    }
    return 0;
}

// Runs one round of count changes per iteration through apply, then checks
// that the last round's values are what the flash now holds.
template <typename Apply>
void run_rounds(benchmark::State& state, const Layout& layout, std::size_t count, Apply apply)
{
    Rig rig(layout);
    std::uint64_t round = 0;
    std::vector<fwenv::VariableChange> changes;
    for (auto _ : state) {
        state.PauseTiming();
        changes = round_changes(rig, round++, count);
        state.ResumeTiming();
        if (apply(rig, changes) != 0) {
            state.SkipWithError("the change was not written");
            break;
        }
    }
    if (state.error_occurred())
        return;
    rig.report_counters(state);
    for (const fwenv::VariableChange& change : changes) {
        if (fwenv::get_variable(rig.env(), change.name) != change.value) {
            state.SkipWithError("a changed value did not reach the flash");
            return;
        }
    }
}

void BM_SetOne(benchmark::State& state, const Layout& layout)
{
    run_rounds(state, layout, 1,
               [](Rig& rig, const std::vector<fwenv::VariableChange>& changes) { return set_one(rig, changes[0]); });
}

void BM_Set50Batch(benchmark::State& state, const Layout& layout)
{
    run_rounds(state, layout, changes_per_round, set_batch);
}

void BM_Set50Single(benchmark::State& state, const Layout& layout)
{
    run_rounds(state, layout, changes_per_round, set_each);
}

constexpr env_bench::LayoutBenchmark benchmarks[] = {
    {"fw_setenv_one", BM_SetOne},
    {"fw_setenv_50_batch", BM_Set50Batch},
    {"fw_setenv_50_single", BM_Set50Single},
};

} // namespace

int main(int argc, char** argv)
{
    return env_bench::run_over_layouts(argc, argv, benchmarks);
}
