// The provider's operations as an object manager calls them, over the test
// broker and the IPMI utility fakes.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider/log_record/provider_api.h"
#include "provider/sel/init_failure.h"
#include "standins/cmpi_broker/test_broker.h"
#include "standins/ipmi_fake/ipmi_fake.h"

namespace {

using cmpi_test::Broker;
using cmpi_test::Fault;
using cmpi_test::Property;
using ipmi_fake::SelRecord;

// Calls the provider's operations and its two builder functions, then compares the returned
// status, the objects handed over and the recorded calls with exact expectations. A test loads
// records into the IPMI fake, arms broker faults if it needs them, runs an operation and reads the
// results back from the broker. The fake, the provider's current broker and the instance hook are
// shared by the whole process, so the fixture sets them up anew for each test. A test that brings
// its own broker must call the factory again and take its result and reference path from that
// broker.
constexpr char record_format[] =
    "*string IPMI_SensorNumber.IPMI_OwnerLUN.IPMI_OwnerID*uint8[2]IPMI_RecordID*uint8 "
    "IPMI_RecordType*uint8[4] IPMI_Timestamp*uint8[2]IPMI_GeneratorID*uint8 IPMI_EvMRev*uint8 "
    "IPMI_SensorType*uint8IPMI_SensorNumber*boolean IPMI_AssertionEvent*uint8 "
    "IPMI_EventType*uint8IPMI_EventData1*uint8 IPMI_EventData2*uint8 IPMI_EventData3*uint32 "
    "IANA*";

// Record 258 at 1600000000, a deassertion of event type 1.
constexpr SelRecord record258 = {2, 1, 2, 0, 16, 94, 95, 32, 0, 4, 1, 48, 129, 82, 16, 32};
// Bytes 2 and 1 give ID 258, and 0 16 94 95, low byte first, give 1600000000. Byte 12 is 129, or
// 0x81: the top bit prints as false and the remaining 1 as the event type. The sensor number 48
// appears at the front and again before false.
constexpr char record258_data[] = "*48.0.258*2 1*2*0 16 94 95*32 0*4*1*48*false*1*82*16*32*32473*";

// Bytes other than the ID and the timestamp stay zero, so records made here differ in just those
// two values.
SelRecord record_with_id(std::uint16_t id, std::uint32_t timestamp = 0)
{
    SelRecord r{};
    // Low byte first, as in the log: ID 300 becomes 44 and 1.
    r[0] = static_cast<std::uint8_t>(id);
    r[1] = static_cast<std::uint8_t>(id >> 8);
    // The timestamp fills bytes 3 to 6, low byte first, so 100 becomes 100 0 0 0. Byte 2, the
    // record type, is skipped.
    for (int i = 0; i < 4; ++i)
        r[static_cast<std::size_t>(3 + i)] = static_cast<std::uint8_t>(timestamp >> (8 * i));
    return r;
}

// Keeps the order of the list, so comparing the result checks order and exact spelling as well as
// presence.
std::vector<std::string> names(const std::vector<Property>& list)
{
    std::vector<std::string> out;
    for (const Property& p : list)
        out.push_back(p.name);
    return out;
}

// Returns the first match by exact name. The reference points into the list, so it must be used
// while the list is alive; a missing name throws, which fails the test instead of returning
// something unusable.
const Property& named(const std::vector<Property>& list, const std::string& name)
{
    for (const Property& p : list)
        if (p.name == name)
            return p;
    throw std::runtime_error("no " + name);
}

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Records, count, init result and call log of the fake outlive a test, so they are cleared
        // before the provider is created.
        ipmi_fake::reset();
        LogRecordCallbackFunction = nullptr;
        // A diagnostic file must never reach a real /nv from here.
        ipmi_provider::set_diagnostic_directory("/nonexistent/provider_test");
        // The status passed in starts out as an error, so a test can tell whether the factory
        // wrote to it.
        mi = IPMI_LogRecordProvider_Create_InstanceMI(broker.cmpi(), broker.context(), &factory_rc);
        ref = broker.new_path("root/cimv2", "IPMI_LogRecord");
        result = broker.new_result();
        // Merges two separate logs into one order. On each broker call, the IPMI calls made since
        // the previous one are appended first, then the broker call itself.
        broker.on_call([this](const cmpi_test::Call& call) {
            // Notes how often GlobalParaFin had run at this moment. A 1 proves that the library
            // was closed before the end was signalled; a 0 would mean the reverse order.
            if (call.service == "returnDone")
                fin_calls_at_done.push_back(ipmi_fake::count("GlobalParaFin"));
            // The cursor ipmi_calls_seen marks how much of the fake's log has been copied. A reset
            // of the fake empties that log but not the cursor, so tests that read the timeline
            // call start_timeline after the reset.
            const std::vector<ipmi_fake::Call>& ipmi = ipmi_fake::calls();
            for (; ipmi_calls_seen < ipmi.size(); ++ipmi_calls_seen)
                timeline.push_back(ipmi[ipmi_calls_seen].function);
            timeline.push_back(call.service);
        });
    }

    void TearDown() override
    {
        // The hook and the diagnostic directory are globals, so they are put back for whatever
        // test runs next in the process.
        LogRecordCallbackFunction = nullptr;
        ipmi_provider::set_diagnostic_directory("/nv");
    }

public:
    // These wrappers are public because tables outside the class take their addresses. They read
    // mi, result and ref at the time of the call, so a test can replace those members between
    // runs.
    CMPIStatus enum_names() { return mi->ft->enumerateInstanceNames(mi, ctx(), result, ref); }
    CMPIStatus enum_instances() { return mi->ft->enumerateInstances(mi, ctx(), result, ref, nullptr); }
    CMPIStatus get_instance() { return mi->ft->getInstance(mi, ctx(), result, ref, nullptr); }

