#include "provider/timestamp/timestamp.h"

#include <array>
#include <cstring>

#include "provider/log_record/provider_api.h"
#include "provider/timestamp/digits.h"

namespace ipmi_provider {
namespace {

constexpr std::uint32_t seconds_per_day = 86400;
// Four years of 365, 365, 366 and 365 days, starting on 1 January 1970 + 4k.
constexpr std::uint32_t days_per_cycle = 1461;
constexpr std::uint32_t seconds_per_cycle = days_per_cycle * seconds_per_day;

constexpr std::array<std::uint8_t, 12> normal_year = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::array<std::uint8_t, 12> leap_year = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr char fraction_and_offset[] = ".000000+800";
static_assert(14 + sizeof fraction_and_offset - 1 == cim_date_time_length);

} // namespace

void format_cim_date_time(std::uint32_t seconds, std::span<char, cim_date_time_length + 1> out) noexcept
{
    const std::uint32_t cycle = seconds / seconds_per_cycle;
    const std::uint32_t in_cycle = seconds % seconds_per_cycle;
    std::uint32_t day = in_cycle / seconds_per_day;
    const std::uint32_t time_of_day = in_cycle % seconds_per_day;

    std::uint32_t year_index = 0;
    const std::array<std::uint8_t, 12>* months = &normal_year;
    if (day >= 1096) {
        year_index = 3;
        day -= 1096;
    } else if (day >= 730) {
        year_index = 2;
        day -= 730;
        months = &leap_year;
    } else if (day >= 365) {
        year_index = 1;
        day -= 365;
    }

    std::uint32_t month = 0;
    while (day >= (*months)[month]) {
        day -= (*months)[month];
        ++month;
    }

    const std::uint32_t year = 1970 + 4 * cycle + year_index;
    char* p = out.data();
    put_two_digits(p, year / 100);
    put_two_digits(p + 2, year % 100);
    put_two_digits(p + 4, month + 1);
    put_two_digits(p + 6, day + 1);
    put_two_digits(p + 8, time_of_day / 3600);
    put_two_digits(p + 10, time_of_day % 3600 / 60);
    put_two_digits(p + 12, time_of_day % 60);
    std::memcpy(p + 14, fraction_and_offset, sizeof fraction_and_offset);
}

} // namespace ipmi_provider

extern "C" const char* ConvertTimeStamp(unsigned int timestamp)
{
    // One text per thread, valid until the thread's next call.
    thread_local char text[ipmi_provider::cim_date_time_length + 1];
    ipmi_provider::format_cim_date_time(timestamp, text);
    return text;
}
