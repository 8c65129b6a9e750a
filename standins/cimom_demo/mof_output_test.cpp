/*
 * Checks the text forms on values built by hand, so no provider library or SEL is needed. The
 * cases follow the way the functions call each other: first the string escapes, then single values
 * by type, then references and arrays, which rely on both. The status text comes last and needs a
 * broker only to make a CMPI string.
 */
#include "standins/cimom_demo/mof_output.h"

#include <gtest/gtest.h>

namespace {

using cimom_demo::mof_string;
using cimom_demo::value_text;

TEST(MofOutput, MofStringEscapesWhatMofCannotHoldBare)
{
    // The two control bytes come from a string with an explicit length and grow to four characters
    // each; in the raw strings a backslash is an ordinary character.
    const std::pair<std::string, std::string> cases[] = {
        {"IPMI SEL", R"("IPMI SEL")"},
        {"", R"("")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\sel)", R"("C:\\sel")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {std::string("\x01\x7f", 2), R"("\x01\x7F")"},
        {"*65.0.256*true*", R"("*65.0.256*true*")"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(mof_string(text), expected) << text;
}

TEST(MofOutput, ValuesAreQuotedByTypeAndNullsAreNull)
{
    struct Case {
        CMPIType type;
        CMPIValueState state;
        std::string text;
        std::string expected;
    };
    // The text 256 appears as a string and as a uint16, so only the type can explain the quotes in
    // one result and not the other.
    const Case cases[] = {
        {CMPI_chars, CMPI_goodValue, "CIM_RecordLog", R"("CIM_RecordLog")"},
        {CMPI_string, CMPI_keyValue, "256", R"("256")"},
        {CMPI_dateTime, CMPI_goodValue, "20231114221320.000000+800", R"("20231114221320.000000+800")"},
        {CMPI_uint16, CMPI_goodValue, "256", "256"},
        {CMPI_boolean, CMPI_goodValue, "true", "true"},
        {CMPI_chars, CMPI_nullValue, "", "NULL"},
    };
    for (const Case& c : cases) {
        cmpi_test::Value value;
        value.type = c.type;
        value.state = c.state;
        value.text = c.text;
        EXPECT_EQ(value_text(value), c.expected) << c.text;
    }
}

TEST(MofOutput, ReferencesAreTheirQuotedPathAndArraysTheirElements)
{
    cmpi_test::Value reference;
    reference.type = CMPI_ref;
    reference.state = CMPI_goodValue;
    cmpi_test::Value instance_id;
    instance_id.type = CMPI_chars;
    instance_id.state = CMPI_keyValue;
    instance_id.text = "IPMI:SEL";
    reference.path = std::make_shared<const cmpi_test::PathView>(
        cmpi_test::PathView{"root/cimv2", "IPMI_RecordLog", "", {{"InstanceID", instance_id}}});
    // The inner quotes around IPMI:SEL were written by the path and are escaped when the whole
    // path is quoted.
    EXPECT_EQ(value_text(reference), R"("root/cimv2:IPMI_RecordLog.InstanceID=\"IPMI:SEL\"")");

    cmpi_test::Value array;
    array.type = CMPI_uint16A;
    array.state = CMPI_goodValue;
    EXPECT_EQ(value_text(array), "{}");
    for (const char* element : {"2", "6"}) {
        cmpi_test::Value e;
        e.type = CMPI_uint16;
        e.state = CMPI_goodValue;
        e.text = element;
        array.elements.push_back(e);
    }
    EXPECT_EQ(value_text(array), "{2, 6}");
    // The two elements are still there, so this shows that the null state outweighs them.
    array.state = CMPI_nullValue;
    EXPECT_EQ(value_text(array), "NULL");
}

TEST(MofOutput, StatusShowsCodeAndMessageWhenThereIsOne)
{
    cmpi_test::Broker broker;
    EXPECT_EQ(cimom_demo::status_text({CMPI_RC_ERR_NOT_SUPPORTED, nullptr}), "CMPI status 7");
    EXPECT_EQ(cimom_demo::status_text({CMPI_RC_ERR_FAILED, broker.new_string("Could not construct object path")}),
              "CMPI status 1: Could not construct object path");
}

} // namespace
