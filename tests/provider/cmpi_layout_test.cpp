// The provider's CMPI records must match the layout a CMPI 2.0 object
// manager was built with, on the host and on the 32-bit ARM controller.
#include <cstddef>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "provider/cmpi/cmpift.h"
#include "tests/provider/cmpi_layout.h"

namespace {

// Pointer width of the target, 8 on the 64-bit hosts and 4 on 32-bit ARM, so that one set of slot
// checks below serves both.
constexpr std::size_t ptr = sizeof(void*);

// Function n (1-based) of a table that starts with int ftVersion.
constexpr std::size_t slot(std::size_t n)
{
    return n * ptr;
}
// Function n of CMPIBrokerFT and the MI tables: after two ints and a pointer.
constexpr std::size_t after_header(std::size_t n)
{
    return (ptr == 8 ? 16 : 12) + ptr * (n - 1);
}

#if defined(__x86_64__) || defined(__aarch64__)
static_assert(sizeof(CMPIValue) == 16);
static_assert(sizeof(CMPIData) == 24 && offsetof(CMPIData, value) == 8);
static_assert(sizeof(CMPIStatus) == 16 && offsetof(CMPIStatus, msg) == 8);
static_assert(sizeof(CMPIBroker) == 40);
static_assert(sizeof(CMPIBrokerFT) == 160);
static_assert(sizeof(CMPIBrokerEncFT) == 168);
static_assert(sizeof(CMPIContextFT) == 56);
static_assert(sizeof(CMPIResultFT) == 64);
static_assert(sizeof(CMPIStringFT) == 32);
static_assert(sizeof(CMPIDateTimeFT) == 48);
static_assert(sizeof(CMPIArrayFT) == 56);
static_assert(sizeof(CMPIEnumerationFT) == 48);
static_assert(sizeof(CMPIArgsFT) == 56);
static_assert(sizeof(CMPIInstanceFT) == 88);
static_assert(sizeof(CMPIObjectPathFT) == 160);
static_assert(sizeof(CMPIInstanceMIFT) == 80);
static_assert(sizeof(CMPIAssociationMIFT) == 56);
static_assert(sizeof(CMPIMethodMIFT) == 32);
#elif defined(__arm__)
static_assert(sizeof(CMPIValue) == 8);
static_assert(sizeof(CMPIData) == 16 && offsetof(CMPIData, value) == 8);
static_assert(sizeof(CMPIStatus) == 8 && offsetof(CMPIStatus, msg) == 4);
static_assert(sizeof(CMPIBroker) == 20);
static_assert(sizeof(CMPIBrokerFT) == 84);
static_assert(sizeof(CMPIBrokerEncFT) == 84);
static_assert(sizeof(CMPIContextFT) == 28);
static_assert(sizeof(CMPIResultFT) == 32);
static_assert(sizeof(CMPIStringFT) == 16);
static_assert(sizeof(CMPIDateTimeFT) == 24);
static_assert(sizeof(CMPIArrayFT) == 28);
static_assert(sizeof(CMPIEnumerationFT) == 24);
static_assert(sizeof(CMPIArgsFT) == 28);
static_assert(sizeof(CMPIInstanceFT) == 44);
static_assert(sizeof(CMPIObjectPathFT) == 80);
static_assert(sizeof(CMPIInstanceMIFT) == 44);
static_assert(sizeof(CMPIAssociationMIFT) == 32);
static_assert(sizeof(CMPIMethodMIFT) == 20);
#else
#error "layout figures known for x86_64, aarch64 and 32-bit ARM"
#endif

// Slots the provider and the object manager both rely on, and the last slot
// of each table (a slot missing in the middle moves it).
static_assert(offsetof(CMPIBroker, eft) == 2 * ptr);
static_assert(offsetof(CMPIBrokerFT, brokerName) == 8);
static_assert(offsetof(CMPIBrokerFT, prepareAttachThread) == after_header(1));
static_assert(offsetof(CMPIBrokerFT, getInstance) == after_header(6));
static_assert(offsetof(CMPIBrokerFT, enumerateInstances) == after_header(11));
static_assert(offsetof(CMPIBrokerFT, getProperty) == after_header(18));
static_assert(offsetof(CMPIBrokerEncFT, newInstance) == slot(1));
static_assert(offsetof(CMPIBrokerEncFT, newObjectPath) == slot(2));
static_assert(offsetof(CMPIBrokerEncFT, newString) == slot(4));
static_assert(offsetof(CMPIBrokerEncFT, newDateTimeFromChars) == slot(8));
static_assert(offsetof(CMPIBrokerEncFT, logMessage) == slot(15));
static_assert(offsetof(CMPIBrokerEncFT, getMessage2) == slot(20));
static_assert(offsetof(CMPIContextFT, addEntry) == slot(6));
static_assert(offsetof(CMPIResultFT, returnInstance) == slot(4));
static_assert(offsetof(CMPIResultFT, returnObjectPath) == slot(5));
static_assert(offsetof(CMPIResultFT, returnDone) == slot(6));
static_assert(offsetof(CMPIResultFT, returnError) == slot(7));
static_assert(offsetof(CMPIStringFT, getCharPtr) == slot(3));
static_assert(offsetof(CMPIDateTimeFT, isInterval) == slot(5));
static_assert(offsetof(CMPIArrayFT, setElementAt) == slot(6));
static_assert(offsetof(CMPIEnumerationFT, toArray) == slot(5));
static_assert(offsetof(CMPIArgsFT, getArgCount) == slot(6));
static_assert(offsetof(CMPIInstanceFT, setProperty) == slot(6));
static_assert(offsetof(CMPIInstanceFT, setPropertyWithOrigin) == slot(10));
static_assert(offsetof(CMPIObjectPathFT, getNameSpace) == slot(4));
static_assert(offsetof(CMPIObjectPathFT, addKey) == slot(9));
static_assert(offsetof(CMPIObjectPathFT, getKey) == slot(10));
static_assert(offsetof(CMPIObjectPathFT, toString) == slot(19));
static_assert(offsetof(CMPIInstanceMIFT, miName) == 8);
static_assert(offsetof(CMPIInstanceMIFT, cleanup) == after_header(1));
static_assert(offsetof(CMPIInstanceMIFT, enumerateInstances) == after_header(3));
static_assert(offsetof(CMPIInstanceMIFT, getInstance) == after_header(4));
static_assert(offsetof(CMPIInstanceMIFT, execQuery) == after_header(8));
static_assert(sizeof(CMPIInstanceMI) == 2 * ptr);
static_assert(offsetof(CMPIAssociationMIFT, cleanup) == after_header(1));
static_assert(offsetof(CMPIAssociationMIFT, associators) == after_header(2));
static_assert(offsetof(CMPIAssociationMIFT, referenceNames) == after_header(5));
static_assert(sizeof(CMPIAssociationMI) == 2 * ptr);
static_assert(offsetof(CMPIMethodMIFT, invokeMethod) == after_header(2));
static_assert(sizeof(CMPIMethodMI) == 2 * ptr);

// Codes an object manager sends and the provider compares.
static_assert(CMPI_uint16 == 0x90 && CMPI_sint64 == 0xF0 && CMPI_string == 0x1600);
static_assert(CMPI_chars == 5888 && CMPI_dateTime == 6144 && CMPI_uint16A == 0x2090);
// CMPI_keyInteger is a second name for the CMPI_sint64 code, so a switch cannot have a case label
// for both.
static_assert(CMPI_stringA == 0x3600 && CMPI_keyInteger == CMPI_sint64);
static_assert(CMPI_nullValue == 0x100 && CMPI_notFound == 0x400 && CMPI_badValue == 0x8000);
static_assert(CMPI_RC_ERR_NOT_SUPPORTED == 7 && CMPI_RC_NEVER_UNLOAD == 51);
static_assert(CMPI_RC_ERROR_SYSTEM == 100 && CMPI_RC_ERROR == 200);
// These widths feed the offsets above: a CMPIrc shorter than 4 bytes, as compilers with short
// enums may choose, would change what is read from a CMPIStatus across the interface.
static_assert(sizeof(CMPIrc) == 4 && sizeof(CMPIType) == 2 && sizeof(CMPIUint64) == 8);
static_assert(CMPICurrentVersion == 200);

// The C++ side's counterpart of CmpiLayoutEntry, filled from sizeof and offsetof as this compiler
// evaluates them.
struct CppEntry {
    const char* name;
    std::size_t size;
    std::size_t offset;
};

// Must build its name text the same way as LAYOUT_ENTRY in the C source, because the test compares
// the two strings.
#define CPP_ENTRY(type, member)                                                                                        \
    CppEntry                                                                                                           \
    {                                                                                                                  \
#type "." #member, sizeof(type), offsetof(type, member)                                                        \
    }

TEST(CmpiLayout, CAndCppCompileTheSameRecords)
{
    const CppEntry cpp[] = {
        CPP_ENTRY(CMPIData, value),
        CPP_ENTRY(CMPIStatus, msg),
        CPP_ENTRY(CMPIBroker, mft),
        CPP_ENTRY(CMPIBrokerFT, getProperty),
        CPP_ENTRY(CMPIBrokerEncFT, getMessage2),
        CPP_ENTRY(CMPIContextFT, addEntry),
        CPP_ENTRY(CMPIResultFT, returnError),
        CPP_ENTRY(CMPIStringFT, getCharPtr),
        CPP_ENTRY(CMPIDateTimeFT, isInterval),
        CPP_ENTRY(CMPIArrayFT, setElementAt),
        CPP_ENTRY(CMPIEnumerationFT, toArray),
        CPP_ENTRY(CMPIArgsFT, getArgCount),
        CPP_ENTRY(CMPIInstanceFT, setPropertyWithOrigin),
        CPP_ENTRY(CMPIObjectPathFT, toString),
        CPP_ENTRY(CMPIInstanceMIFT, execQuery),
        CPP_ENTRY(CMPIInstanceMI, ft),
        CPP_ENTRY(CMPIAssociationMIFT, referenceNames),
        CPP_ENTRY(CMPIAssociationMI, ft),
        CPP_ENTRY(CMPIMethodMIFT, invokeMethod),
        CPP_ENTRY(CMPIMethodMI, ft),
    };
    std::size_t count = 0;
    const CmpiLayoutEntry* c = cmpi_layout_seen_by_c(&count);
    ASSERT_EQ(count, std::size(cpp));
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(cpp[i].name);
        EXPECT_STREQ(c[i].name, cpp[i].name);
        EXPECT_EQ(c[i].size, cpp[i].size);
        EXPECT_EQ(c[i].offset, cpp[i].offset);
    }
}

} // namespace
