// Decimal digits without the printf machinery, for texts built per record.
#ifndef PROVIDER_DIGITS_H
#define PROVIDER_DIGITS_H

#include <array>
#include <cstdint>
#include <cstring>

namespace ipmi_provider {

inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Two digits of value (0..99), zero-padded.
inline void putTwoDigits(char *out, std::uint32_t value) noexcept
{
  std::memcpy(out, &kDigitPairs[2 * value], 2);
}

// value (0..65535) as decimal without leading zeros, like "%d"; returns the
// end of the digits.
inline char *putDecimal(char *out, std::uint32_t value) noexcept
{
  if (value >= 10000) {
    *out++ = static_cast<char>('0' + value / 10000);
    value %= 10000;
    putTwoDigits(out, value / 100);
    putTwoDigits(out + 2, value % 100);
    return out + 4;
  }
  if (value >= 1000) {
    putTwoDigits(out, value / 100);
    putTwoDigits(out + 2, value % 100);
    return out + 4;
  }
  if (value >= 100) {
    *out++ = static_cast<char>('0' + value / 100);
    putTwoDigits(out, value % 100);
    return out + 2;
  }
  if (value >= 10) {
    putTwoDigits(out, value);
    return out + 2;
  }
  *out = static_cast<char>('0' + value);
  return out + 1;
}

}  // namespace ipmi_provider

#endif  // PROVIDER_DIGITS_H
