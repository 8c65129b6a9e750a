// Over a full SEL of 65535 entries with the broker in no-op mode:
// - IPMI_LogRecordProviderEnumInstances: time and heap allocations per
//   record;
// - associatorNames from the log (IPMI_LogManagesRecord), which a client
//   following the Record Log profile walks to find the records, against
//   its floor, enumerating the records' instance names, in the same run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/floor_timing.h"
#include "provider/log_record/provider_api.h"
#include "provider/record_log/factories.h"
#include "standins/cmpi_broker/test_broker.h"
#include "standins/ipmi_fake/ipmi_fake.h"

namespace {

constexpr std::uint32_t full_sel = 65535;

std::vector<ipmi_fake::SelRecord> full_sel_records()
{
    std::vector<ipmi_fake::SelRecord> records(full_sel);
    for (std::uint32_t i = 0; i < full_sel; ++i) {
        ipmi_fake::SelRecord& record = records[i];
        record[0] = static_cast<std::uint8_t>(i);
        record[1] = static_cast<std::uint8_t>(i >> 8);
        record[2] = 0x02;
        for (int byte = 0; byte < 4; ++byte)
            record[3 + byte] = static_cast<std::uint8_t>((1700000000u + 60 * i) >> (8 * byte));
        for (std::size_t byte = 7; byte < record.size(); ++byte)
            record[byte] = static_cast<std::uint8_t>(i * 7 + byte);
    }
    return records;
}

void BM_EnumInstancesFullSel(benchmark::State& state)
{
    ipmi_fake::reset();
    ipmi_fake::set_records(full_sel_records());
    ipmi_fake::set_recording(false);
    cmpi_test::Broker broker(cmpi_test::Mode::no_op);
    CMPIStatus factory_status{CMPI_RC_OK, nullptr};
    CMPIInstanceMI* mi = IPMI_LogRecordProvider_Create_InstanceMI(broker.cmpi(), broker.context(), &factory_status);
    const CMPIResult* result = broker.new_result();
    const CMPIObjectPath* reference = broker.new_path("root/cimv2", "IPMI_LogRecord");

    const std::uint64_t before_probe = bench::allocation_count();
    void* volatile probe = std::malloc(1);
    std::free(probe);
    if (bench::allocation_count() == before_probe) {
        state.SkipWithError("the allocation counter sees no allocation");
        return;
    }

    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = bench::allocation_count();
        const CMPIStatus status = IPMI_LogRecordProviderEnumInstances(mi, broker.context(), result, reference, nullptr);
        allocations += bench::allocation_count() - before;
        if (status.rc != CMPI_RC_OK) {
            state.SkipWithError("the enumeration failed");
            break;
        }
    }
    if (broker.returned_count(result) != static_cast<std::size_t>(state.iterations()) * full_sel) {
        state.SkipWithError("the enumeration did not return every record");
        return;
    }

    const double records = static_cast<double>(state.iterations()) * full_sel;
    state.SetItemsProcessed(static_cast<std::int64_t>(records));
    state.counters["time_per_record"] =
        benchmark::Counter(records, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_record"] = static_cast<double>(allocations) / records;
    ipmi_fake::reset();
}
BENCHMARK(BM_EnumInstancesFullSel)->Unit(benchmark::kMillisecond);

void BM_AssociatorNamesFromLogFullSel(benchmark::State& state)
{
    ipmi_fake::reset();
    ipmi_fake::set_records(full_sel_records());
    ipmi_fake::set_recording(false);
    cmpi_test::Broker broker(cmpi_test::Mode::no_op);
    CMPIInstanceMI* records = IPMI_LogRecordProvider_Create_InstanceMI(broker.cmpi(), broker.context(), nullptr);
    CMPIAssociationMI* association =
        IPMI_LogManagesRecordProvider_Create_AssociationMI(broker.cmpi(), broker.context(), nullptr);
    const CMPIObjectPath* records_class = broker.new_path("root/cimv2", "IPMI_LogRecord");
    const CMPIObjectPath* the_log = broker.new_path("root/cimv2", "IPMI_RecordLog", {{"InstanceID", "IPMI:SEL"}});
    const CMPIResult* names_result = broker.new_result();
    const CMPIResult* associators_result = broker.new_result();

    bench::time_against_floor(
        state, [] {},
        [&] {
            return association->ft
                       ->associatorNames(association, broker.context(), associators_result, the_log, nullptr, nullptr,
                                         nullptr, nullptr)
                       .rc == CMPI_RC_OK;
        },
        [&] {
            return records->ft->enumerateInstanceNames(records, broker.context(), names_result, records_class).rc ==
                   CMPI_RC_OK;
        });
    // Both answered every record, once per iteration.
    const std::size_t expected = static_cast<std::size_t>(state.iterations()) * full_sel;
    if (broker.returned_count(associators_result) != expected || broker.returned_count(names_result) != expected)
        state.SkipWithError("the associators or the names did not return every record");
    state.SetItemsProcessed(state.iterations() * full_sel);
    ipmi_fake::reset();
}
BENCHMARK(BM_AssociatorNamesFromLogFullSel)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
