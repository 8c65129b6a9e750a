#include "provider/timestamp.h"

#include <array>
#include <cstring>

#include "provider/digits.h"
#include "provider/provider_api.h"

namespace ipmi_provider {
namespace {

constexpr std::uint32_t kSecondsPerDay = 86400;
// Four years of 365, 365, 366 and 365 days, starting on 1 January 1970 + 4k.
constexpr std::uint32_t kDaysPerCycle = 1461;
constexpr std::uint32_t kSecondsPerCycle = kDaysPerCycle * kSecondsPerDay;

constexpr std::array<std::uint8_t, 12> kNormalYear = {31, 28, 31, 30, 31, 30,
                                                      31, 31, 30, 31, 30, 31};
constexpr std::array<std::uint8_t, 12> kLeapYear = {31, 29, 31, 30, 31, 30,
                                                    31, 31, 30, 31, 30, 31};

constexpr char kFractionAndOffset[] = ".000000+800";
static_assert(14 + sizeof kFractionAndOffset - 1 == kCimDateTimeLength);

}  // namespace

void formatCimDateTime(std::uint32_t seconds, std::span<char, kCimDateTimeLength + 1> out) noexcept
{
  const std::uint32_t cycle = seconds / kSecondsPerCycle;
  const std::uint32_t inCycle = seconds % kSecondsPerCycle;
  std::uint32_t day = inCycle / kSecondsPerDay;
  const std::uint32_t timeOfDay = inCycle % kSecondsPerDay;

  std::uint32_t yearIndex = 0;
  const std::array<std::uint8_t, 12> *months = &kNormalYear;
  if (day >= 1096) {
    yearIndex = 3;
    day -= 1096;
  } else if (day >= 730) {
    yearIndex = 2;
    day -= 730;
    months = &kLeapYear;
  } else if (day >= 365) {
    yearIndex = 1;
    day -= 365;
  }

  std::uint32_t month = 0;
  while (day >= (*months)[month]) {
    day -= (*months)[month];
    ++month;
  }

  const std::uint32_t year = 1970 + 4 * cycle + yearIndex;
  char *p = out.data();
  putTwoDigits(p, year / 100);
  putTwoDigits(p + 2, year % 100);
  putTwoDigits(p + 4, month + 1);
  putTwoDigits(p + 6, day + 1);
  putTwoDigits(p + 8, timeOfDay / 3600);
  putTwoDigits(p + 10, timeOfDay % 3600 / 60);
  putTwoDigits(p + 12, timeOfDay % 60);
  std::memcpy(p + 14, kFractionAndOffset, sizeof kFractionAndOffset);
}

}  // namespace ipmi_provider

extern "C" const char *ConvertTimeStamp(unsigned int timestamp)
{
  // One text per thread, valid until the thread's next call.
  thread_local char text[ipmi_provider::kCimDateTimeLength + 1];
  ipmi_provider::formatCimDateTime(timestamp, text);
  return text;
}
