// IPMI_LogRecordProviderEnumInstances over a full SEL of 65535 entries with
// the broker in no-op mode: time and heap allocations per record.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "bench/allocation_counter.h"
#include "bench/full_sel.h"
#include "provider/log_record/provider_api.h"
#include "standins/cmpi_broker/test_broker.h"
#include "standins/ipmi_fake/ipmi_fake.h"

namespace {

void BM_EnumInstancesFullSel(benchmark::State& state)
{
    ipmi_fake::reset();
    ipmi_fake::set_records(bench::full_sel_records());
    ipmi_fake::set_recording(false);
    cmpi_test::Broker broker(cmpi_test::Mode::no_op);
    CMPIStatus factory_status{CMPI_RC_OK, nullptr};
    CMPIInstanceMI* mi = IPMI_LogRecordProvider_Create_InstanceMI(broker.cmpi(), broker.context(), &factory_status);
    const CMPIResult* result = broker.new_result();
    const CMPIObjectPath* reference = broker.new_path("root/cimv2", "IPMI_LogRecord");

    // Proves that the counter sees a plain malloc before its figures are used; otherwise a dead
    // counter would pass for an enumeration that allocates nothing. The volatile pointer keeps the
    // compiler from dropping the unused malloc and free pair, which would leave the count
    // unchanged.
    const std::uint64_t before_probe = bench::allocation_count();
    void* volatile probe = std::malloc(1);
    std::free(probe);
    if (bench::allocation_count() == before_probe) {
        state.SkipWithError("the allocation counter sees no allocation");
        return;
    }

    std::uint64_t allocations = 0;
    for (auto _ : state) {
        // Reads the counter right around the call, so that allocations made by the benchmark loop
        // itself stay out of the sum.
        const std::uint64_t before = bench::allocation_count();
        const CMPIStatus status = IPMI_LogRecordProviderEnumInstances(mi, broker.context(), result, reference, nullptr);
        allocations += bench::allocation_count() - before;
        if (status.rc != CMPI_RC_OK) {
            state.SkipWithError("the enumeration failed");
            break;
        }
    }
    // One result object receives the records of every iteration, so its count has to grow with
    // them: 3 iterations must have returned 3 * 65535 = 196605 records.
    if (broker.returned_count(result) != static_cast<std::size_t>(state.iterations()) * bench::full_sel) {
        state.SkipWithError("the enumeration did not return every record");
        return;
    }

    const double records = static_cast<double>(state.iterations()) * bench::full_sel;
    state.SetItemsProcessed(static_cast<std::int64_t>(records));
    // The rate is records divided by the measured time, and the inversion turns it into time per
    // record: 65535 records in 0.13107 s show as 2 microseconds.
    state.counters["time_per_record"] =
        benchmark::Counter(records, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_record"] = static_cast<double>(allocations) / records;
    ipmi_fake::reset();
}
BENCHMARK(BM_EnumInstancesFullSel)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
