// The providers as a multi-threaded object manager drives them: many
// threads enumerating and looking up the records, reading the log and
// walking the association at once, over one broker and the IPMI stand-in
// library serving the sample SEL. Every answer must equal the one a single
// thread gets. The tsan preset runs this under ThreadSanitizer, which also
// reports any data race on the way.
#include <cstdlib>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "provider/log_record/provider_api.h"
#include "provider/record_log/factories.h"
#include "standins/cimom_demo/mof_output.h"
#include "standins/cmpi_broker/test_broker.h"

namespace {

// The sample's record IDs, and one that no record has.
const std::vector<std::string> lookups = {"16", "17", "18", "256", "257", "258", "512", "513", "65534", "65535"};

// What one operation answered, as text.
struct Answer {
    CMPIrc rc = CMPI_RC_OK;
    std::size_t done = 0;
    std::vector<std::string> objects; // paths or MOF instances, in order

    bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& answer, std::ostream* out)
{
    *out << "rc " << answer.rc << ", done " << answer.done << ", " << answer.objects.size() << " objects";
    for (const std::string& object : answer.objects)
        *out << "\n  " << object;
}

// One pass over every operation: names, instances and each lookup of the
// records; the log; the association from the log and from a record.
using Pass = std::vector<Answer>;

class ProviderConcurrency : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("IPMI_STANDIN_SEL", SAMPLE_SEL, 1);
        mi = IPMI_LogRecordProvider_Create_InstanceMI(broker.cmpi(), broker.context(), nullptr);
        log = IPMI_RecordLogProvider_Create_InstanceMI(broker.cmpi(), broker.context(), nullptr);
        association = IPMI_LogManagesRecordProvider_Create_AssociationMI(broker.cmpi(), broker.context(), nullptr);
    }
    void TearDown() override { unsetenv("IPMI_STANDIN_SEL"); }

    Answer answer_of(const CMPIResult* result, CMPIrc rc)
    {
        Answer answer{rc, broker.done_count(result), {}};
        for (const CMPIObjectPath* path : broker.returned_paths(result))
            answer.objects.push_back(cimom_demo::object_path_text(broker.path(path)));
        for (const CMPIInstance* instance : broker.returned_instances(result))
            answer.objects.push_back(cimom_demo::instance_text(broker.instance(instance)));
        return answer;
    }

    Answer names()
    {
        const CMPIResult* result = broker.new_result();
        CMPIObjectPath* ref = broker.new_path("root/cimv2", "IPMI_LogRecord");
        return answer_of(result, mi->ft->enumerateInstanceNames(mi, broker.context(), result, ref).rc);
    }

    Answer instances()
    {
        const CMPIResult* result = broker.new_result();
        CMPIObjectPath* ref = broker.new_path("root/cimv2", "IPMI_LogRecord");
        return answer_of(result, mi->ft->enumerateInstances(mi, broker.context(), result, ref, nullptr).rc);
    }

    Answer lookup(const std::string& record_id)
    {
        const CMPIResult* result = broker.new_result();
        CMPIObjectPath* ref = broker.new_path("root/cimv2", "IPMI_LogRecord");
        CMPIValue key{};
        key.string = broker.new_string(record_id.c_str());
        broker.add_key(ref, "RecordId", CMPI_string, CMPI_keyValue, key);
        return answer_of(result, mi->ft->getInstance(mi, broker.context(), result, ref, nullptr).rc);
    }

    Answer the_log()
    {
        const CMPIResult* result = broker.new_result();
        CMPIObjectPath* ref = broker.new_path("root/cimv2", "IPMI_RecordLog");
        return answer_of(result, log->ft->enumerateInstances(log, broker.context(), result, ref, nullptr).rc);
    }

    Answer records_of_the_log()
    {
        const CMPIResult* result = broker.new_result();
        CMPIObjectPath* ref = broker.new_path("root/cimv2", "IPMI_RecordLog", {{"InstanceID", "IPMI:SEL"}});
        return answer_of(result, association->ft
                                     ->associatorNames(association, broker.context(), result, ref, nullptr, nullptr,
                                                       nullptr, nullptr)
                                     .rc);
    }

    Answer log_of_record(const char* record_id)
    {
        const CMPIResult* result = broker.new_result();
        CMPIObjectPath* ref = broker.new_path("root/cimv2", "IPMI_LogRecord",
                                              {{"LogCreationClassName", "CIM_RecordLog"},
                                               {"LogName", "IPMI SEL"},
                                               {"CreationClassName", "CIM_LogRecord"},
                                               {"RecordId", record_id}});
        return answer_of(
            result,
            association->ft->references(association, broker.context(), result, ref, nullptr, nullptr, nullptr).rc);
    }

    Pass pass()
    {
        Pass answers{names(), instances()};
        for (const std::string& record_id : lookups)
            answers.push_back(lookup(record_id));
        answers.push_back(the_log());
        answers.push_back(records_of_the_log());
        answers.push_back(log_of_record("513"));
        return answers;
    }

    cmpi_test::Broker broker;
    CMPIInstanceMI* mi = nullptr;
    CMPIInstanceMI* log = nullptr;
    CMPIAssociationMI* association = nullptr;
};

TEST_F(ProviderConcurrency, ManyThreadsGetWhatOneThreadGets)
{
    const Pass expected = pass();
    // The reference itself is the sample: nine records, eight found by ID;
    // one log, its nine records, one reference from record 513.
    ASSERT_EQ(expected[0].objects.size(), 9u);
    ASSERT_EQ(expected[1].objects.size(), 9u);
    for (std::size_t i = 0; i < lookups.size(); ++i)
        ASSERT_EQ(expected[2 + i].objects.size(), i + 1 < lookups.size() ? 1u : 0u) << lookups[i];
    const std::size_t log_answers = 2 + lookups.size();
    ASSERT_EQ(expected[log_answers].objects.size(), 1u);
    ASSERT_EQ(expected[log_answers + 1].objects, expected[0].objects);
    ASSERT_EQ(expected[log_answers + 2].objects.size(), 1u);

    constexpr int thread_count = 8;
    constexpr int passes = 6;
    std::latch start(thread_count);
    std::vector<std::vector<Pass>> seen(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait(); // all at once, as a burst of requests
            for (int p = 0; p < passes; ++p)
                seen[static_cast<std::size_t>(t)].push_back(pass());
        });
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < thread_count; ++t)
        for (int p = 0; p < passes; ++p)
            ASSERT_EQ(seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)], expected)
                << "thread " << t << ", pass " << p;
}

} // namespace
