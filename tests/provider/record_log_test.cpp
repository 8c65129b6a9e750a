// The log's providers as an object manager calls them, over the test broker
// and the IPMI utility fakes: IPMI_RecordLog's instance and method MIs and
// IPMI_LogManagesRecord's instance and association MIs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider/log_record/provider_api.h"
#include "provider/record_log/factories.h"
#include "provider/sel/init_failure.h"
#include "standins/cimom_demo/mof_output.h"
#include "standins/cmpi_broker/test_broker.h"
#include "standins/ipmi_fake/ipmi_fake.h"

namespace {

using cmpi_test::Broker;
using cmpi_test::Fault;
using ipmi_fake::SelRecord;

// Builds a raw SEL record with its multi-byte fields low byte first. For id 258 (0x0102) byte 0 is
// 2 and byte 1 is 1; timestamp 1700000060 (0x6553F13C) fills bytes 3 to 6 with 60, 241, 83, 101.
// The same bytes turn up again in the RecordData text that the property list test expects.
SelRecord record(std::uint16_t id, std::uint32_t timestamp, std::uint8_t type = 0x02)
{
    // Value-initialised, so the bytes not set below are zero; the expected RecordData string
    // relies on that.
    SelRecord r{};
    r[0] = static_cast<std::uint8_t>(id);
    r[1] = static_cast<std::uint8_t>(id >> 8);
    r[2] = type;
    for (int i = 0; i < 4; ++i)
        r[static_cast<std::size_t>(3 + i)] = static_cast<std::uint8_t>(timestamp >> (8 * i));
    // Comes back as the 48 after the zero fields in the expected RecordData, so changing it here
    // means changing that string too.
    r[11] = 48;
    return r;
}

// Records 16 and 258 at 22:13:20 and 22:14:20, then OEM record 513 without
// a timestamp (its bytes 3..6 are OEM data).
const std::vector<SelRecord> sel = {record(16, 1700000000), record(258, 1700000060), record(513, 0xFFFFFFFF, 0xE0)};

// The canonical text of the log's object path. It is compared exactly with the providers' output,
// and it is also nested, quoted, inside the association's expected paths and instances.
constexpr char log_path_text[] = R"(root/cimv2:IPMI_RecordLog.InstanceID="IPMI:SEL")";

// Puts the properties that do not depend on the SEL's state in front of count_and_state. The
// comparison is of whole text, so property order matters, and each line passed in must bring its
// own newline because the closing brace is appended directly.
std::string log_instance_text(const std::string& count_and_state)
{
    return "instance of IPMI_RecordLog {\n"
           "    InstanceID = \"IPMI:SEL\";\n"
           "    Name = \"IPMI SEL\";\n"
           "    ElementName = \"IPMI SEL\";\n" +
           count_and_state + "};\n";
}

// The log as it reads with the three fixture records. The count of 3 includes the OEM record,
// while TimeOfLastChange is that of record 258: the newest entry, 513, has no timestamp to offer.
const std::string working_log = log_instance_text("    CurrentNumberOfRecords = 3;\n"
                                                  "    MaxNumberOfRecords = 0;\n"
                                                  "    LogState = 2;\n"
                                                  "    OverwritePolicy = 0;\n"
                                                  "    EnabledState = 2;\n"
                                                  "    RequestedState = 12;\n"
                                                  "    OperationalStatus = {2};\n"
                                                  "    HealthState = 5;\n"
                                                  "    TimeOfLastChange = \"20231114221420.000000+800\";\n");

// What one operation handed back, as text.
struct Answer {
    // Field order matters: the tests build this as an aggregate, in the order rc, message, done,
    // objects.
    CMPIrc rc = CMPI_RC_OK;
    std::string message;
    // How often the provider called done on the result: 1 after a successful operation in these
    // tests, 0 when it returned an error status.
    std::size_t done = 0;
    std::vector<std::string> objects; // paths, then instances, then data

    // Compares the status, message, done count and the objects in order, so a single EXPECT_EQ on
    // an Answer pins down the whole outcome of an operation.
    bool operator==(const Answer&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when an EXPECT_EQ on two Answers fails, so it
// has to stay in the same namespace as Answer. Without it the failure would show raw bytes.
void PrintTo(const Answer& answer, std::ostream* out)
{
    *out << "rc " << answer.rc << " \"" << answer.message << "\", done " << answer.done;
    for (const std::string& object : answer.objects)
        *out << "\n  " << object;
}

// Gives each test a new broker and a refilled SEL fake, and wraps the MI function tables in
// helpers that turn an operation's outcome into an Answer. The record provider is created as well,
// since its output is the reference for the association's record ends.
class RecordLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake's state and call log are global to the process, so they are cleared before the
        // records go in; resetting after set_records would risk losing them.
        ipmi_fake::reset();
        ipmi_fake::set_records(sel);
        // Also process-wide, which is why TearDown puts "/nv" back. A test that changes other
        // global provider state needs the same care.
        ipmi_provider::set_diagnostic_directory("/nonexistent/record_log_test");
        // The factories return the same MI records on repeated calls, and the providers then make
        // objects through the broker passed last. Calling them here for each test therefore binds
        // the MIs to this test's broker instead of one already destroyed.
        log = IPMI_RecordLogProvider_Create_InstanceMI(broker.cmpi(), broker.context(), nullptr);
        method = IPMI_RecordLogProvider_Create_MethodMI(broker.cmpi(), broker.context(), nullptr);
        association_instances =
            IPMI_LogManagesRecordProvider_Create_InstanceMI(broker.cmpi(), broker.context(), nullptr);
        association = IPMI_LogManagesRecordProvider_Create_AssociationMI(broker.cmpi(), broker.context(), nullptr);
        records = IPMI_LogRecordProvider_Create_InstanceMI(broker.cmpi(), broker.context(), nullptr);
    }
    void TearDown() override { ipmi_provider::set_diagnostic_directory("/nv"); }

