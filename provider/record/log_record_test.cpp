/*
 * Tests the RecordData and RecordId texts and the decoding of requested keys. The formatters are
 * compared with fixed strings and with a second implementation built on snprintf, over boundary
 * bytes, random entries and all 65536 record IDs. Key decoding is driven by a table that pairs
 * each CMPI type, state and value with the ID it should yield, or with none.
 */
#include "provider/record/log_record.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using ipmi_provider::format_record_data;
using ipmi_provider::record_data_capacity;
using ipmi_provider::SelEntry;

// The RecordData layout, spelled with printf.
std::string reference_record_data(const SelEntry& e)
{
    // Larger than the longest text of 89 characters, so the reference is not cut off by snprintf.
    char text[128];
    // The shift binds tighter than the bitwise or, and bytes are promoted to int first: bytes 2
    // and 1 give 2 | 256 = 258. The first four bytes of an entry do not appear in the text.
    std::snprintf(text, sizeof text, "*%d.0.%d*%d %d*%d*%d %d %d %d*%d %d*%d*%d*%d*%s*%d*%d*%d*%d*32473*", e[15],
                  e[4] | e[5] << 8, e[4], e[5], e[6], e[7], e[8], e[9], e[10], e[11], e[12], e[13], e[14], e[15],
                  (e[16] & 0x80) != 0 ? "false" : "true", e[16] & 0x7F, e[17], e[18], e[19]);
    return text;
}

std::string record_data(const SelEntry& e)
{
    // Sized to the declared capacity, with no slack, so the helper exercises exactly the room
    // callers are told to provide.
    char text[record_data_capacity];
    std::size_t length = format_record_data(e, text);
    // The returned length must exclude the terminator.
    EXPECT_EQ(length, std::strlen(text));
    return text;
}

SelEntry filled(std::uint8_t byte)
{
    SelEntry e{};
    e.fill(byte);
    return e;
}

TEST(RecordData, SpellsOutEveryByte)
{
    // Byte 16 is 129, bit 7 plus 1, which must come out as "false" and event type 1.
    SelEntry e{0, 0, 0, 0, 2, 1, 2, 0, 16, 94, 95, 32, 0, 4, 1, 48, 129, 82, 16, 32};
    EXPECT_EQ(record_data(e), "*48.0.258*2 1*2*0 16 94 95*32 0*4*1*48*false*1*82*16*32*32473*");
    // 111 has bit 7 clear, so the whole value is the event type.
    e[16] = 111;
    EXPECT_NE(record_data(e).find("*true*111*"), std::string::npos);
    // 128 is bit 7 alone: "false" with an event type of 0.
    e[16] = 128;
    EXPECT_NE(record_data(e).find("*false*0*"), std::string::npos);

    // All zeros give one digit per number, the shortest text there is.
    const std::string shortest = record_data(filled(0));
    EXPECT_EQ(shortest, "*0.0.0*0 0*0*0 0 0 0*0 0*0*0*0*true*0*0*0*0*32473*");
    EXPECT_EQ(shortest.size(), 50u);
    // All ones give the longest: three-digit bytes, a record ID of 65535, the longer word "false"
    // and event type 127. With the terminator that makes the capacity of 90.
    EXPECT_EQ(record_data(filled(255)).size(), 89u);
}

TEST(RecordData, MatchesThePrintfLayoutByteForByte)
{
    // A fixed seed repeats the same entries on each run with the same standard library, so a
    // mismatch can be reproduced.
    std::mt19937 random(20200913);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<SelEntry> entries = {filled(0), filled(255)};
    // Values on both sides of a change in digit count, such as 9 and 10 or 99 and 100; 127 and 128
    // also flip the direction bit.
    for (int v : {1, 9, 10, 99, 100, 127, 128, 199, 200})
        entries.push_back(filled(static_cast<std::uint8_t>(v)));
    for (int i = 0; i < 20000; ++i) {
        SelEntry e;
        for (auto& b : e)
            b = static_cast<std::uint8_t>(byte(random));
        entries.push_back(e);
    }
    for (const SelEntry& e : entries)
        ASSERT_EQ(record_data(e), reference_record_data(e));
}

// Every record ID there is: the RecordId text and the RecordData text, whose
// first two fields carry it, as printf spells them.
TEST(RecordId, SpellsEveryIdAsPrintfDoes)
{
    SelEntry e = filled(7);
    // The counter is wider than an ID on purpose: a 16-bit one would wrap from 65535 to 0 and the
    // loop would not end.
    for (std::uint32_t id = 0; id <= 65535; ++id) {
        char text[ipmi_provider::record_id_capacity];
        ipmi_provider::format_record_id(static_cast<std::uint16_t>(id), text);
        char expected[8];
        std::snprintf(expected, sizeof expected, "%u", id);
        ASSERT_STREQ(text, expected);
        // The ID is stored low byte first, so 258 is written as 2 and then 1.
        e[4] = static_cast<std::uint8_t>(id);
        e[5] = static_cast<std::uint8_t>(id >> 8);
        ASSERT_EQ(record_data(e), reference_record_data(e)) << id;
    }
}