protected:
    // The key is spelled RecordID while the provider asks for RecordId, so lookups through this
    // helper also depend on key names matching regardless of case.
    void set_key(const char* text)
    {
        CMPIValue v{};
        v.string = broker.new_string(text);
        broker.add_key(ref, "RecordID", CMPI_string, CMPI_keyValue, v);
    }

    const CMPIContext* ctx() const { return broker.context(); }
    std::string message(const CMPIStatus& st) const
    {
        return st.msg != nullptr && st.msg->hdl != nullptr ? static_cast<const char*>(st.msg->hdl) : "<none>";
    }
    // This and done() ask the fixture's own broker, so they don't apply once result comes from
    // another one; such tests query that broker directly.
    std::size_t handed_over() const { return broker.returned_count(result); }
    std::size_t done() const { return broker.done_count(result); }

    Broker broker;
    // Starts as an error that the factory has no reason to report, which makes an untouched status
    // visible.
    CMPIStatus factory_rc{CMPI_RC_ERR_ACCESS_DENIED, nullptr};
    CMPIInstanceMI* mi = nullptr;
    CMPIObjectPath* ref = nullptr;
    const CMPIResult* result = nullptr;
    // One entry for each returnDone, so the value {1} says two things at once: the end was
    // signalled exactly once, and GlobalParaFin had run once by then.
    std::vector<std::size_t> fin_calls_at_done; // GlobalParaFin calls seen at each returnDone

    // Broker services and IPMI functions of the main broker, in call order.
    void start_timeline()
    {
        // Call this after resetting and loading the fake. It drops what both logs hold so far, so
        // the timeline begins with the operation under test.
        broker.clear_calls();
        timeline.clear();
        ipmi_calls_seen = ipmi_fake::calls().size();
    }
    std::vector<std::string> call_order()
    {
        // IPMI calls made after the last broker call have not been merged yet, since only a broker
        // call triggers the merge. A failed operation ends this way, with GlobalParaFin and no
        // returnDone after it, so the tail is added here.
        const std::vector<std::string> ipmi = ipmi_fake::sequence();
        std::vector<std::string> order = timeline;
        order.insert(order.end(), ipmi.begin() + static_cast<std::ptrdiff_t>(ipmi_calls_seen), ipmi.end());
        return order;
    }
    std::vector<std::string> timeline;
    std::size_t ipmi_calls_seen = 0;
};

// ---- frame ------------------------------------------------------------------

TEST_F(ProviderTest, FactoryIsRepeatableAndLaterOperationsUseTheLastBroker)
{
    EXPECT_EQ(mi->ft->ftVersion, 200);
    EXPECT_EQ(mi->ft->miVersion, 200);
    EXPECT_STREQ(mi->ft->miName, "instanceIPMI_LogRecordProvider");
    EXPECT_EQ(mi->hdl, nullptr);
    EXPECT_EQ(factory_rc.rc, CMPI_RC_ERR_ACCESS_DENIED); // left untouched

    Broker second;
    CMPIStatus rc{CMPI_RC_OK, nullptr};
    // The factory returns the same object again but moves it to the second broker. The provider
    // stays bound to that broker when the test ends, so the factory call in the next SetUp has to
    // come before any operation.
    EXPECT_EQ(IPMI_LogRecordProvider_Create_InstanceMI(second.cmpi(), second.context(), &rc), mi);
    ipmi_fake::set_records({record258});
    EXPECT_EQ(enum_names().rc, CMPI_RC_OK);
    // The path has to be made by the second broker alone, although mi was obtained through the
    // first. The reference path built in SetUp does not count as a newObjectPath call.
    EXPECT_EQ(broker.count("newObjectPath"), 0u);
    EXPECT_EQ(second.count("newObjectPath"), 1u);
}

TEST_F(ProviderTest, CleanupAnswersOkAndLeavesTheProviderUsable)
{
    // Both values of the flag are tried, as the answer must not depend on whether the manager is
    // shutting down.
    for (CMPIBoolean terminating : {CMPIBoolean{0}, CMPIBoolean{1}}) {
        CMPIStatus st = mi->ft->cleanup(mi, ctx(), terminating);
        EXPECT_EQ(st.rc, CMPI_RC_OK);
        EXPECT_EQ(st.msg, nullptr);
    }
    // The operation runs without another factory call, which shows that cleanup left the broker
    // binding in place.
    ipmi_fake::set_records({record258});
    EXPECT_EQ(enum_instances().rc, CMPI_RC_OK);
    EXPECT_EQ(handed_over(), 1u);
}

TEST_F(ProviderTest, UnsupportedOperationsTouchNothing)
{
    CMPIInstance* inst = broker.cmpi()->eft->newInstance(broker.cmpi(), ref, nullptr);
    // Making the instance argument is itself a logged broker call, so the log is cleared before
    // the check that it stays empty.
    broker.clear_calls();
    const char* props[] = {"RecordData", nullptr};
    const std::function<CMPIStatus()> operations[] = {
        [&] { return mi->ft->createInstance(mi, ctx(), result, ref, inst); },
        [&] { return mi->ft->modifyInstance(mi, ctx(), result, ref, inst, props); },
        [&] { return mi->ft->deleteInstance(mi, ctx(), result, ref); },
        [&] { return mi->ft->execQuery(mi, ctx(), result, ref, "SELECT * FROM X", "WQL"); },
    };
    for (const auto& operation : operations) {
        CMPIStatus st = operation();
        EXPECT_EQ(st.rc, CMPI_RC_ERR_NOT_SUPPORTED);
        EXPECT_EQ(st.msg, nullptr);
    }
    // Neither log may hold an entry: a refusal must come before the SEL is opened and without
    // building a message string.
    EXPECT_TRUE(broker.calls().empty());
    EXPECT_TRUE(ipmi_fake::calls().empty());
}

