// associatorNames from the log (IPMI_LogManagesRecord), which a client
// following the Record Log profile walks to find the records, over a full
// SEL of 65535 entries with the broker in no-op mode, against its floor:
// enumerating the records' instance names, in the same run. A program of
// its own, since its counters differ from the enumeration's.

#include <benchmark/benchmark.h>

#include <cstddef>

#include "bench/floor_timing.h"
#include "bench/full_sel.h"
#include "provider/log_record/provider_api.h"
#include "provider/record_log/factories.h"
#include "standins/cmpi_broker/test_broker.h"
#include "standins/ipmi_fake/ipmi_fake.h"

namespace {

void BM_AssociatorNamesFromLogFullSel(benchmark::State& state)
{
    ipmi_fake::reset();
    ipmi_fake::set_records(bench::full_sel_records());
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
    const std::size_t expected = static_cast<std::size_t>(state.iterations()) * bench::full_sel;
    if (broker.returned_count(associators_result) != expected || broker.returned_count(names_result) != expected)
        state.SkipWithError("the associators or the names did not return every record");
    state.SetItemsProcessed(state.iterations() * bench::full_sel);
    ipmi_fake::reset();
}
BENCHMARK(BM_AssociatorNamesFromLogFullSel)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
