// SEL timestamps as CIM datetime texts.
#ifndef PROVIDER_TIMESTAMP_H
#define PROVIDER_TIMESTAMP_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace ipmi_provider {

// "yyyymmddhhmmss.000000+800": 25 characters.
inline constexpr std::size_t kCimDateTimeLength = 25;

// Writes the datetime text of a count of seconds since 1970-01-01 00:00:00,
// NUL-terminated. The calendar has a leap year every fourth year from 1972,
// 2100 included; the digits are the count's own reading, whatever the
// offset field says.
void formatCimDateTime(std::uint32_t seconds, std::span<char, kCimDateTimeLength + 1> out) noexcept;

}  // namespace ipmi_provider

#endif  // PROVIDER_TIMESTAMP_H