struct SelOperation {
    const char* name;
    // A pointer to a fixture wrapper, so one loop can run different operations on the current test
    // object.
    CMPIStatus (ProviderTest::*run)();
};

const SelOperation sel_operations[] = {
    {"EnumInstanceNames", &ProviderTest::enum_names},
    {"EnumInstances", &ProviderTest::enum_instances},
    {"GetInstance", &ProviderTest::get_instance},
};

TEST_F(ProviderTest, EmptySelEndsWithFinThenDone)
{
    // Only GetInstance reads this key. It stays on the shared reference path for all rounds, and
    // the enumerations ignore it.
    set_key("258");
    for (const SelOperation& op : sel_operations) {
        SCOPED_TRACE(op.name);
        ipmi_fake::reset();
        // The list grows with each operation, so it is emptied to compare one round at a time.
        fin_calls_at_done.clear();
        CMPIStatus st = (this->*op.run)();
        EXPECT_EQ(st.rc, CMPI_RC_OK);
        EXPECT_EQ(st.msg, nullptr);
        // With a count of zero the walk ends before its first fetch, so UtilNvramSelGetEntry is
        // absent from the sequence, even for a lookup with a key.
        EXPECT_EQ(ipmi_fake::sequence(),
                  (std::vector<std::string>{"GlobalParaInit", "UtilSelGetCurrentNumberRecord", "GlobalParaFin"}));
        EXPECT_EQ(fin_calls_at_done, std::vector<std::size_t>{1});
    }
    // All three operations wrote to the same result, so one check covers them together.
    EXPECT_EQ(handed_over(), 0u);
}

// A SEL that cannot be opened is a failure the client sees, never an
// empty log: the diagnostic, then the failed status with its
// message, nothing handed over and no end signalled.
TEST_F(ProviderTest, InitFailureReportsAndFailsTheOperation)
{
    set_key("258");
    for (const SelOperation& op : sel_operations) {
        SCOPED_TRACE(op.name);
        ipmi_fake::reset();
        ipmi_fake::set_init_result(0);
        ipmi_fake::set_channel_accessible(true);
        // The log does hold the record that is looked up. An operation that carried on after the
        // failed init would therefore fetch it and hand it over.
        ipmi_fake::set_records({record258});
        broker.clear_calls();
        ::testing::internal::CaptureStderr();
        CMPIStatus st = (this->*op.run)();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[cmpiIPMI_LogRecordProvider] Global Init failure\n");
        EXPECT_EQ(st.rc, CMPI_RC_ERR_FAILED);
        EXPECT_EQ(message(st), "Could not open the SEL: GlobalParaInit failed");
        // The single string made is the failure message.
        EXPECT_EQ(broker.count("newString"), 1u);
        EXPECT_EQ(ipmi_fake::count("console_log"), 1u);
        // An init that failed is not paired with GlobalParaFin; the two calls belong together only
        // when the first succeeds.
        EXPECT_EQ(ipmi_fake::count("GlobalParaFin"), 0u);
        EXPECT_EQ(ipmi_fake::count("UtilNvramSelGetEntry"), 0u);
    }
    EXPECT_EQ(handed_over(), 0u);
    EXPECT_EQ(done(), 0u);
}

// Who is called when, and that no call but getKey is asked for a status.
TEST_F(ProviderTest, OperationsCallTheBrokerAndTheLibraryInOrder)
{
    // The first four properties are set before the datetime is made, and the other three after it,
    // so the expected order has to be put together in pieces.
    const std::vector<std::string> set_four_properties(4, "setProperty");
    const auto sequence = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (const auto& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    // The orders show how the operations differ. A path needs the timestamp as a key, so names
    // reads the entry before making the path. A lookup reads the key before opening the SEL and
    // fetches the match twice, once to compare and once to build. After a failure the message is
    // made first, then GlobalParaFin runs, and returnDone is left out.
    const struct {
        const char* what;
        CMPIStatus (ProviderTest::*run)();
        const char* failing; // broker service failing once, or nullptr
        std::vector<std::string> order;
    } cases[] = {
        {"names", &ProviderTest::enum_names, nullptr,
         sequence({{"GlobalParaInit", "UtilSelGetCurrentNumberRecord", "getNameSpace", "UtilNvramSelGetEntry",
                    "newDateTimeFromChars", "newObjectPath"},
                   std::vector<std::string>(5, "addKey"),
                   {"returnObjectPath", "GlobalParaFin", "returnDone"}})},
        {"get", &ProviderTest::get_instance, nullptr,
         sequence({{"getKey", "GlobalParaInit", "UtilSelGetCurrentNumberRecord", "UtilNvramSelGetEntry", "getNameSpace",
                    "newObjectPath", "UtilNvramSelGetEntry", "newInstance"},
                   set_four_properties,
                   {"newDateTimeFromChars", "setProperty", "setProperty", "setProperty", "returnInstance",
                    "GlobalParaFin", "returnDone"}})},
        {"names, path fails",
         &ProviderTest::enum_names,
         "newObjectPath",
         {"GlobalParaInit", "UtilSelGetCurrentNumberRecord", "getNameSpace", "UtilNvramSelGetEntry",
          "newDateTimeFromChars", "newObjectPath", "newString", "GlobalParaFin"}},
        {"instances, instance fails",
         &ProviderTest::enum_instances,
         "newInstance",
         {"GlobalParaInit", "UtilSelGetCurrentNumberRecord", "getNameSpace", "newObjectPath", "UtilNvramSelGetEntry",
          "newInstance", "newString", "GlobalParaFin"}},
    };
    set_key("258");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ipmi_fake::reset();
        ipmi_fake::set_records({record258});
        // Comes after the reset and the loading of records, so that the cursor matches the emptied
        // log of the fake.
        start_timeline();
        if (c.failing != nullptr)
            broker.fail_call(c.failing, 1, Fault::null_object);
        (this->*c.run)();
        EXPECT_EQ(call_order(), c.order);
        // Every recorded call is checked: getKey must be given a status pointer, and the other
        // services must not be.
        for (const cmpi_test::Call& call : broker.calls())
            EXPECT_EQ(call.status_requested, call.service == "getKey") << call.service;
    }
}

