// The RecordData text builder against one snprintf with the text's format.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "provider/log_record.h"
#include "provider/sel_entry.h"

namespace {

using ipmi_provider::SelEntry;
namespace at = ipmi_provider::sel_offset;

// Entries with pseudo-random bytes, plus the all-0 and all-255 extremes.
std::vector<SelEntry> entries() {
  std::vector<SelEntry> out(1024);
  std::uint32_t value = 2463534242u;
  for (SelEntry &entry : out)
    for (std::uint8_t &byte : entry) {
      value ^= value << 13;
      value ^= value >> 17;
      value ^= value << 5;
      byte = static_cast<std::uint8_t>(value);
    }
  out[0].fill(0);
  out[1].fill(255);
  return out;
}

int snprintfRecordData(const SelEntry &e, char (&out)[ipmi_provider::kRecordDataCapacity]) {
  const unsigned direction = e[at::kEventDirType];
  return std::snprintf(out, sizeof out,
                       "*%d.0.%d*%d %d*%d*%d %d %d %d*%d %d*%d*%d*%d*%s*%d*%d*%d*%d*32473*",
                       e[at::kSensorNumber], ipmi_provider::recordIdOf(e), e[at::kRecordId],
                       e[at::kRecordId + 1], e[at::kRecordType], e[at::kTimestamp],
                       e[at::kTimestamp + 1], e[at::kTimestamp + 2], e[at::kTimestamp + 3],
                       e[at::kGeneratorId], e[at::kGeneratorId + 1], e[at::kEvmRevision],
                       e[at::kSensorType], e[at::kSensorNumber],
                       (direction & 0x80) ? "false" : "true", direction & 0x7F,
                       e[at::kEventData1], e[at::kEventData2], e[at::kEventData3]);
}

void BM_FormatRecordData(benchmark::State &state) {
  const auto inputs = entries();
  char text[ipmi_provider::kRecordDataCapacity];
  char baseline[ipmi_provider::kRecordDataCapacity];
  for (const SelEntry &entry : inputs) {
    ipmi_provider::formatRecordData(entry, text);
    snprintfRecordData(entry, baseline);
    if (std::strcmp(text, baseline) != 0) {
      state.SkipWithError("formatRecordData and snprintf disagree");
      return;
    }
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ipmi_provider::formatRecordData(inputs[i++ % inputs.size()], text));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatRecordData);

void BM_SnprintfBaseline(benchmark::State &state) {
  const auto inputs = entries();
  char text[ipmi_provider::kRecordDataCapacity];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(snprintfRecordData(inputs[i++ % inputs.size()], text));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SnprintfBaseline);

} // namespace

BENCHMARK_MAIN();
