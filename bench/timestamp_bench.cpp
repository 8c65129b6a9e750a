// ConvertTimeStamp against the C library's way to the same text: gmtime_r
// and one snprintf.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "provider/log_record/provider_api.h"

namespace {

// Timestamps spread over 1970..2099, where both calendars agree, or up to
// 2038 where time_t has 32 bits (armhf) and gmtime_r ends there.
std::vector<std::uint32_t> timestamps()
{
    constexpr std::uint64_t end = std::min<std::uint64_t>(4102444800u, std::numeric_limits<std::time_t>::max());
    std::vector<std::uint32_t> out;
    std::uint32_t value = 12345;
    for (int i = 0; i < 4096; ++i) {
        value = value * 1664525u + 1013904223u;
        out.push_back(static_cast<std::uint32_t>(value % end));
    }
    return out;
}

// Room for six ints of any size, as the format check assumes.
const char* gmtime_text(std::uint32_t seconds, char (&out)[80])
{
    const std::time_t time = seconds;
    std::tm parts{};
    gmtime_r(&time, &parts);
    std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d.000000+800", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return out;
}

void BM_ConvertTimeStamp(benchmark::State& state)
{
    const auto inputs = timestamps();
    char baseline[80];
    for (std::uint32_t seconds : inputs)
        if (std::strcmp(ConvertTimeStamp(seconds), gmtime_text(seconds, baseline)) != 0) {
            state.SkipWithError("ConvertTimeStamp and the baseline disagree");
            return;
        }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ConvertTimeStamp(inputs[i++ % inputs.size()]));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ConvertTimeStamp);

void BM_GmtimeSnprintfBaseline(benchmark::State& state)
{
    const auto inputs = timestamps();
    char text[80];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gmtime_text(inputs[i++ % inputs.size()], text));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_GmtimeSnprintfBaseline);

} // namespace

BENCHMARK_MAIN();
