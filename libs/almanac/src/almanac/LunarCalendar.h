// The lunisolar calendar of the lunar years 1900 to 2050, counted in days from lunar
// 1900-01-01 (31 January 1900) through a table of one word per year.
#pragma once
#include <cstdint>

namespace almanac_core {

struct LunarDate {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  bool leap = false;  // the leap month that follows the ordinary month of the same number
  bool operator==(const LunarDate&) const = default;
};

constexpr int kLunarFirstYear = 1900;
constexpr int kLunarLastYear = 2050;
constexpr int64_t kLunarEpochDayNumber = 2415051;
extern const uint32_t kLunarYearWords[151];

uint32_t LunarYearInfo(int32_t year);
int LeapMonthOf(int32_t year);
int LunarMonthLength(int32_t year, int32_t month, bool leap);
int64_t LunarToDayNumber(const LunarDate& date);
LunarDate LunarFromDayNumber(int64_t dayNumber);

}  // namespace almanac_core