// ---- object paths -------------------------------------------------------------

TEST_F(ProviderTest, PathsCarryFiveKeysInOrderWithTheirTypes)
{
    // Neither namespace nor class matches the usual reference path. The namespace must show up in
    // the results, while CIM_LogRecord must be replaced by IPMI_LogRecord.
    CMPIObjectPath* other_class = broker.new_path("root/interop", "CIM_LogRecord");
    ref = other_class; // only the namespace of the reference path counts
    ipmi_fake::set_records({record258, record_with_id(7), record_with_id(65535, 0)});
    CMPIStatus st = enum_names();
    ASSERT_EQ(st.rc, CMPI_RC_OK);
    // Entries are numbered from 1, so three records are fetched as 1, 2 and 3.
    EXPECT_EQ(ipmi_fake::fetched_indices(), (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(broker.count("getNameSpace"), 1u); // asked once for the walk
    EXPECT_EQ(fin_calls_at_done, std::vector<std::size_t>{1});

    const auto paths = broker.returned_paths(result);
    ASSERT_EQ(paths.size(), 3u);
    const char* ids[] = {"258", "7", "65535"};
    // 1600000000 seconds after the epoch is 2020-09-13 12:26:40, and a timestamp of zero gives the
    // epoch itself. The last two records thus share a time and differ only by ID.
    const char* times[] = {"20200913122640.000000+800", "19700101000000.000000+800", "19700101000000.000000+800"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const cmpi_test::PathView path = broker.path(paths[i]);
        EXPECT_EQ(path.name_space, "root/interop");
        EXPECT_EQ(path.class_name, "IPMI_LogRecord");
        // The fifth key is spelled MessageTimeStamp, with a capital S, while the instance property
        // is MessageTimestamp. Both comparisons are exact, so the two spellings must stay
        // different.
        EXPECT_EQ(names(path.keys), (std::vector<std::string>{"LogCreationClassName", "LogName", "CreationClassName",
                                                              "RecordId", "MessageTimeStamp"}));
        const char* texts[] = {"CIM_RecordLog", "IPMI SEL", "CIM_LogRecord", ids[i]};
        // The first four keys are character data, including the record ID, which is sent as
        // decimal text. The fifth has its own type and is checked apart.
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(path.keys[k].value.type, CMPI_chars);
            EXPECT_EQ(path.keys[k].value.text, texts[k]);
        }
        EXPECT_EQ(path.keys[4].value.type, CMPI_dateTime);
        EXPECT_EQ(path.keys[4].value.text, times[i]);
    }
    const auto date_times = broker.calls_to("newDateTimeFromChars");
    ASSERT_EQ(date_times.size(), 3u);
    EXPECT_EQ(date_times[0].texts, std::vector<std::string>{times[0]});
    EXPECT_FALSE(date_times[0].status_requested);
}

TEST_F(ProviderTest, PathWithoutHandleGetsNoKeys)
{
    ipmi_fake::set_records({record258});
    // This fault yields an object whose hdl is null, unlike null_object, which yields no object at
    // all. Code that tests just the pointer would miss it.
    broker.fail_call("newObjectPath", 1, Fault::null_handle);
    // The builder passes the unusable path back to its caller as it is, and leaves it to the
    // caller to turn this into an error.
    CMPIObjectPath* path = makeLogRecordPath(broker.cmpi(), "IPMI_LogRecord", "root/cimv2", 1);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->hdl, nullptr);
    EXPECT_EQ(broker.count("addKey"), 0u);
    // The entry was read and the datetime made before the path.
    EXPECT_EQ(ipmi_fake::fetched_indices(), std::vector<unsigned>{1});
    EXPECT_EQ(broker.count("newDateTimeFromChars"), 1u);
}

// ---- instances ----------------------------------------------------------------

TEST_F(ProviderTest, InstancesCarrySevenPropertiesInOrder)
{
    ipmi_fake::set_records({record258});
    ASSERT_EQ(enum_instances().rc, CMPI_RC_OK);
    const auto instances = broker.returned_instances(result);
    ASSERT_EQ(instances.size(), 1u);
    const cmpi_test::InstanceView inst = broker.instance(instances[0]);
    EXPECT_EQ(inst.path.name_space, "root/cimv2");
    EXPECT_EQ(inst.path.class_name, "IPMI_LogRecord");
    // Unlike the paths from the name enumeration, the path an instance is built on carries no
    // keys; the identifying values are found among the properties.
    EXPECT_TRUE(inst.path.keys.empty());
    EXPECT_EQ(names(inst.properties),
              (std::vector<std::string>{"LogCreationClassName", "LogName", "CreationClassName", "RecordId",
                                        "MessageTimestamp", "RecordData", "RecordFormat"}));
    const char* texts[] = {"CIM_RecordLog", "IPMI SEL",   "CIM_LogRecord", "258", "20200913122640.000000+800",
                           record258_data,  record_format};
    for (std::size_t i = 0; i < inst.properties.size(); ++i) {
        // The timestamp at position 4 is the one property that is not character data.
        EXPECT_EQ(inst.properties[i].value.type, i == 4 ? CMPI_dateTime : CMPI_chars);
        EXPECT_EQ(inst.properties[i].value.text, texts[i]);
    }
}