TEST(RequestedRecordId, AcceptsIntegersAndDecimalTextUpTo65535)
{
    // Starts from an empty value and lets the callback fill the one union member that matches the
    // type.
    auto data = [](CMPIType type, CMPIValueState state, auto set) {
        CMPIData d{type, state, {}};
        set(d.value);
        return d;
    };
    // Writable arrays, because CMPIValue's chars member is a plain char pointer. The keys in the
    // table point into them, so they must outlive it.
    char digits[] = "258", zeros[] = "00258", abc[] = "abc", empty[] = "", big[] = "70000", max[] = "65535",
         signed_text[] = "+258", spaced[] = "258 ";
    // State 0 is CMPI's good value and must be accepted just like CMPI_keyValue. "70000" guards
    // against wrapping, which would turn it into 4464; the null, bad and not-found states must win
    // over a usable number such as 7.
    const struct {
        const char* what;
        CMPIData key;
        std::optional<std::uint16_t> wanted;
    } cases[] = {
        {"chars", data(CMPI_chars, CMPI_keyValue, [&](CMPIValue& v) { v.chars = digits; }), 258},
        {"leading zeros", data(CMPI_chars, 0, [&](CMPIValue& v) { v.chars = zeros; }), 258},
        {"65535", data(CMPI_chars, 0, [&](CMPIValue& v) { v.chars = max; }), 65535},
        {"letters", data(CMPI_chars, 0, [&](CMPIValue& v) { v.chars = abc; }), std::nullopt},
        {"empty", data(CMPI_chars, 0, [&](CMPIValue& v) { v.chars = empty; }), std::nullopt},
        {"70000", data(CMPI_chars, 0, [&](CMPIValue& v) { v.chars = big; }), std::nullopt},
        {"sign", data(CMPI_chars, 0, [&](CMPIValue& v) { v.chars = signed_text; }), std::nullopt},
        {"space", data(CMPI_chars, 0, [&](CMPIValue& v) { v.chars = spaced; }), std::nullopt},
        {"null chars", data(CMPI_chars, 0, [&](CMPIValue& v) { v.chars = nullptr; }), std::nullopt},
        {"null string", data(CMPI_string, 0, [&](CMPIValue& v) { v.string = nullptr; }), std::nullopt},
        {"uint8", data(CMPI_uint8, CMPI_keyValue, [](CMPIValue& v) { v.uint8 = 255; }), 255},
        {"uint16", data(CMPI_uint16, 0, [](CMPIValue& v) { v.uint16 = 65535; }), 65535},
        {"uint32 big", data(CMPI_uint32, 0, [](CMPIValue& v) { v.uint32 = 65536; }), std::nullopt},
        {"uint64", data(CMPI_uint64, CMPI_keyValue, [](CMPIValue& v) { v.uint64 = 258; }), 258},
        {"uint64 high bits", data(CMPI_uint64, 0, [](CMPIValue& v) { v.uint64 = 0x100000102ull; }), std::nullopt},
        {"sint64", data(CMPI_sint64, 0, [](CMPIValue& v) { v.sint64 = 258; }), 258},
        {"sint64 negative", data(CMPI_sint64, 0, [](CMPIValue& v) { v.sint64 = -1; }), std::nullopt},
        {"sint8 negative", data(CMPI_sint8, 0, [](CMPIValue& v) { v.sint8 = -2; }), std::nullopt},
        {"sint16", data(CMPI_sint16, 0, [](CMPIValue& v) { v.sint16 = 7; }), 7},
        {"null state", data(CMPI_uint16, CMPI_nullValue, [](CMPIValue& v) { v.uint16 = 7; }), std::nullopt},
        {"not found", data(CMPI_null, CMPI_notFound, [](CMPIValue&) {}), std::nullopt},
        {"bad value", data(CMPI_uint16, CMPI_badValue, [](CMPIValue& v) { v.uint16 = 7; }), std::nullopt},
        {"boolean", data(CMPI_boolean, 0, [](CMPIValue& v) { v.boolean = 1; }), std::nullopt},
        {"real64", data(CMPI_real64, 0, [](CMPIValue& v) { v.real64 = 258.0; }), std::nullopt},
    };
    // EXPECT rather than ASSERT, so one wrong case does not hide the others; the label tells which
    // one failed.
    for (const auto& c : cases)
        EXPECT_EQ(ipmi_provider::requested_record_id(c.key), c.wanted) << c.what;
}

} // namespace
