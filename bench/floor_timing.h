#pragma once
// Timing an operation and its floor, the least work any implementation must
// do for the same result, in turn within one benchmark, so that the ratio
// between them holds however the machine's speed drifts during the run.

#include <benchmark/benchmark.h>

#include <functional>

namespace bench {

// Runs operation and floor in turn, each once per iteration (which of them
// goes first alternates), with prepare before each outside the timing. The
// benchmark's time is the operation's (register it with UseManualTime());
// the counters give the floor's time per iteration ("floor") and the ratio
// of the two totals ("x_floor"). A failing operation or floor stops the
// benchmark with an error.
void time_against_floor(benchmark::State& state, const std::function<void()>& prepare,
                        const std::function<bool()>& operation, const std::function<bool()>& floor);

} // namespace bench
