// The test broker must behave like an object manager where the provider's
// tests rely on it: objects, case-blind names, typed keys, faults, no-op mode.
#include "standins/cmpi_broker/test_broker.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

using cmpi_test::Broker;
using cmpi_test::Fault;

// Uses both ways of adding a key, the setup helper and the table's addKey, and looks each up under
// another spelling. The type that went in must come back, so 258 stays a CMPI_uint64 and the text
// stays CMPI_chars.
TEST(TestBroker, KeysMatchWithoutCaseAndKeepTheirType)
{
    Broker broker;
    CMPIObjectPath* path = broker.new_path("root/cimv2", "IPMI_LogRecord");
    CMPIValue v{};
    v.uint64 = 258;
    broker.add_key(path, "RecordID", CMPI_uint64, CMPI_keyValue, v);
    const char* chars = "IPMI SEL";
    // CMPI_chars is the odd case of the value argument: the text pointer itself is cast, whereas
    // other types pass the address of a variable holding the value.
    path->ft->addKey(path, "LogName", reinterpret_cast<const CMPIValue*>(chars), CMPI_chars);

    // Starts as a failure, so the OK below proves that getKey wrote the status.
    CMPIStatus rc{CMPI_RC_ERR_FAILED, nullptr};
    CMPIData id = path->ft->getKey(path, "RecordId", &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(id.type, CMPI_uint64);
    EXPECT_EQ(id.value.uint64, 258u);
    CMPIData name = path->ft->getKey(path, "LOGNAME", &rc);
    EXPECT_EQ(name.type, CMPI_chars);
    EXPECT_EQ(name.state, CMPI_keyValue);
    EXPECT_STREQ(name.value.chars, "IPMI SEL");

    CMPIData missing = path->ft->getKey(path, "MessageTimestamp", &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
    EXPECT_EQ(missing.state, CMPI_notFound);

    // The lookup that found nothing counts as well: two hits and one miss.
    ASSERT_EQ(broker.count("getKey"), 3u);
    EXPECT_EQ(broker.calls_to("getKey")[0].texts, std::vector<std::string>{"RecordId"});
    // Entry 0 is the LogName key, because the RecordID key came through add_key, which leaves no
    // trace in the log.
    EXPECT_EQ(broker.calls_to("addKey")[0].value.text, "IPMI SEL");
}

// Each fault counts calls of its own service from the moment it is set, so three can be armed
// together. The second newObjectPath fails and the third succeeds again because the fault is
// spent.
TEST(TestBroker, InjectedFaultsHitOnlyTheNthCall)
{
    Broker broker;
    const CMPIBroker* mb = broker.cmpi();
    broker.fail_call("newObjectPath", 2, Fault::null_object);
    broker.fail_call("newString", 1, Fault::null_handle);
    broker.fail_call("addKey", 1, Fault::error_status);

    CMPIObjectPath* first = mb->eft->newObjectPath(mb, "root/cimv2", "X", nullptr);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(mb->eft->newObjectPath(mb, "root/cimv2", "X", nullptr), nullptr);
    EXPECT_NE(mb->eft->newObjectPath(mb, "root/cimv2", "X", nullptr), nullptr);

    CMPIString* s = mb->eft->newString(mb, "text", nullptr);
    // A null handle differs from a null object: the provider gets a string it can dereference, but
    // without character data.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->hdl, nullptr);

    CMPIUint16 id = 7;
    // The integer's address is passed as a CMPIValue pointer, and CMPI_uint16 tells the broker how
    // many bytes to read there.
    CMPIStatus st = first->ft->addKey(first, "RecordId", reinterpret_cast<CMPIValue*>(&id), CMPI_uint16);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(broker.path(first).keys.at(0).value.text, "7"); // the work is still done
}

// The accepted text has 14 digits, a dot, 6 digits and a 4-character offset, 25 in all. The
// 4-character text must give no object, and the status must say why.
TEST(TestBroker, DateTimesNeedTheirFullText)
{
    Broker broker;
    const CMPIBroker* mb = broker.cmpi();
    CMPIDateTime* dt = mb->eft->newDateTimeFromChars(mb, "20200913122640.000000+800", nullptr);
    ASSERT_NE(dt, nullptr);
    EXPECT_EQ(broker.date_time_text(dt), "20200913122640.000000+800");
    CMPIStatus rc{};
    EXPECT_EQ(mb->eft->newDateTimeFromChars(mb, "2020", &rc), nullptr);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_INVALID_PARAMETER);
}

// Sets one property twice under two spellings. The second call has to update the first entry,
// which leaves one property under the name used first.
TEST(TestBroker, InstancesCopyTheirPathAndCollectProperties)
{
    Broker broker;
    const CMPIBroker* mb = broker.cmpi();
    CMPIObjectPath* op = mb->eft->newObjectPath(mb, "root/cimv2", "IPMI_LogRecord", nullptr);
    CMPIInstance* inst = mb->eft->newInstance(mb, op, nullptr);
    ASSERT_NE(inst, nullptr);
    const char* text = "*0*";
    inst->ft->setProperty(inst, "RecordData", reinterpret_cast<const CMPIValue*>(text), CMPI_chars);
    inst->ft->setProperty(inst, "recorddata", reinterpret_cast<const CMPIValue*>(text), CMPI_chars);
    const CMPIResult* result = broker.new_result();
    result->ft->returnInstance(result, inst);
    result->ft->returnDone(result);

    // The view is read through the result, so this also shows that returnInstance kept the
    // instance it was given.
    cmpi_test::InstanceView view = broker.instance(broker.returned_instances(result).at(0));
    EXPECT_EQ(view.path.name_space, "root/cimv2");
    EXPECT_EQ(view.path.class_name, "IPMI_LogRecord");
    ASSERT_EQ(view.properties.size(), 1u);
    EXPECT_EQ(view.properties[0].name, "RecordData");
    EXPECT_EQ(broker.done_count(result), 1u);
}

// Keys and properties read back by name and by position alike; an object
// without a handle refuses both.
TEST(TestBroker, LookupsByNameAndPositionAgree)
{
    Broker broker;
    const CMPIBroker* mb = broker.cmpi();
    CMPIObjectPath* op = mb->eft->newObjectPath(mb, "root/cimv2", "IPMI_LogRecord", nullptr);
    // 258 does not fit in one byte, so a value cut to 8 bits would come back as 2 and be noticed.
    const CMPIUint16 id = 258;
    op->ft->addKey(op, "RecordId", reinterpret_cast<const CMPIValue*>(&id), CMPI_uint16);
    CMPIInstance* inst = mb->eft->newInstance(mb, op, nullptr);
    const char* data = "*0*";
    inst->ft->setProperty(inst, "RecordData", reinterpret_cast<const CMPIValue*>(data), CMPI_chars);

    CMPIStatus rc{};
    CMPIString* name = nullptr;
    EXPECT_EQ(op->ft->getKeyCount(op, &rc), 1u);
    const CMPIData key = op->ft->getKeyAt(op, 0, &name, &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_STREQ(static_cast<const char*>(name->hdl), "RecordId");
    EXPECT_EQ(key.state, CMPI_keyValue);
    EXPECT_EQ(key.value.uint16, 258);
    EXPECT_EQ(op->ft->getKey(op, "recordid", &rc).value.uint16, 258);

    EXPECT_EQ(inst->ft->getPropertyCount(inst, &rc), 1u);
    const CMPIData property = inst->ft->getPropertyAt(inst, 0, &name, &rc);
    EXPECT_STREQ(static_cast<const char*>(name->hdl), "RecordData");
    EXPECT_STREQ(property.value.chars, "*0*");
    // Compares the two pointers and not the characters: both lookups must hand back the same
    // stored text.
    EXPECT_EQ(inst->ft->getProperty(inst, "recorddata", &rc).value.chars, property.value.chars);

    // Position 1 is one past the only entry. The null name argument shows that a caller may leave
    // the name out.
    EXPECT_EQ(op->ft->getKeyAt(op, 1, nullptr, &rc).state, CMPI_notFound);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
    EXPECT_EQ(inst->ft->getPropertyAt(inst, 1, nullptr, &rc).state, CMPI_notFound);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);

    // From here on the objects have lost their handles, so position 0, which worked above, must be
    // refused with a different error from a plain miss.
    op->hdl = nullptr;
    inst->hdl = nullptr;
    EXPECT_EQ(op->ft->getKeyAt(op, 0, nullptr, &rc).state, CMPI_notFound);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_INVALID_HANDLE);
    EXPECT_EQ(inst->ft->getPropertyAt(inst, 0, nullptr, &rc).state, CMPI_notFound);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_INVALID_HANDLE);
    // Three calls on each side: position 0, position 1, and position 0 again without a handle.
    EXPECT_EQ(broker.count("getKeyAt") + broker.count("getPropertyAt"), 6u); // refused calls are logged too
}