TEST_F(ProviderTest, EntryBufferIsZeroedBeforeEveryFetch)
{
    // The fake writes nothing for index 2: its record must read as zeros, not
    // as what index 1 left behind.
    ipmi_fake::set_records({record258});
    // Raising the count above the number of loaded records creates an index that the walk visits
    // but the fake has no data for.
    ipmi_fake::set_count(2);
    ASSERT_EQ(enum_instances().rc, CMPI_RC_OK);
    const auto instances = broker.returned_instances(result);
    ASSERT_EQ(instances.size(), 2u);
    const cmpi_test::InstanceView second = broker.instance(instances[1]);
    EXPECT_EQ(named(second.properties, "RecordId").value.text, "0");
    // All sixteen bytes are zero, so the numbers print as 0. The assertion field reads true
    // because the top bit of byte 12 is clear. Any remains of record 258 would show up here as
    // other digits.
    EXPECT_EQ(named(second.properties, "RecordData").value.text, "*0.0.0*0 0*0*0 0 0 0*0 0*0*0*0*true*0*0*0*0*32473*");
}

struct FailingObject {
    const char* name;
    CMPIStatus (ProviderTest::*run)();
    // The failing call is counted within the service. The names operation makes one path per entry
    // and the instances operation one instance per entry, so the third call belongs to the third
    // entry.
    const char* service; // the broker service that fails for the third entry
    const char* message;
};

TEST_F(ProviderTest, ThirdObjectFailingKeepsTheFirstTwoAndSkipsDone)
{
    const FailingObject cases[] = {
        {"names", &ProviderTest::enum_names, "newObjectPath", "Could not construct object path"},
        {"instances", &ProviderTest::enum_instances, "newInstance", "Could not construct object instance"},
    };
    for (const FailingObject& c : cases) {
        // Both forms of failure must be treated alike: no object, and an object without a handle.
        for (Fault fault : {Fault::null_object, Fault::null_handle}) {
            SCOPED_TRACE(std::string(c.name) + (fault == Fault::null_object ? " null" : " no handle"));
            ipmi_fake::reset();
            // Four records for a fault on the third, so that there is one more entry which a walk
            // that failed to stop would read.
            ipmi_fake::set_records({record258, record_with_id(1), record_with_id(2), record_with_id(3)});
            Broker fresh;
            // Moves the provider to the new broker. Without this the operation would call the
            // fixture's broker, where no fault is armed.
            IPMI_LogRecordProvider_Create_InstanceMI(fresh.cmpi(), fresh.context(), nullptr);
            result = fresh.new_result();
            ref = fresh.new_path("root/cimv2", "IPMI_LogRecord");
            fresh.fail_call(c.service, 3, fault);
            CMPIStatus st = (this->*c.run)();
            EXPECT_EQ(st.rc, CMPI_RC_ERR_FAILED);
            ASSERT_NE(st.msg, nullptr);
            EXPECT_STREQ(static_cast<const char*>(st.msg->hdl), c.message);
            // Objects handed over before the failure are not taken back; the client tells a
            // partial answer by the failed status and the absent end signal.
            EXPECT_EQ(fresh.returned_count(result), 2u);
            EXPECT_EQ(fresh.done_count(result), 0u);
            // The library is still closed on this error path, since its init had succeeded.
            EXPECT_EQ(ipmi_fake::count("GlobalParaFin"), 1u);
            EXPECT_EQ(ipmi_fake::fetched_indices().size(), 3u); // the fourth entry is never read
        }
    }
}

