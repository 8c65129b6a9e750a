// A full SEL of 65535 records as make-sample-sel writes it, served through
// the IPMI stand-in library and the provider: every record enumerated, and
// one record of each kind looked up and spelled out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider/log_record/provider_api.h"
#include "provider/sel/sel_entry.h"
#include "standins/cmpi_broker/test_broker.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_process.h"

namespace {

using ipmi_provider::SelRecord;
namespace at = ipmi_provider::sel_field;

// Generates large sample logs with the command-line tool, checks their bytes, then has the
// provider read one of them back through its CMPI function table. The fixture runs the tool in its
// own temporary directory and turns the resulting file into records, which become the expected
// values for the provider's answers. The provider finds the log through the IPMI_STANDIN_SEL
// environment variable, so that must be set before an operation runs. Two brokers take turns: one
// counts the enumerations, the next holds the looked-up instances for inspection.
class FullSel : public ::testing::Test {
protected:
    // The environment belongs to the whole process, and a failed ASSERT leaves the test body
    // early, so the variable is removed here and not at the end of the test.
    void TearDown() override { unsetenv("IPMI_STANDIN_SEL"); }

    // make-sample-sel with these arguments; its exit status.
    int make_sample_sel(const std::vector<std::string>& args) const
    {
        const test_support::ToolRun run{TOOL_EMULATOR, MAKE_SAMPLE_SEL_PATH, args, dir.path()};
        return test_support::wait_tool(test_support::start_tool(run));
    }

    // The file's whole records.
    std::vector<SelRecord> records_of(const std::string& file) const
    {
        const std::string bytes = test_support::read_file(dir.path() / file);
        // The division drops a trailing partial record without notice, which is why the test
        // checks the exact file size first.
        std::vector<SelRecord> records(bytes.size() / ipmi_provider::sel_record_size);
        std::memcpy(records.data(), bytes.data(), records.size() * ipmi_provider::sel_record_size);
        return records;
    }

    test_support::TempDir dir;
};

std::uint16_t record_id(const SelRecord& r)
{
    // The low byte comes first: bytes 2 and 1 give 2 | 1 << 8 = 258.
    return static_cast<std::uint16_t>(r[at::record_id] | r[at::record_id + 1] << 8);
}

// The RecordData layout, spelled with printf.
std::string reference_record_data(const SelRecord& r)
{
    char text[128];
    // Byte 11 is printed twice, at the front and before the true/false field. Byte 12 is split:
    // 129 has the top bit set, so it prints as false*1. The longest possible text is 89
    // characters, so the buffer never truncates it.
    std::snprintf(text, sizeof text, "*%d.0.%d*%d %d*%d*%d %d %d %d*%d %d*%d*%d*%d*%s*%d*%d*%d*%d*32473*", r[11],
                  record_id(r), r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11],
                  (r[12] & 0x80) != 0 ? "false" : "true", r[12] & 0x7F, r[13], r[14], r[15]);
    return text;
}

TEST_F(FullSel, EveryRecordIsServedAndEachKindSpelledOut)
{
    ASSERT_EQ(make_sample_sel({"--records", "65535", "--seed", "7", "full.sel"}), 0);
    ASSERT_EQ(std::filesystem::file_size(dir.path() / "full.sel"), 65535u * 16);
    const std::vector<SelRecord> sel = records_of("full.sel");

    // Distinct rising record IDs; system events of each event class and
    // direction, OEM records with and without timestamp.
    std::set<std::string> kinds;
    for (std::size_t i = 0; i < sel.size(); ++i) {
        if (i > 0) {
            // Strictly rising neighbours also prove that no ID repeats anywhere. With 65535
            // records and 16-bit IDs, at most one ID value can be left out.
            ASSERT_LT(record_id(sel[i - 1]), record_id(sel[i])) << i;
        }
        const SelRecord& r = sel[i];
        // The top bit holds the direction, so it is masked off before the type is compared.
        const int event_type = r[at::event_dir_type] & 0x7F;
        if (r[at::record_type] == 0x02) {
            kinds.insert(event_type == 0x01 ? "threshold" : event_type == 0x6F ? "sensor-specific" : "generic");
            kinds.insert((r[at::event_dir_type] & 0x80) != 0 ? "deassertion" : "assertion");
        } else {
            // Types below 0xC0 other than 0x02 become "other", which the expected set lacks, so a
            // single such record fails the comparison below.
            kinds.insert(r[at::record_type] < 0xC0 ? "other" : r[at::record_type] < 0xE0 ? "timestamped OEM" : "OEM");
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"assertion", "deassertion", "generic", "sensor-specific", "threshold",
                                            "timestamped OEM", "OEM"}));

    // The same seed writes the same file, another seed another.
    ASSERT_EQ(make_sample_sel({"--records", "65535", "--seed", "7", "again.sel"}), 0);
    ASSERT_EQ(make_sample_sel({"--records", "65535", "--seed", "8", "other.sel"}), 0);
    EXPECT_EQ(records_of("again.sel"), sel);
    EXPECT_NE(records_of("other.sel"), sel);

    setenv("IPMI_STANDIN_SEL", (dir.path() / "full.sel").c_str(), 1);
    {
        cmpi_test::Broker counting(cmpi_test::Mode::no_op);
        CMPIInstanceMI* mi = IPMI_LogRecordProvider_Create_InstanceMI(counting.cmpi(), counting.context(), nullptr);
        const CMPIObjectPath* ref = counting.new_path("root/cimv2", "IPMI_LogRecord");
        const CMPIResult* names = counting.new_result();
        const CMPIResult* instances = counting.new_result();
        EXPECT_EQ(mi->ft->enumerateInstanceNames(mi, counting.context(), names, ref).rc, CMPI_RC_OK);
        EXPECT_EQ(mi->ft->enumerateInstances(mi, counting.context(), instances, ref, nullptr).rc, CMPI_RC_OK);
        EXPECT_EQ(counting.returned_count(names), 65535u);
        EXPECT_EQ(counting.returned_count(instances), 65535u);
        EXPECT_EQ(counting.done_count(names) + counting.done_count(instances), 2u);
    }

    // The first three records are one of each kind; the last ends the walk.
    cmpi_test::Broker broker;
    // Creating the provider again binds it to this broker; the counting one has already been
    // destroyed.
    CMPIInstanceMI* mi = IPMI_LogRecordProvider_Create_InstanceMI(broker.cmpi(), broker.context(), nullptr);
    for (const SelRecord& r : {sel[0], sel[1], sel[2], sel.back()}) {
        const std::string id = std::to_string(record_id(r));
        CMPIObjectPath* ref = broker.new_path("root/cimv2", "IPMI_LogRecord");
        CMPIValue key{};
        key.string = broker.new_string(id.c_str());
        broker.add_key(ref, "RecordId", CMPI_string, CMPI_keyValue, key);
        const CMPIResult* result = broker.new_result();
        ASSERT_EQ(mi->ft->getInstance(mi, broker.context(), result, ref, nullptr).rc, CMPI_RC_OK) << id;
        const std::vector<const CMPIInstance*> found = broker.returned_instances(result);
        // Both size checks are ASSERTs because the lines after them index into the vectors.
        ASSERT_EQ(found.size(), 1u) << id;
        const std::vector<cmpi_test::Property> properties = broker.instance(found[0]).properties;
        ASSERT_EQ(properties.size(), 7u) << id;
        EXPECT_EQ(properties[3].value.text, id);
        EXPECT_EQ(properties[5].value.text, reference_record_data(r)) << id;
    }
}

} // namespace
