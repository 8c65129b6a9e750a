/*
 * Checks name matching, property lists and the reading of keys and class names. The key test
 * builds a path in a test broker, adds one key for each case and reads them back through the path,
 * so it also runs the path's function table.
 */
#include "provider/broker/broker_object.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "standins/cmpi_broker/test_broker.h"

namespace {

using ipmi_provider::PropertyList;

TEST(CimNames, MatchWithoutRegardToCase)
{
    EXPECT_TRUE(ipmi_provider::same_cim_name("RecordID", "RecordId"));
    EXPECT_TRUE(ipmi_provider::same_cim_name("cim_recordlog", "CIM_RecordLog"));
    EXPECT_FALSE(ipmi_provider::same_cim_name("CIM_RecordLog", "CIM_RecordLog2"));
    EXPECT_FALSE(ipmi_provider::same_cim_name("", "Log"));
    EXPECT_TRUE(ipmi_provider::same_cim_name("", ""));
}

TEST(PropertyList, AllWithoutAListElseTheNamedOnes)
{
    // The two entries differ in case from the names asked for, and "Record" is a prefix of both,
    // so the cases show that whole names are compared but case is not.
    const char* named[] = {"RecordID", "recorddata", nullptr};
    const char* none[] = {nullptr};
    const struct {
        const char* what;
        const char* const* list;
        const char* name;
        bool wanted;
    } cases[] = {
        {"no list", nullptr, "RecordFormat", true}, {"named, other case", named, "RecordId", true},
        {"named", named, "RecordData", true},       {"not named", named, "RecordFormat", false},
        {"empty list", none, "RecordId", false},    {"prefix only", named, "Record", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PropertyList(c.list).wants(c.name), c.wanted) << c.what;
}

TEST(KeyText, TakesStringAndCharsKeysOnly)
{
    cmpi_test::Broker broker;
    CMPIObjectPath* path = broker.new_path("root/cimv2", "IPMI_RecordLog");
    CMPIValue value{};
    value.string = broker.new_string("IPMI:SEL");
    broker.add_key(path, "InstanceID", CMPI_string, CMPI_keyValue, value);
    char chars[] = "IPMI SEL";
    value.chars = chars;
    broker.add_key(path, "Name", CMPI_chars, CMPI_keyValue, value);
    // The same union is rewritten for each key; the type argument tells which member is meant.
    value.uint16 = 7;
    broker.add_key(path, "Number", CMPI_uint16, CMPI_keyValue, value);
    // The string is built and has text, so only the CMPI_nullValue state can make key_text return
    // nullopt here.
    value.string = broker.new_string("gone");
    broker.add_key(path, "Null", CMPI_string, CMPI_nullValue, value);

    const struct {
        const char* key;
        std::optional<std::string> text;
    } cases[] = {
        {"InstanceID", "IPMI:SEL"}, {"instanceid", "IPMI:SEL"}, {"Name", "IPMI SEL"},
        {"Number", std::nullopt},   {"Null", std::nullopt},     {"Missing", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<std::string_view> text = ipmi_provider::key_text(path, c.key);
        // The view becomes a std::string to match the table's type; an absent text equals only an
        // expected nullopt, not an empty string.
        EXPECT_EQ(text ? std::optional<std::string>(std::string(*text)) : std::nullopt, c.text) << c.key;
    }
    EXPECT_EQ(ipmi_provider::class_name_of(path), "IPMI_RecordLog");
}

} // namespace
