// SEL timestamps as CIM datetime texts. ConvertTimeStamp, the exported C
// face (provider_api.h), keeps one such text per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ipmi_provider {

// "yyyymmddhhmmss.000000+800": 25 characters.
inline constexpr std::size_t cim_date_time_length = 25;

// Writes the datetime text of a count of seconds since 1970-01-01 00:00:00,
// NUL-terminated. The calendar has a leap year every fourth year from 1972,
// 2100 included; the digits are the count's own reading, whatever the
// offset field says.
void format_cim_date_time(std::uint32_t seconds, std::span<char, cim_date_time_length + 1> out) noexcept;

} // namespace ipmi_provider
