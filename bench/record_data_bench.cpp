// The RecordData text builder against one snprintf with the text's format.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "provider/record/log_record.h"
#include "provider/sel/sel_entry.h"

namespace {

using ipmi_provider::SelEntry;
namespace at = ipmi_provider::sel_field;

// Entries with pseudo-random bytes, plus the all-0 and all-255 extremes.
std::vector<SelEntry> entries()
{
    // The seed is fixed, so each call returns the same entries and both benchmarks time the same
    // inputs.
    std::vector<SelEntry> out(1024);
    std::uint32_t value = 2463534242u;
    for (SelEntry& entry : out)
        for (std::uint8_t& byte : entry) {
            // A xorshift step maps only 0 to 0, so the state, starting from a non-zero seed, never
            // gets stuck there.
            value ^= value << 13;
            value ^= value >> 17;
            value ^= value << 5;
            byte = static_cast<std::uint8_t>(value);
        }
    out[0].fill(0);
    out[1].fill(255);
    return out;
}

// Serves both as the timed baseline and as the expected text for format_record_data. Taking out as
// a reference to an array keeps sizeof out equal to the full capacity; a pointer parameter would
// give the pointer's size.
int snprintf_record_data(const SelEntry& entry, char (&out)[ipmi_provider::record_data_capacity])
{
    const ipmi_provider::RecordBytes e = ipmi_provider::record_of(entry);
    // The top bit picks the word and the low seven bits are printed as a number: 0x81 gives
    // "false*1", 0x01 gives "true*1".
    const unsigned direction = e[at::event_dir_type];
    return std::snprintf(out, sizeof out, "*%d.0.%d*%d %d*%d*%d %d %d %d*%d %d*%d*%d*%d*%s*%d*%d*%d*%d*32473*",
                         e[at::sensor_number], ipmi_provider::record_id_of(entry), e[at::record_id],
                         e[at::record_id + 1], e[at::record_type], e[at::timestamp], e[at::timestamp + 1],
                         e[at::timestamp + 2], e[at::timestamp + 3], e[at::generator_id], e[at::generator_id + 1],
                         e[at::evm_revision], e[at::sensor_type], e[at::sensor_number],
                         (direction & 0x80) ? "false" : "true", direction & 0x7F, e[at::event_data1],
                         e[at::event_data2], e[at::event_data3]);
}

void BM_FormatRecordData(benchmark::State& state)
{
    const auto inputs = entries();
    char text[ipmi_provider::record_data_capacity];
    char baseline[ipmi_provider::record_data_capacity];
    // Compares the two texts for every entry before the timed loop, so the times compare equal
    // work and the check costs them nothing.
    for (const SelEntry& entry : inputs) {
        ipmi_provider::format_record_data(entry, text);
        snprintf_record_data(entry, baseline);
        if (std::strcmp(text, baseline) != 0) {
            state.SkipWithError("format_record_data and snprintf disagree");
            return;
        }
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // The index wraps, so iteration 1024 takes entry 0 again. DoNotOptimize keeps the result
        // alive, and ClobberMemory makes the compiler treat the bytes written to text as needed.
        benchmark::DoNotOptimize(ipmi_provider::format_record_data(inputs[i++ % inputs.size()], text));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatRecordData);

// Repeats the loop above with the same inputs and barriers, so the two times differ by the
// formatter alone.
void BM_SnprintfBaseline(benchmark::State& state)
{
    const auto inputs = entries();
    char text[ipmi_provider::record_data_capacity];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(snprintf_record_data(inputs[i++ % inputs.size()], text));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SnprintfBaseline);

} // namespace

BENCHMARK_MAIN();
