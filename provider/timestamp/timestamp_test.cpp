#include "provider/timestamp/timestamp.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "provider/log_record/provider_api.h"

namespace {

TEST(ConvertTimeStamp, GivesTheCalendarReadingOfTheCount)
{
    const struct {
        unsigned int seconds;
        const char* text;
    } cases[] = {
        {0, "19700101000000.000000+800"},           {59, "19700101000059.000000+800"},
        {86399, "19700101235959.000000+800"},       {86400, "19700102000000.000000+800"},
        {2592000, "19700131000000.000000+800"},     {2678400, "19700201000000.000000+800"},
        {5011200, "19700228000000.000000+800"},     {31449600, "19701231000000.000000+800"},
        {31536000, "19710101000000.000000+800"},    {68169600, "19720229000000.000000+800"},
        {68256000, "19720301000000.000000+800"},    {94608000, "19721231000000.000000+800"},
        {94694400, "19730101000000.000000+800"},    {126144000, "19731231000000.000000+800"},
        {126230399, "19731231235959.000000+800"},   {126230400, "19740101000000.000000+800"},
        {951782400, "20000229000000.000000+800"},   {1000000000, "20010909014640.000000+800"},
        {2147483647, "20380119031407.000000+800"},  {2147483648u, "20380119031408.000000+800"},
        {4102444800u, "21000101000000.000000+800"}, {4107542400u, "21000229000000.000000+800"},
        {4294967295u, "21060206062815.000000+800"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ConvertTimeStamp(c.seconds), c.text) << c.seconds;
}

// Up to 2100-02-28 the calendar agrees with the Gregorian one.
TEST(ConvertTimeStamp, AgreesWithGmtimeBefore2100March)
{
    constexpr std::uint64_t last_agreeing = 4107456000u + 86399u; // 2100-02-28 23:59:59
    // A 32-bit time_t (armhf) ends the reference in 2038; the table of exact
    // results covers the counts beyond it.
    const std::uint64_t last =
        std::min<std::uint64_t>(last_agreeing, static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max()));
    for (std::uint64_t s = 0; s <= last; s += 86400u * 7u + 3607u) {
        const std::time_t t = static_cast<std::time_t>(s);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        char expected[96];
        std::snprintf(expected, sizeof expected, "%04d%02d%02d%02d%02d%02d.000000+800", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        ASSERT_STREQ(ConvertTimeStamp(static_cast<unsigned int>(s)), expected) << s;
    }
}

TEST(ConvertTimeStamp, KeepsOneTextPerThread)
{
    const char* first = ConvertTimeStamp(0);
    EXPECT_EQ(ConvertTimeStamp(59), first); // the same storage, overwritten
    EXPECT_STREQ(first, "19700101000059.000000+800");

    const char* other = nullptr;
    std::string other_text;
    std::thread([&] {
        other = ConvertTimeStamp(4294967295u);
        other_text = other;
    }).join();
    EXPECT_NE(other, first);
    EXPECT_EQ(other_text, "21060206062815.000000+800");
    EXPECT_STREQ(first, "19700101000059.000000+800");
}

} // namespace
