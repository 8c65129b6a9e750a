// Decimal digits without the printf machinery, for texts built per record.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace ipmi_provider {

inline constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Two digits of value (0..99), zero-padded.
inline void put_two_digits(char* out, std::uint32_t value) noexcept
{
    std::memcpy(out, &digit_pairs[2 * value], 2);
}

// value (0..65535) as decimal without leading zeros, like "%d"; returns the
// end of the digits.
inline char* put_decimal(char* out, std::uint32_t value) noexcept
{
    if (value >= 10000) {
        *out++ = static_cast<char>('0' + value / 10000);
        value %= 10000;
        put_two_digits(out, value / 100);
        put_two_digits(out + 2, value % 100);
        return out + 4;
    }
    if (value >= 1000) {
        put_two_digits(out, value / 100);
        put_two_digits(out + 2, value % 100);
        return out + 4;
    }
    if (value >= 100) {
        *out++ = static_cast<char>('0' + value / 100);
        put_two_digits(out, value % 100);
        return out + 2;
    }
    if (value >= 10) {
        put_two_digits(out, value);
        return out + 2;
    }
    *out = static_cast<char>('0' + value);
    return out + 1;
}

} // namespace ipmi_provider