    const CMPIContext* ctx() const { return broker.context(); }

    // Runs operation on a fresh result; what it handed over, as text.
    Answer run(const std::function<CMPIStatus(const CMPIResult*)>& operation)
    {
        // A new result per operation keeps its objects and done count apart from earlier ones. The
        // broker's call counts and the IPMI fake's call log are not reset here, so they add up
        // over several runs in one test.
        const CMPIResult* result = broker.new_result();
        const CMPIStatus status = operation(result);
        // A status without a message, or with a message whose handle is null, becomes the empty
        // string. Tests that expect "" therefore accept both forms; the one that needs a null msg
        // looks at the CMPIStatus itself.
        Answer answer{status.rc,
                      status.msg != nullptr && status.msg->hdl != nullptr ? static_cast<const char*>(status.msg->hdl)
                                                                          : "",
                      broker.done_count(result),
                      {}};
        for (const CMPIObjectPath* path : broker.returned_paths(result))
            answer.objects.push_back(cimom_demo::object_path_text(broker.path(path)));
        for (const CMPIInstance* instance : broker.returned_instances(result))
            answer.objects.push_back(cimom_demo::instance_text(broker.instance(instance)));
        // Plain data, such as a method's return value, gets its CMPI type number appended, so a
        // right value returned with the wrong type still fails the comparison.
        for (const cmpi_test::Value& data : broker.returned_data(result))
            answer.objects.push_back(cimom_demo::value_text(data) + " as type " + std::to_string(data.type));
        return answer;
    }

    // The defaults name the one log the provider knows; the arguments let a test spoil the key or
    // the class separately.
    CMPIObjectPath* log_path(const char* instance_id = "IPMI:SEL", const char* class_name = "IPMI_RecordLog")
    {
        return broker.new_path("root/cimv2", class_name, {{"InstanceID", instance_id}});
    }

    // A record's path as a client holds it: its keys as strings.
    CMPIObjectPath* record_path(const char* record_id, const char* log_name = "IPMI SEL",
                                const char* log_class = "CIM_RecordLog", const char* class_name = "IPMI_LogRecord")
    {
        // MessageTimeStamp is that of record 258 whatever record_id says. The tests still find 16
        // and 513 through such paths, so the lookup must go by RecordId and not by the time. The
        // other keys can be varied through the arguments to make a path that is no end of the
        // association.
        return broker.new_path("root/cimv2", class_name,
                               {{"LogCreationClassName", log_class},
                                {"LogName", log_name},
                                {"CreationClassName", "CIM_LogRecord"},
                                {"RecordId", record_id},
                                {"MessageTimeStamp", "20231114221420.000000+800"}});
    }

    // The record provider's answers, which the association's record ends
    // must equal.
    std::vector<std::string> record_names()
    {
        // A path without keys is enough here, as enumeration takes just the namespace and class
        // from it. The call reads the SEL, so it leaves entries in the fake's call log; a test
        // that counts those calls must reset the fake afterwards.
        CMPIObjectPath* ref = broker.new_path("root/cimv2", "IPMI_LogRecord");
        return run([&](const CMPIResult* r) { return records->ft->enumerateInstanceNames(records, ctx(), r, ref); })
            .objects;
    }
    std::vector<std::string> record_instances()
    {
        // Passes a null property list, which asks for the full instances; associators without a
        // list is compared with these texts.
        CMPIObjectPath* ref = broker.new_path("root/cimv2", "IPMI_LogRecord");
        return run([&](const CMPIResult* r) {
                   return records->ft->enumerateInstances(records, ctx(), r, ref, nullptr);
               })
            .objects;
    }

    // A null filter means no restriction. The order of the filters is that of the CMPI function:
    // association class, result class, role of ref, role of the returned end.
    Answer associator_names(const CMPIObjectPath* ref, const char* assoc_class = nullptr,
                            const char* result_class = nullptr, const char* role = nullptr,
                            const char* result_role = nullptr)
    {
        return run([&](const CMPIResult* r) {
            return association->ft->associatorNames(association, ctx(), r, ref, assoc_class, result_class, role,
                                                    result_role);
        });
    }
    // Takes properties right after ref, whereas the CMPI function wants it last. Callers that pass
    // filters must put a property list or nullptr in second place, or the association class would
    // land in the wrong parameter.
    Answer associators(const CMPIObjectPath* ref, const char** properties = nullptr, const char* assoc_class = nullptr,
                       const char* result_class = nullptr, const char* role = nullptr,
                       const char* result_role = nullptr)
    {
        return run([&](const CMPIResult* r) {
            return association->ft->associators(association, ctx(), r, ref, assoc_class, result_class, role,
                                                result_role, properties);
        });
    }
    // Here result_class filters on the association's own class, not on the class of the far end as
    // it does for associators. There is no result role in the reference operations.
    Answer reference_names(const CMPIObjectPath* ref, const char* result_class = nullptr, const char* role = nullptr)
    {
        return run([&](const CMPIResult* r) {
            return association->ft->referenceNames(association, ctx(), r, ref, result_class, role);
        });
    }
    // As with associators, properties comes second here and last in the CMPI call.
    Answer references(const CMPIObjectPath* ref, const char** properties = nullptr, const char* result_class = nullptr,
                      const char* role = nullptr)
    {
        return run([&](const CMPIResult* r) {
            return association->ft->references(association, ctx(), r, ref, result_class, role, properties);
        });
    }