// References and arrays are kept as they were when stored, as object
// managers copy them; method results arrive through returnData.
TEST(TestBroker, ReferencesArraysAndDataAreKeptAsHandedOver)
{
    Broker broker;
    const CMPIBroker* mb = broker.cmpi();
    CMPIObjectPath* log = broker.new_path("root/cimv2", "IPMI_RecordLog", {{"InstanceID", "IPMI:SEL"}});
    CMPIObjectPath* assoc = mb->eft->newObjectPath(mb, "root/cimv2", "IPMI_LogManagesRecord", nullptr);
    // A reference is passed as the address of the pointer variable, because the value's ref member
    // is itself a pointer.
    assoc->ft->addKey(assoc, "Log", reinterpret_cast<const CMPIValue*>(&log), CMPI_ref);
    log->ft->setNameSpace(log, "root/other"); // after the copy

    CMPIArray* array = mb->eft->newArray(mb, 2, CMPI_uint16, nullptr);
    ASSERT_NE(array, nullptr);
    const CMPIUint16 two = 2;
    // The array has two slots, so index 1 is the last valid one and index 2 must be refused.
    EXPECT_EQ(array->ft->setElementAt(array, 1, reinterpret_cast<const CMPIValue*>(&two), CMPI_uint16).rc, CMPI_RC_OK);
    EXPECT_EQ(array->ft->setElementAt(array, 2, reinterpret_cast<const CMPIValue*>(&two), CMPI_uint16).rc,
              CMPI_RC_ERR_INVALID_PARAMETER);
    CMPIInstance* inst = mb->eft->newInstance(mb, log, nullptr);
    inst->ft->setProperty(inst, "OperationalStatus", reinterpret_cast<const CMPIValue*>(&array), CMPI_uint16A);
    array->ft->setElementAt(array, 0, reinterpret_cast<const CMPIValue*>(&two), CMPI_uint16); // after the copy

    // The stored copy must still show root/cimv2 although the path was moved to root/other after
    // it was added.
    const cmpi_test::Value key = broker.path(assoc).keys.at(0).value;
    ASSERT_TRUE(key.path);
    EXPECT_EQ(key.path->name_space, "root/cimv2");
    EXPECT_EQ(key.path->keys.at(0).value.text, "IPMI:SEL");
    // getKey, unlike the stored copy, answers with the very pointer the caller handed in.
    EXPECT_EQ(assoc->ft->getKey(assoc, "log", nullptr).value.ref, log);
    const cmpi_test::Value status = broker.instance(inst).properties.at(0).value;
    ASSERT_EQ(status.elements.size(), 2u);
    // Slot 0 had no value when the property was set, so it stays null here even though it was
    // filled afterwards. Slot 1 was filled before.
    EXPECT_EQ(status.elements[0].state, CMPI_nullValue);
    EXPECT_EQ(status.elements[1].text, "2");

    const CMPIResult* result = broker.new_result();
    const CMPIUint32 one = 1;
    result->ft->returnData(result, reinterpret_cast<const CMPIValue*>(&one), CMPI_uint32);
    ASSERT_EQ(broker.returned_data(result).size(), 1u);
    EXPECT_EQ(broker.returned_data(result)[0].type, CMPI_uint32);
    EXPECT_EQ(broker.returned_data(result)[0].text, "1");
}