// Each broker service failing once, in the operation that uses it.
TEST_F(ProviderTest, BrokerFaultsGiveTheirStatusNeverACrash)
{
    // The cases fall into two groups. If the namespace, path or instance cannot be had, the
    // operation fails and hands over nothing. If the datetime, a key, a property or a return call
    // reports an error, the operation still answers OK and the object counts as handed over. In
    // the addKey and setProperty cases just the first call fails, yet all 5 keys and all 7
    // properties are attempted.
    const struct {
        const char* what;
        CMPIStatus (ProviderTest::*run)();
        const char* service;
        Fault fault;
        CMPIrc rc;
        const char* message; // "<none>": no message string
        std::size_t handed;
        std::size_t service_calls; // calls of the failing service: none retried, none skipped
    } cases[] = {
        {"names: namespace null", &ProviderTest::enum_names, "getNameSpace", Fault::null_object, CMPI_RC_ERR_FAILED,
         "Could not construct object path", 0, 1},
        {"names: namespace without chars", &ProviderTest::enum_names, "getNameSpace", Fault::null_handle,
         CMPI_RC_ERR_FAILED, "Could not construct object path", 0, 1},
        {"instances: namespace null", &ProviderTest::enum_instances, "getNameSpace", Fault::null_object,
         CMPI_RC_ERR_FAILED, "Could not construct object instance", 0, 1},
        {"get: namespace without chars", &ProviderTest::get_instance, "getNameSpace", Fault::null_handle,
         CMPI_RC_ERR_FAILED, "Could not construct object instance", 0, 1},
        {"instances: path null", &ProviderTest::enum_instances, "newObjectPath", Fault::null_object, CMPI_RC_ERR_FAILED,
         "Could not construct object instance", 0, 1},
        {"get: path without handle", &ProviderTest::get_instance, "newObjectPath", Fault::null_handle,
         CMPI_RC_ERR_FAILED, "Could not construct object instance", 0, 1},
        {"get: instance null", &ProviderTest::get_instance, "newInstance", Fault::null_object, CMPI_RC_ERR_FAILED,
         "Could not construct object instance", 0, 1},
        {"failure message null", &ProviderTest::enum_names, "newString", Fault::null_object, CMPI_RC_ERR_FAILED,
         "<none>", 0, 1},
        {"datetime null", &ProviderTest::enum_instances, "newDateTimeFromChars", Fault::null_object, CMPI_RC_OK,
         "<none>", 1, 1},
        {"addKey error", &ProviderTest::enum_names, "addKey", Fault::error_status, CMPI_RC_OK, "<none>", 1, 5},
        {"setProperty error", &ProviderTest::enum_instances, "setProperty", Fault::error_status, CMPI_RC_OK, "<none>",
         1, 7},
        {"returnObjectPath error", &ProviderTest::enum_names, "returnObjectPath", Fault::error_status, CMPI_RC_OK,
         "<none>", 1, 1},
        {"returnDone error", &ProviderTest::get_instance, "returnDone", Fault::error_status, CMPI_RC_OK, "<none>", 1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ipmi_fake::reset();
        ipmi_fake::set_records({record258});
        Broker fresh;
        IPMI_LogRecordProvider_Create_InstanceMI(fresh.cmpi(), fresh.context(), nullptr);
        result = fresh.new_result();
        ref = fresh.new_path("root/cimv2", "IPMI_LogRecord");
        CMPIValue key{};
        // The lookup cases need a key that matches the record; the enumerations ignore it. Here it
        // is a number, where most other tests send text.
        key.uint64 = 258;
        fresh.add_key(ref, "RecordId", CMPI_uint64, CMPI_keyValue, key);
        // In the names operation newString is called just to make the failure message, so a path
        // failure is armed as well to get that far. The status is then still a failure, but
        // without a message.
        if (std::string(c.service) == "newString")
            fresh.fail_call("newObjectPath", 1, Fault::null_object);
        fresh.fail_call(c.service, 1, c.fault);

        CMPIStatus st = (this->*c.run)();
        EXPECT_EQ(st.rc, c.rc);
        EXPECT_EQ(message(st), c.message);
        EXPECT_EQ(fresh.returned_count(result), c.handed);
        // Holds in every case of the table, failed or not: each init that succeeded is closed
        // exactly once.
        EXPECT_EQ(ipmi_fake::count("GlobalParaFin"), 1u);
        EXPECT_EQ(fresh.count(c.service), c.service_calls);
        // The provider does not release broker objects itself, not even on its error paths.
        EXPECT_EQ(fresh.count("release"), 0u);
    }
}

// ---- the hook -------------------------------------------------------------------

struct HookCall {
    const CMPIBroker* broker;
    // Copied into strings, so the values can be compared after the call without relying on how
    // long the caller keeps its text.
    std::string class_name, name_space;
    void* context;
    // Read while the hook runs, because the context may be a local variable of the caller and gone
    // once the operation returns.
    int context_byte; // what the context pointed to during the call
    unsigned int index;
    std::size_t paths_made_before; // newObjectPath calls of hook_broker before the hook ran
};
// The hook is a plain function and carries no test object with it, so its records and settings are
// kept in globals. A test has to clear them before use.
std::vector<HookCall> hook_calls;
// What the hook returns on its next calls; null plays the hook that could not build an instance.
CMPIInstance* hook_result = nullptr;
const Broker* hook_broker = nullptr;

// Records its arguments and returns whatever hook_result holds at that moment, so a test can
// change the outcome between calls without installing another hook.
CMPIInstance* recording_hook(const CMPIBroker* b, const char* cn, const char* ns, void* context, unsigned int index)
{
    // A byte lies between 0 and 255, so -1 cannot be confused with one and marks a null context.
    const int byte = context != nullptr ? *static_cast<unsigned char*>(context) : -1;
    const std::size_t paths = hook_broker != nullptr ? hook_broker->count("newObjectPath") : 0;
    hook_calls.push_back(HookCall{b, cn, ns, context, byte, index, paths});
    return hook_result;
}

TEST_F(ProviderTest, HookBuildsTheInstancesWhileSet)
{
    ipmi_fake::set_records({record258, record_with_id(9)});
    CMPIObjectPath* path = broker.cmpi()->eft->newObjectPath(broker.cmpi(), "x", "y", nullptr);
    hook_result = broker.cmpi()->eft->newInstance(broker.cmpi(), path, nullptr);
    hook_calls.clear();
    // Building the result above used newObjectPath and newInstance, so the log is cleared to let
    // the counts below start from zero.
    broker.clear_calls();
    hook_broker = &broker;
    LogRecordCallbackFunction = recording_hook;

    int context = 0;
    // The builder returns the hook's instance unchanged, and both context and index reach the hook
    // as they were given.
    EXPECT_EQ(makeLogRecordInstance(broker.cmpi(), "IPMI_LogRecord", "root/cimv2", &context, 2), hook_result);
    ASSERT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(hook_calls[0].broker, broker.cmpi());
    EXPECT_EQ(hook_calls[0].class_name, "IPMI_LogRecord");
    EXPECT_EQ(hook_calls[0].name_space, "root/cimv2");
    EXPECT_EQ(hook_calls[0].context, &context);
    EXPECT_EQ(hook_calls[0].index, 2u);
    EXPECT_EQ(hook_calls[0].paths_made_before, 1u); // the path comes first, hook or no hook
    EXPECT_EQ(broker.count("newObjectPath"), 1u);
    EXPECT_EQ(broker.count("newInstance"), 0u);
    // With a hook set, the builder does not read the entry; the hook gets just the index and would
    // have to fetch the record itself.
    EXPECT_EQ(ipmi_fake::count("UtilNvramSelGetEntry"), 0u);

    // Through the enumeration: the hook's instances are handed over; a hook
    // giving nothing fails the operation.
    ASSERT_EQ(enum_instances().rc, CMPI_RC_OK);
    // The same pointer appears twice because the hook returns one prepared instance for both
    // entries.
    EXPECT_EQ(broker.returned_instances(result), (std::vector<const CMPIInstance*>{hook_result, hook_result}));
    // One call came from the direct use of the builder above and two from the enumeration.
    ASSERT_EQ(hook_calls.size(), 3u);
    // In an enumeration the context is supplied by the provider, and its first byte was zero
    // during the call.
    EXPECT_EQ(hook_calls[1].context_byte, 0);
    EXPECT_EQ(hook_calls[2].index, 2u);
    hook_result = nullptr;
    CMPIStatus st = enum_instances();
    EXPECT_EQ(st.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(message(st), "Could not construct object instance");

    // Unset again: the provider builds its own.
    LogRecordCallbackFunction = nullptr;
    hook_calls.clear();
    // The earlier result already holds two instances from the hook, so a new one is needed to
    // count what the provider builds.
    const CMPIResult* fresh = broker.new_result();
    ASSERT_EQ(mi->ft->enumerateInstances(mi, ctx(), fresh, ref, nullptr).rc, CMPI_RC_OK);
    EXPECT_TRUE(hook_calls.empty());
    EXPECT_EQ(broker.returned_instances(fresh).size(), 2u);
    // The broker is destroyed with this test object, and the pointer would otherwise be left
    // dangling in a global.
    hook_broker = nullptr;
}

// ---- lookup ---------------------------------------------------------------------

TEST_F(ProviderTest, LookupAcceptsTheKeyAsObjectManagersSendIt)
{
    // Record 0 first: a key the lookup refuses must not fall back to it.
    const std::vector<SelRecord> sel = {record_with_id(0), record_with_id(7), record258, record_with_id(300),
                                        record_with_id(65535)};
    const std::vector<unsigned> every_index = {1, 2, 3, 4, 5};
    // The chars member takes a pointer to non-const char, which a string literal cannot provide.
    char chars258[] = "258";
    // The refused keys are chosen to catch a wrong conversion. 65536 + 258 cut to 16 bits would be
    // 258 and find that record. Text without a number, an empty string, false, 0.0 and a null
    // reference could each turn into 0 and find the first record. In the other direction, 300 cut
    // to 8 bits would be 44, which no record has.
    const struct {
        const char* what;
        CMPIType type;
        std::function<void(CMPIValue&)> set;
        std::optional<std::uint16_t> found; // the record ID of the instance returned
    } cases[] = {
        {"string 258", CMPI_string, [&](CMPIValue& v) { v.string = broker.new_string("258"); }, 258},
        {"chars 258", CMPI_chars, [&](CMPIValue& v) { v.chars = chars258; }, 258},
        {"uint16", CMPI_uint16, [](CMPIValue& v) { v.uint16 = 258; }, 258},
        {"uint64", CMPI_uint64, [](CMPIValue& v) { v.uint64 = 258; }, 258},
        {"sint64", CMPI_sint64, [](CMPIValue& v) { v.sint64 = 258; }, 258},
        {"uint64 65535", CMPI_uint64, [](CMPIValue& v) { v.uint64 = 65535; }, 65535},
        {"uint32 65535", CMPI_uint32, [](CMPIValue& v) { v.uint32 = 65535; }, 65535},
        {"sint32 65535", CMPI_sint32, [](CMPIValue& v) { v.sint32 = 65535; }, 65535},
        {"sint16 beyond 8 bits", CMPI_sint16, [](CMPIValue& v) { v.sint16 = 300; }, 300},
        {"uint64 above 16 bits", CMPI_uint64, [](CMPIValue& v) { v.uint64 = 65536 + 258; }, std::nullopt},
        {"abc", CMPI_string, [&](CMPIValue& v) { v.string = broker.new_string("abc"); }, std::nullopt},
        {"empty", CMPI_string, [&](CMPIValue& v) { v.string = broker.new_string(""); }, std::nullopt},
        {"70000", CMPI_string, [&](CMPIValue& v) { v.string = broker.new_string("70000"); }, std::nullopt},
        {"boolean false", CMPI_boolean, [](CMPIValue& v) { v.boolean = 0; }, std::nullopt},
        {"real64 0", CMPI_real64, [](CMPIValue& v) { v.real64 = 0.0; }, std::nullopt},
        {"reference", CMPI_ref, [](CMPIValue& v) { v.ref = nullptr; }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ipmi_fake::reset();
        ipmi_fake::set_records(sel);
        CMPIValue v{};
        c.set(v);
        // All cases use the same reference path, so each added RecordId has to take the place of
        // the one before it.
        broker.add_key(ref, "RecordId", c.type, CMPI_keyValue, v);
        result = broker.new_result();
        fin_calls_at_done.clear();

        CMPIStatus st = get_instance();
        // A key that matches nothing, or cannot be used at all, is no error: the status is OK and
        // the end is signalled, with zero instances handed over.
        EXPECT_EQ(st.rc, CMPI_RC_OK);
        EXPECT_EQ(fin_calls_at_done, std::vector<std::size_t>{1});
        const auto instances = broker.returned_instances(result);
        ASSERT_EQ(instances.size(), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_EQ(named(broker.instance(instances[0]).properties, "RecordId").value.text, std::to_string(*c.found));
        } else {
            // Every entry was still compared, as for any key without a match.
            EXPECT_EQ(ipmi_fake::fetched_indices(), every_index);
        }
    }
    // The log has been growing through all cases; the first entry stands for the way the provider
    // asks for the key.
    const auto key_calls = broker.calls_to("getKey");
    ASSERT_FALSE(key_calls.empty());
    EXPECT_EQ(key_calls[0].texts, std::vector<std::string>{"RecordId"});
    EXPECT_TRUE(key_calls[0].status_requested);
}

// A path the broker could not make gets no instance, in every form of
// failure: neither newInstance nor a property is asked for.
TEST_F(ProviderTest, NoInstanceIsMadeFromAPathThatCouldNotBeBuilt)
{
    ipmi_fake::set_records({record258});
    for (Fault fault : {Fault::null_object, Fault::null_handle}) {
        SCOPED_TRACE(fault == Fault::null_object ? "null path" : "path without handle");
        broker.clear_calls();
        broker.fail_call("newObjectPath", 1, fault);
        int context = 0;
        EXPECT_EQ(makeLogRecordInstance(broker.cmpi(), "IPMI_LogRecord", "root/cimv2", &context, 1), nullptr);
        // An armed fault is used up by the call it hits, so it is armed again for the enumeration.
        broker.fail_call("newObjectPath", 1, fault);
        EXPECT_EQ(enum_instances().rc, CMPI_RC_ERR_FAILED);
        // One attempt for the direct call and one for the enumeration, which makes its path once,
        // before reading entries, and does not retry.
        EXPECT_EQ(broker.count("newObjectPath"), 2u);
        EXPECT_EQ(broker.count("newInstance"), 0u);
        EXPECT_EQ(broker.count("setProperty"), 0u);
    }
}

TEST_F(ProviderTest, LookupReturnsTheLowestIndexOfDuplicates)
{
    // The duplicates differ just in their timestamps, 100 and 200, so the time in the result shows
    // which one was chosen: 100 seconds is 00:01:40.
    ipmi_fake::set_records({record_with_id(1), record_with_id(5, 100), record_with_id(5, 200)});
    set_key("5");
    ASSERT_EQ(get_instance().rc, CMPI_RC_OK);
    const auto instances = broker.returned_instances(result);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(named(broker.instance(instances[0]).properties, "MessageTimestamp").value.text,
              "19700101000140.000000+800");
    EXPECT_EQ(broker.count("newInstance"), 1u);
    // Compared at 1 and 2, stopped at the match, which was fetched again.
    EXPECT_EQ(ipmi_fake::fetched_indices(), (std::vector<unsigned>{1, 2, 2}));
}

TEST_F(ProviderTest, LookupKeepsTheKeyStatus)
{
    ipmi_fake::set_records({record258});
    // No key at all: the broker's status comes back, nothing matches.
    CMPIStatus st = get_instance();
    // The missing key does not cut the operation short: the end is still signalled, and the status
    // from getKey is returned after it.
    EXPECT_EQ(st.rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
    EXPECT_EQ(handed_over(), 0u);
    EXPECT_EQ(done(), 1u);

    // A global context that cannot be opened outweighs the key's status: the
    // operation fails, with nothing handed over and no end signalled.
    ipmi_fake::set_init_result(0);
    ::testing::internal::CaptureStderr();
    st = get_instance();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(st.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(message(st), "Could not open the SEL: GlobalParaInit failed");
    // Still 1 from the first lookup, which shows that the failed one did not signal an end.
    EXPECT_EQ(done(), 1u);
    // The fake keeps the failing init until told otherwise, and the next lookup has to open the
    // SEL again.
    ipmi_fake::set_init_result(1);

    // A key found but reported with an error: the instance and the error.
    set_key("258");
    // The fault reports an error while the key value is still delivered, so the lookup can find
    // the record and must not lose the error on the way.
    broker.fail_call("getKey", 1, Fault::error_status);
    st = get_instance();
    EXPECT_EQ(st.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(handed_over(), 1u);
}

TEST_F(ProviderTest, LookupComparesTheEntryItBuildsAbove16BitIndices)
{
    // Index 65537 holds record 9; index 1, which its low 16 bits name, does not.
    std::vector<SelRecord> sel(65537, record_with_id(1));
    // 65537 is 65536 + 1, so an index cut to 16 bits would build the instance from entry 1 and
    // show record ID 1 instead of 9.
    sel.back() = record_with_id(9, 100);
    ipmi_fake::set_records(sel);
    set_key("9");
    ASSERT_EQ(get_instance().rc, CMPI_RC_OK);
    const auto instances = broker.returned_instances(result);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(named(broker.instance(instances[0]).properties, "RecordId").value.text, "9");
    const std::vector<unsigned> fetched = ipmi_fake::fetched_indices();
    // 65537 fetches to compare, plus one more to build the match. Positions in this list start at
    // 0 and SEL indices at 1, so position 65535 holds index 65536.
    ASSERT_EQ(fetched.size(), 65538u);
    EXPECT_EQ(fetched[65535], 65536u);
    EXPECT_EQ(fetched[65536], 65537u); // compared
    EXPECT_EQ(fetched[65537], 65537u); // built
}

// ---- the largest count ------------------------------------------------------------

TEST_F(ProviderTest, LargestCountStillEnds)
{
    // The fake reports 4294967295 entries; each walk ends early on its own
    // terms, and must end rather than wrap.
    ipmi_fake::set_records({record_with_id(1), record_with_id(2), record_with_id(3)});
    // This is the highest 32-bit value. A 32-bit index that is raised past it becomes 0 again and
    // would never exceed the count.
    ipmi_fake::set_count(std::numeric_limits<std::uint32_t>::max());
    set_key("3");
    ASSERT_EQ(get_instance().rc, CMPI_RC_OK);
    EXPECT_EQ(handed_over(), 1u);
    // Three fetches to compare and a second one of index 3 to build; the lookup does not go on
    // after its match.
    EXPECT_EQ(ipmi_fake::fetched_indices(), (std::vector<unsigned>{1, 2, 3, 3}));

    result = broker.new_result();
    // The fault counts calls from the moment it is armed, so the instance made by the lookup above
    // does not count. The enumeration hands over its first instance and fails at the second.
    broker.fail_call("newInstance", 2, Fault::null_object);
    CMPIStatus st = enum_instances();
    EXPECT_EQ(st.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(handed_over(), 1u);
    // One for the lookup and one for the failed enumeration, as the fake was not reset in between.
    EXPECT_EQ(ipmi_fake::count("GlobalParaFin"), 2u);
}

} // namespace