    // Owned by the fixture, so the paths and instances made through it live until the test ends.
    // The MI pointers below are shared between tests and are not freed here.
    Broker broker;
    CMPIInstanceMI* log = nullptr;
    CMPIMethodMI* method = nullptr;
    CMPIInstanceMI* association_instances = nullptr;
    CMPIAssociationMI* association = nullptr;
    CMPIInstanceMI* records = nullptr;
};

// The association's path for the log and one record path text.
std::string association_path_text(const std::string& record)
{
    // Both ends are references, so each is a path text quoted as a MOF string. The quotes inside
    // the log's path, around IPMI:SEL, get escaped by that, which is why the text is built with
    // mof_string and not by plain concatenation.
    return "root/cimv2:IPMI_LogManagesRecord.Log=" + cimom_demo::mof_string(log_path_text) +
           ",Record=" + cimom_demo::mof_string(record);
}

// The instance form of the same association, with Log before Record; full-text comparison makes
// that order part of the expectation.
std::string association_instance_text(const std::string& record)
{
    return "instance of IPMI_LogManagesRecord {\n    Log = " + cimom_demo::mof_string(log_path_text) +
           ";\n    Record = " + cimom_demo::mof_string(record) + ";\n};\n";
}

// The answer of an operation that succeeded: OK, no message, done called once. With an empty list
// it stands for "nothing found, but no error", which the tests keep distinct from
// CMPI_RC_ERR_NOT_FOUND.
Answer done_with(std::vector<std::string> objects)
{
    return Answer{CMPI_RC_OK, "", 1, std::move(objects)};
}

// ---- the MI records --------------------------------------------------------------

TEST_F(RecordLogTest, FactoriesAreRepeatableAndNameTheirMIs)
{
    // Asking again with another broker must hand back the same MI addresses, and it also makes
    // second the broker that the providers use from here on.
    Broker second;
    EXPECT_EQ(IPMI_RecordLogProvider_Create_InstanceMI(second.cmpi(), second.context(), nullptr), log);
    EXPECT_EQ(IPMI_RecordLogProvider_Create_MethodMI(second.cmpi(), second.context(), nullptr), method);
    EXPECT_EQ(IPMI_LogManagesRecordProvider_Create_InstanceMI(second.cmpi(), second.context(), nullptr),
              association_instances);
    EXPECT_EQ(IPMI_LogManagesRecordProvider_Create_AssociationMI(second.cmpi(), second.context(), nullptr),
              association);
    EXPECT_STREQ(log->ft->miName, "instanceIPMI_RecordLogProvider");
    EXPECT_STREQ(method->ft->miName, "methodIPMI_RecordLogProvider");
    EXPECT_STREQ(association_instances->ft->miName, "instanceIPMI_LogManagesRecordProvider");
    EXPECT_STREQ(association->ft->miName, "associationIPMI_LogManagesRecordProvider");
    for (int version : {log->ft->ftVersion, log->ft->miVersion, method->ft->ftVersion, association->ft->miVersion})
        EXPECT_EQ(version, 200);

    // Later operations make their objects through the last broker.
    CMPIObjectPath* ref = broker.new_path("root/cimv2", "IPMI_RecordLog");
    // The result and context still come from the first broker while the provider creates its path
    // through the second. The counts below tell the two apart: 0 in the first, 1 in the second.
    // new_path above does not count, as it is the test's own helper and not the broker's function
    // table.
    const CMPIResult* result = broker.new_result();
    EXPECT_EQ(log->ft->enumerateInstanceNames(log, ctx(), result, ref).rc, CMPI_RC_OK);
    EXPECT_EQ(broker.count("newObjectPath"), 0u);
    EXPECT_EQ(second.count("newObjectPath"), 1u);

    // Cleanup is called with the terminating flag both set and clear, and has to succeed either
    // way.
    for (const CMPIStatus st : {log->ft->cleanup(log, ctx(), 1), method->ft->cleanup(method, ctx(), 0),
                                association_instances->ft->cleanup(association_instances, ctx(), 1),
                                association->ft->cleanup(association, ctx(), 0)})
        EXPECT_EQ(st.rc, CMPI_RC_OK);
}

TEST_F(RecordLogTest, ChangesAndQueriesAreNotSupported)
{
    CMPIObjectPath* ref = log_path();
    CMPIInstance* inst = broker.cmpi()->eft->newInstance(broker.cmpi(), ref, nullptr);
    // Creating inst went through the broker's function table and was recorded. Clearing the record
    // first lets the final check show that the refused operations made no broker calls of their
    // own.
    broker.clear_calls();
    for (CMPIInstanceMI* mi : {log, association_instances}) {
        // The closures refer to the loop's mi, so the array is rebuilt for both MIs instead of
        // being shared.
        const std::function<CMPIStatus()> operations[] = {
            [&] { return mi->ft->createInstance(mi, ctx(), broker.new_result(), ref, inst); },
            [&] { return mi->ft->modifyInstance(mi, ctx(), broker.new_result(), ref, inst, nullptr); },
            [&] { return mi->ft->deleteInstance(mi, ctx(), broker.new_result(), ref); },
            [&] { return mi->ft->execQuery(mi, ctx(), broker.new_result(), ref, "SELECT * FROM X", "WQL"); },
        };
        for (const auto& operation : operations) {
            const CMPIStatus st = operation();
            EXPECT_EQ(st.rc, CMPI_RC_ERR_NOT_SUPPORTED) << mi->ft->miName;
            // Checked on the status itself, because run would turn a null message into an empty
            // string and hide the difference.
            EXPECT_EQ(st.msg, nullptr);
        }
    }
    EXPECT_TRUE(broker.calls().empty());
    EXPECT_TRUE(ipmi_fake::calls().empty());
}

// ---- the log ---------------------------------------------------------------------

TEST_F(RecordLogTest, TheLogIsOneInstanceWithTheSelsState)
{
    CMPIObjectPath* class_path = broker.new_path("root/cimv2", "IPMI_RecordLog");
    // Enumerating names and enumerating instances cost differently: the name is fixed, so it must
    // come without opening the SEL at all, as the empty call log after it shows.
    EXPECT_EQ(run([&](const CMPIResult* r) { return log->ft->enumerateInstanceNames(log, ctx(), r, class_path); }),
              done_with({log_path_text}));
    EXPECT_TRUE(ipmi_fake::calls().empty()); // the name needs no SEL

    CMPIObjectPath* instance_path = log_path();
    // Enumeration and getInstance must give the same instance through the same SEL calls, so both
    // go through one loop. The second entry is used again below for the SELs without a time.
    const std::function<Answer()> operations[] = {
        [&] {
            return run(
                [&](const CMPIResult* r) { return log->ft->enumerateInstances(log, ctx(), r, class_path, nullptr); });
        },
        [&] {
            return run(
                [&](const CMPIResult* r) { return log->ft->getInstance(log, ctx(), r, instance_path, nullptr); });
        },
    };
    for (const auto& operation : operations) {
        // The fake's log accumulates, so it is cleared before each operation for the exact
        // sequence to match; the records have to be set again after it.
        ipmi_fake::reset();
        ipmi_fake::set_records(sel);
        EXPECT_EQ(operation(), done_with({working_log}));
        // The newest entry first, then back past the OEM record without time.
        EXPECT_EQ(ipmi_fake::sequence(),
                  (std::vector<std::string>{"GlobalParaInit", "UtilSelGetCurrentNumberRecord", "UtilNvramSelGetEntry",
                                            "UtilNvramSelGetEntry", "GlobalParaFin"}));
        // Indices count from 1. Entry 3 is the OEM record 513, which has no time, so the search
        // steps back to entry 2, record 258, and stops there without reading entry 1.
        EXPECT_EQ(ipmi_fake::fetched_indices(), (std::vector<unsigned>{3, 2}));
    }

    // An empty SEL, and one of OEM records without time: never changed.
    const std::string never_changed = log_instance_text("    CurrentNumberOfRecords = COUNT;\n"
                                                        "    MaxNumberOfRecords = 0;\n"
                                                        "    LogState = 2;\n"
                                                        "    OverwritePolicy = 0;\n"
                                                        "    EnabledState = 2;\n"
                                                        "    RequestedState = 12;\n"
                                                        "    OperationalStatus = {2};\n"
                                                        "    HealthState = 5;\n");
    for (const auto& [entries, count] :
         {std::pair{std::vector<SelRecord>{}, "0"},
          std::pair{std::vector<SelRecord>{record(1, 5, 0xE0), record(2, 6, 0xFF)}, "2"}}) {
        // The two records carry 5 and 6 in the timestamp bytes, but their types 0xE0 and 0xFF mark
        // them as having no timestamp. The decision must come from the type: TimeOfLastChange
        // stays out even though the bytes are not zero.
        ipmi_fake::reset();
        ipmi_fake::set_records(entries);
        std::string expected = never_changed;
        // The 5 is the length of the placeholder COUNT; for the second SEL the line becomes
        // CurrentNumberOfRecords = 2.
        expected.replace(expected.find("COUNT"), 5, count);
        EXPECT_EQ(operations[1](), done_with({expected})) << count;
    }
}

// A SEL that cannot be opened does not fail the request for the log. The instance comes back with
// status OK but without CurrentNumberOfRecords and TimeOfLastChange, which need the SEL, and with
// changed LogState, OperationalStatus and HealthState. The association answers the same failure
// with an error instead.
TEST_F(RecordLogTest, AFailedInitStillListsTheLogInError)
{
    // Makes GlobalParaInit report failure; 1 is the value for success.
    ipmi_fake::set_init_result(0);
    ipmi_fake::set_channel_accessible(true);
    CMPIObjectPath* ref = log_path();
    ::testing::internal::CaptureStderr();
    const Answer answer = run([&](const CMPIResult* r) { return log->ft->getInstance(log, ctx(), r, ref, nullptr); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[cmpiIPMI_LogRecordProvider] Global Init failure\n");
    EXPECT_EQ(answer, done_with({log_instance_text("    MaxNumberOfRecords = 0;\n"
                                                   "    LogState = 4;\n"
                                                   "    OverwritePolicy = 0;\n"
                                                   "    EnabledState = 2;\n"
                                                   "    RequestedState = 12;\n"
                                                   "    OperationalStatus = {6};\n"
                                                   "    HealthState = 20;\n")}));
    EXPECT_EQ(ipmi_fake::count("console_log"), 1u);
    // GlobalParaFin pairs with a successful GlobalParaInit, so after a failed one it must not run,
    // and nothing may be read from the SEL either.
    EXPECT_EQ(ipmi_fake::count("GlobalParaFin"), 0u);
    EXPECT_EQ(ipmi_fake::count("UtilSelGetCurrentNumberRecord"), 0u);
}

TEST_F(RecordLogTest, GetInstanceOfAnyOtherLogIsNotFound)
{
    // Has InstanceID, but as a uint16. The provider must look at the key's type before reading it
    // as a string, since treating the number as a string pointer would be undefined behaviour.
    CMPIObjectPath* number_key = broker.new_path("root/cimv2", "IPMI_RecordLog");
    CMPIValue value{};
    value.uint16 = 1;
    broker.add_key(number_key, "InstanceID", CMPI_uint16, CMPI_keyValue, value);
    // The InstanceID comparison is case-sensitive, and the parent class CIM_RecordLog is refused
    // even with the right key. These differ from property, method and role names, which match in
    // either case.
    const std::pair<const char*, CMPIObjectPath*> cases[] = {
        {"other InstanceID", log_path("IPMI:SEL2")},
        {"InstanceID in other case", log_path("ipmi:sel")},
        {"other class", log_path("IPMI:SEL", "CIM_RecordLog")},
        {"no key", broker.new_path("root/cimv2", "IPMI_RecordLog")},
        {"key not a string", number_key},
    };
    for (const auto& c : cases) {
        const Answer answer =
            run([&](const CMPIResult* r) { return log->ft->getInstance(log, ctx(), r, c.second, nullptr); });
        EXPECT_EQ(answer, (Answer{CMPI_RC_ERR_NOT_FOUND, "", 0, {}})) << c.first;
    }
    // The key decides before the SEL is opened, so a wrong path costs no IPMI calls.
    EXPECT_TRUE(ipmi_fake::calls().empty());
}

TEST_F(RecordLogTest, TheLogHonoursThePropertyList)
{
    CMPIObjectPath* ref = log_path();
    // The list matches without regard to case, yet the output keeps the provider's own spelling,
    // CurrentNumberOfRecords. InstanceID is not listed and so does not appear among the
    // properties.
    const char* properties[] = {"currentnumberofrecords", "OperationalStatus", "TimeOfLastChange", nullptr};
    const Answer answer =
        run([&](const CMPIResult* r) { return log->ft->getInstance(log, ctx(), r, ref, properties); });
    EXPECT_EQ(answer, done_with({"instance of IPMI_RecordLog {\n"
                                 "    CurrentNumberOfRecords = 3;\n"
                                 "    OperationalStatus = {2};\n"
                                 "    TimeOfLastChange = \"20231114221420.000000+800\";\n"
                                 "};\n"}));
    // The instance keeps its key in its path whatever the list asks for.
    const CMPIResult* result = broker.new_result();
    // A list with just its terminator asks for no properties, unlike a null list, which asks for
    // the full instance.
    const char* none[] = {nullptr};
    ASSERT_EQ(log->ft->getInstance(log, ctx(), result, ref, none).rc, CMPI_RC_OK);
    // The instance is viewed directly because its text shows properties but not the path, and the
    // path is what must still hold the key.
    const cmpi_test::InstanceView view = broker.instance(broker.returned_instances(result).at(0));
    EXPECT_TRUE(view.properties.empty());
    EXPECT_EQ(cimom_demo::object_path_text(view.path), log_path_text);
    // Counts both getInstance calls in this test: the first wants OperationalStatus and makes its
    // array, the second wants nothing and makes none.
    EXPECT_EQ(broker.count("newArray"), 1u); // an array only where it is wanted
}

TEST_F(RecordLogTest, MethodsAnswerNotSupported)
{
    CMPIObjectPath* ref = log_path();
    // A known method succeeds at the CMPI level and says "not supported" through its return value
    // 1, of type 160, which is CMPI_uint32. An unknown method, or a path that is not the log, is
    // an error status with no return value and no done.
    const struct {
        const char* method;
        CMPIObjectPath* path;
        Answer expected;
    } cases[] = {
        {"ClearLog", ref, done_with({"1 as type 160"})},
        {"clearlog", ref, done_with({"1 as type 160"})},
        {"RequestStateChange", ref, done_with({"1 as type 160"})},
        {"Reset", ref, Answer{CMPI_RC_ERR_METHOD_NOT_FOUND, "", 0, {}}},
        {"ClearLog", log_path("other"), Answer{CMPI_RC_ERR_NOT_FOUND, "", 0, {}}},
    };
    for (const auto& c : cases) {
        const Answer answer = run([&](const CMPIResult* r) {
            // Both argument pointers are null, so the methods must answer without touching them.
            return method->ft->invokeMethod(method, ctx(), r, c.path, c.method, nullptr, nullptr);
        });
        EXPECT_EQ(answer, c.expected) << c.method;
    }
    EXPECT_TRUE(ipmi_fake::calls().empty());
}

// ---- the association, from the log ---------------------------------------------------

TEST_F(RecordLogTest, FromTheLogEveryRecordAsTheRecordProviderMakesIt)
{
    // The expected texts are taken from the record provider instead of being written out, so the
    // association's record ends are held to whatever that provider makes, order and key formatting
    // included.
    const std::vector<std::string> names = record_names();
    const std::vector<std::string> instances = record_instances();
    // Stops the test here on a wrong count, because names[1] is indexed further down.
    ASSERT_EQ(names.size(), 3u);
    CMPIObjectPath* ref = log_path();

    EXPECT_EQ(associator_names(ref), done_with(names));
    const Answer found = associators(ref);
    EXPECT_EQ(found, done_with(instances));
    std::vector<std::string> association_names, association_instances_text;
    for (const std::string& name : names) {
        association_names.push_back(association_path_text(name));
        association_instances_text.push_back(association_instance_text(name));
    }
    EXPECT_EQ(reference_names(ref), done_with(association_names));
    EXPECT_EQ(references(ref), done_with(association_instances_text));

    // The record instances carry their keys in their paths.
    const CMPIResult* result = broker.new_result();
    // Goes past run since the instance text leaves out the path that is compared next.
    ASSERT_EQ(
        association->ft->associators(association, ctx(), result, ref, nullptr, nullptr, nullptr, nullptr, nullptr).rc,
        CMPI_RC_OK);
    EXPECT_EQ(cimom_demo::object_path_text(broker.instance(broker.returned_instances(result).at(1)).path), names[1]);

    // The association's own instances are the same.
    CMPIObjectPath* class_path = broker.new_path("root/cimv2", "IPMI_LogManagesRecord");
    // The instance MI enumerates the same associations that the association MI finds from the log,
    // in the same order, so both are compared with the same lists.
    EXPECT_EQ(run([&](const CMPIResult* r) {
                  return association_instances->ft->enumerateInstanceNames(association_instances, ctx(), r, class_path);
              }),
              done_with(association_names));
    EXPECT_EQ(run([&](const CMPIResult* r) {
                  return association_instances->ft->enumerateInstances(association_instances, ctx(), r, class_path,
                                                                       nullptr);
              }),
              done_with(association_instances_text));
}

// ---- the association, from a record ---------------------------------------------------

TEST_F(RecordLogTest, FromARecordTheLogItsSelHolds)
{
    const std::vector<std::string> names = record_names();
    for (const char* id : {"16", "258", "513"}) {
        SCOPED_TRACE(id);
        CMPIObjectPath* ref = record_path(id);
        // Converted to std::string because == on two const char pointers would compare addresses.
        // Ids 16, 258 and 513 map to positions 0, 1 and 2, the order of the records in sel.
        const std::string name = names[id == std::string("16") ? 0 : id == std::string("258") ? 1 : 2];
        EXPECT_EQ(associator_names(ref), done_with({log_path_text}));
        EXPECT_EQ(associators(ref), done_with({working_log}));
        // The expected record end is the path as the record provider makes it, not the ref passed
        // in: for 16 and 513 ref carries record 258's time, so echoing it back would not give the
        // right name.
        EXPECT_EQ(reference_names(ref), done_with({association_path_text(name)}));
        EXPECT_EQ(references(ref), done_with({association_instance_text(name)}));
    }

    // The association's instance by its keys.
    CMPIObjectPath* log_end = log_path();
    // Builds an association path from two references. Both are passed in, so a test can spoil
    // either end or swap them.
    const auto association_named = [&](CMPIObjectPath* log_ref, CMPIObjectPath* record_ref) {
        CMPIObjectPath* path = broker.new_path("root/cimv2", "IPMI_LogManagesRecord");
        CMPIValue value{};
        value.ref = log_ref;
        broker.add_key(path, "Log", CMPI_ref, CMPI_keyValue, value);
        value.ref = record_ref;
        broker.add_key(path, "Record", CMPI_ref, CMPI_keyValue, value);
        return run([&](const CMPIResult* r) {
            return association_instances->ft->getInstance(association_instances, ctx(), r, path, nullptr);
        });
    };
    EXPECT_EQ(association_named(log_end, record_path("258")), done_with({association_instance_text(names[1])}));
    // A record the SEL does not hold: no instance, as for the record lookup.
    EXPECT_EQ(association_named(log_end, record_path("17")), done_with({}));
    const Answer not_found{CMPI_RC_ERR_NOT_FOUND, "", 0, {}};
    EXPECT_EQ(association_named(log_path("other"), record_path("258")), not_found);
    EXPECT_EQ(association_named(log_end, record_path("258", "Other SEL")), not_found);
    EXPECT_EQ(association_named(record_path("258"), log_end), not_found);
}

// Paths that are no end of this association: an empty answer, the SEL
// untouched; a record the SEL does not hold: an empty answer after the
// lookup.
TEST_F(RecordLogTest, WrongPathsGetEmptyAnswers)
{
    // reads_the_sel splits the cases: a path with the right class and log keys goes on to a
    // lookup, even when RecordId is "x", while the others are turned down from their keys or class
    // alone.
    const struct {
        const char* what;
        CMPIObjectPath* ref;
        bool reads_the_sel;
    } cases[] = {
        {"record not in the SEL", record_path("17"), true},
        {"record ID not a number", record_path("x"), true},
        {"other log name", record_path("258", "IPMI SEL2"), false},
        {"log name in other case", record_path("258", "ipmi sel"), false},
        {"other log class", record_path("258", "IPMI SEL", "IPMI_RecordLog"), false},
        {"other record class", record_path("258", "IPMI SEL", "CIM_RecordLog", "CIM_LogRecord"), false},
        {"other log", log_path("IPMI:SEL2"), false},
        {"log of the parent class", log_path("IPMI:SEL", "CIM_RecordLog"), false},
        {"other class", broker.new_path("root/cimv2", "CIM_ComputerSystem", {{"Name", "bmc"}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Initialiser lists are evaluated left to right, so the four operations run in turn before
        // the first comparison.
        for (Answer answer : {associator_names(c.ref), associators(c.ref), reference_names(c.ref), references(c.ref)})
            EXPECT_EQ(answer, done_with({}));
        // Four operations, with the SEL opened once by each, give 4. That holds for one case at a
        // time because the fake is reset after the check; without the reset the second case would
        // count 8.
        EXPECT_EQ(ipmi_fake::count("GlobalParaInit"), c.reads_the_sel ? 4u : 0u);
        ipmi_fake::reset();
        ipmi_fake::set_records(sel);
    }
}

// ---- filters ------------------------------------------------------------------------

TEST_F(RecordLogTest, FiltersFollowTheCimOperations)
{
    CMPIObjectPath* from_log = log_path();
    CMPIObjectPath* from_record = record_path("258");
    // Each row is run for names and for instances. Expected counts are 3 from the log, 1 from a
    // record and 0 when a filter excludes the association. A class filter accepts the class itself
    // or an ancestor, in either case, and an empty string counts as no filter.
    const struct {
        const char* what;
        CMPIObjectPath* ref;
        const char* assoc_class;
        const char* result_class;
        const char* role;
        const char* result_role;
        std::size_t found;
    } associator_cases[] = {
        {"no filter", from_log, nullptr, nullptr, nullptr, nullptr, 3},
        {"empty names", from_log, "", "", "", "", 3},
        {"the association", from_log, "IPMI_LogManagesRecord", nullptr, nullptr, nullptr, 3},
        {"its parent, other case", from_log, "cim_logmanagesrecord", nullptr, nullptr, nullptr, 3},
        {"another association", from_log, "CIM_UseOfLog", nullptr, nullptr, nullptr, 0},
        {"records", from_log, nullptr, "IPMI_LogRecord", nullptr, nullptr, 3},
        {"a record ancestor", from_log, nullptr, "CIM_RecordForLog", nullptr, nullptr, 3},
        {"the common root", from_log, nullptr, "CIM_ManagedElement", nullptr, nullptr, 3},
        {"the log's class", from_log, nullptr, "CIM_RecordLog", nullptr, nullptr, 0},
        {"as Log", from_log, nullptr, nullptr, "Log", nullptr, 3},
        {"as Record", from_log, nullptr, nullptr, "Record", nullptr, 0},
        {"to Record", from_log, nullptr, nullptr, "log", "record", 3},
        {"to Log", from_log, nullptr, nullptr, nullptr, "Log", 0},
        {"unknown role", from_log, nullptr, nullptr, "Element", nullptr, 0},
        {"log", from_record, nullptr, "IPMI_RecordLog", nullptr, nullptr, 1},
        {"a log ancestor", from_record, nullptr, "CIM_EnabledLogicalElement", nullptr, nullptr, 1},
        {"the records' class", from_record, nullptr, "CIM_LogRecord", nullptr, nullptr, 0},
        {"record as Record", from_record, "CIM_LogManagesRecord", nullptr, "Record", "Log", 1},
        {"record as Log", from_record, nullptr, nullptr, "Log", nullptr, 0},
        {"record to Record", from_record, nullptr, nullptr, nullptr, "Record", 0},
    };
    for (const auto& c : associator_cases) {
        SCOPED_TRACE(c.what);
        const Answer names = associator_names(c.ref, c.assoc_class, c.result_class, c.role, c.result_role);
        // The nullptr in second place is the property list, which this helper takes before the
        // filters.
        const Answer instances = associators(c.ref, nullptr, c.assoc_class, c.result_class, c.role, c.result_role);
        // A filter that matches nothing is still a success with done called, not an error.
        EXPECT_EQ(names.rc, CMPI_RC_OK);
        EXPECT_EQ(names.done, 1u);
        EXPECT_EQ(names.objects.size(), c.found);
        EXPECT_EQ(instances.objects.size(), c.found);
    }

    // The row with IPMI_LogRecord marks the difference from associators: there that result class
    // finds 3 from the log, here it finds 0, because a reference's result is the association
    // itself.
    const struct {
        const char* what;
        CMPIObjectPath* ref;
        const char* result_class;
        const char* role;
        std::size_t found;
    } reference_cases[] = {
        {"no filter", from_log, nullptr, nullptr, 3},
        {"the association", from_log, "IPMI_LogManagesRecord", nullptr, 3},
        {"its parent", from_log, "CIM_LogManagesRecord", "Log", 3},
        {"a record class is no association", from_log, "IPMI_LogRecord", nullptr, 0},
        {"another association", from_log, "CIM_UseOfLog", nullptr, 0},
        {"as Record", from_log, nullptr, "Record", 0},
        {"record as Record", from_record, nullptr, "RECORD", 1},
        {"record as Log", from_record, "IPMI_LogManagesRecord", "Log", 0},
    };
    for (const auto& c : reference_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reference_names(c.ref, c.result_class, c.role).objects.size(), c.found);
        EXPECT_EQ(references(c.ref, nullptr, c.result_class, c.role).objects.size(), c.found);
    }
}

TEST_F(RecordLogTest, AssociatorsAndReferencesHonourThePropertyList)
{
    const std::vector<std::string> names = record_names();
    const char* record_data[] = {"recorddata", nullptr};
    const Answer records_found = associators(log_path(), record_data);
    ASSERT_EQ(records_found.objects.size(), 3u);
    // The record at position 1 is 258. Its id appears as "2 1", its type as 2 and its time
    // 1700000060 as "60 241 83 101", the bytes from record() printed in decimal, low byte first.
    EXPECT_EQ(records_found.objects[1], "instance of IPMI_LogRecord {\n    RecordData = \"*48.0.258*2 1*2*60 241 83 "
                                        "101*0 0*0*0*48*true*0*0*0*0*32473*\";\n};\n");

    // From a record the list applies to the log's properties, so it names LogState here and
    // RecordData above.
    const char* log_state[] = {"LogState", nullptr};
    EXPECT_EQ(associators(record_path("258"), log_state),
              done_with({"instance of IPMI_RecordLog {\n    LogState = 2;\n};\n"}));

    // Record, although a key of the association, is left out because the list does not name it.
    const char* log_only[] = {"Log", nullptr};
    EXPECT_EQ(references(record_path("16"), log_only), done_with({"instance of IPMI_LogManagesRecord {\n    Log = " +
                                                                  cimom_demo::mof_string(log_path_text) + ";\n};\n"}));
    const char* none[] = {nullptr};
    CMPIObjectPath* class_path = broker.new_path("root/cimv2", "IPMI_LogManagesRecord");
    const Answer bare = run([&](const CMPIResult* r) {
        return association_instances->ft->enumerateInstances(association_instances, ctx(), r, class_path, none);
    });
    // An empty list still yields three instances, one per record; it strips the properties and
    // does not filter the objects.
    EXPECT_EQ(bare.objects, std::vector<std::string>(3, "instance of IPMI_LogManagesRecord {\n};\n"));
}

// ---- failures ----------------------------------------------------------------------

TEST_F(RecordLogTest, AssociationFailuresAreThoseOfTheSelWalk)
{
    // With the SEL closed to it, the association cannot tell which records exist, so it fails with
    // a message from either end. The stderr output is captured and dropped here; its wording is
    // checked in the log's own failure test.
    ipmi_fake::set_init_result(0);
    const std::string unavailable = "Could not open the SEL: GlobalParaInit failed";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(associator_names(log_path()), (Answer{CMPI_RC_ERR_FAILED, unavailable, 0, {}}));
    EXPECT_EQ(references(record_path("258")), (Answer{CMPI_RC_ERR_FAILED, unavailable, 0, {}}));
    ::testing::internal::GetCapturedStderr();
    ipmi_fake::set_init_result(1);

    // The second record's path cannot be made: the first stays handed over.
    const struct {
        const char* what;
        std::function<Answer()> operation;
        const char* message;
    } cases[] = {
        {"names", [&] { return associator_names(log_path()); }, "Could not construct object path"},
        {"instances", [&] { return associators(log_path()); }, "Could not construct object instance"},
        {"reference names", [&] { return reference_names(log_path()); }, "Could not construct object path"},
        {"references", [&] { return references(log_path()); }, "Could not construct object instance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ipmi_fake::reset();
        // The reset also clears the GlobalParaFin count, so the check for 1 below covers one
        // operation.
        ipmi_fake::set_records(sel);
        // newObjectPath: the log's path (for references), then one per record.
        const bool log_path_first = std::string(c.what).find("reference") != std::string::npos;
        // Calls are numbered from the arming of the fault, which is why 2 works again in the
        // second case. For references 4 fits the order log path (1), first record (2), first
        // association (3), second record (4); the other operations need one path per record.
        broker.fail_call("newObjectPath", log_path_first ? 4 : 2, Fault::null_handle);
        const Answer answer = c.operation();
        EXPECT_EQ(answer.rc, CMPI_RC_ERR_FAILED);
        EXPECT_EQ(answer.message, c.message);
        // Done must not be called after a failure, even though one object has already been handed
        // over.
        EXPECT_EQ(answer.done, 0u);
        EXPECT_EQ(answer.objects.size(), 1u);
        // The SEL is closed once although the walk broke off at the second record; leaving early
        // must not skip GlobalParaFin.
        EXPECT_EQ(ipmi_fake::count("GlobalParaFin"), 1u);
    }
}

} // namespace