// Benchmarks lean on this mode, so it checks that objects are usable, that results still count and
// that the log stays empty.
TEST(TestBroker, NoOpModeHandsOutReadyObjectsAndRecordsNothing)
{
    Broker broker(cmpi_test::Mode::no_op);
    const CMPIBroker* mb = broker.cmpi();
    CMPIObjectPath* ref = broker.new_path("root/cimv2", "IPMI_LogRecord");
    CMPIString* ns = ref->ft->getNameSpace(ref, nullptr);
    ASSERT_NE(ns, nullptr);
    EXPECT_STREQ(static_cast<const char*>(ns->hdl), "root/cimv2");
    CMPIObjectPath* op = mb->eft->newObjectPath(mb, "root/cimv2", "IPMI_LogRecord", nullptr);
    ASSERT_TRUE(op != nullptr && op->hdl != nullptr);
    // The same pointer comes back for a second request: the factory hands out one ready object
    // instead of making another.
    EXPECT_EQ(mb->eft->newObjectPath(mb, "root/cimv2", "IPMI_LogRecord", nullptr), op);
    CMPIInstance* inst = mb->eft->newInstance(mb, op, nullptr);
    ASSERT_TRUE(inst != nullptr && inst->hdl != nullptr);
    // A null value is accepted because setProperty does nothing in this mode and so does not read
    // it.
    EXPECT_EQ(inst->ft->setProperty(inst, "RecordId", nullptr, CMPI_chars).rc, CMPI_RC_OK);
    const CMPIResult* result = broker.new_result();
    result->ft->returnInstance(result, inst);
    EXPECT_EQ(broker.returned_count(result), 1u);
    EXPECT_TRUE(broker.calls().empty());
}

} // namespace
