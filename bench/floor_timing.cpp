/*
 * Keeps one running steady-clock total for the operation and one for the floor over the whole
 * loop. Each iteration reports only the growth of the operation's total, and the ratio is worked
 * out from both totals once the loop ends.
 */
#include "bench/floor_timing.h"

#include <chrono>

namespace bench {

void time_against_floor(benchmark::State& state, const std::function<void()>& prepare,
                        const std::function<bool()>& operation, const std::function<bool()>& floor)
{
    using clock = std::chrono::steady_clock;
    const auto timed = [&](const std::function<bool()>& work, clock::duration& total) {
        prepare();
        const clock::time_point start = clock::now();
        const bool done = work();
        total += clock::now() - start;
        return done;
    };
    clock::duration operation_total{};
    clock::duration floor_total{};
    bool floor_first = false;
    for (auto _ : state) {
        const clock::duration before = operation_total;
        // The && ends the pair at the first failure, so the second callable and its prepare do not
        // run after it.
        const bool done = floor_first ? timed(floor, floor_total) && timed(operation, operation_total)
                                      : timed(operation, operation_total) && timed(floor, floor_total);
        if (!done) {
            state.SkipWithError("the operation or its floor failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(operation_total - before).count());
        floor_first = !floor_first;
    }
    const double floor_seconds = std::chrono::duration<double>(floor_total).count();
    state.counters["floor"] = benchmark::Counter(floor_seconds, benchmark::Counter::kAvgIterations);
    // With a floor total of 0 the ratio is left out instead of dividing by zero.
    if (floor_seconds > 0)
        state.counters["x_floor"] = std::chrono::duration<double>(operation_total).count() / floor_seconds;
}

} // namespace bench
