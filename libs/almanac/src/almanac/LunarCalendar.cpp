/*
 * Turns lunar dates into day numbers and back by adding up month lengths from the first day of
 * lunar 1900. The lengths and the leap month of a year are read from the bits of its table word,
 * and both directions count an ordinary month first and its leap month right after it. Years
 * outside the table end in "date_range", impossible months or days in "invalid_lunar".
 */
#include "almanac/LunarCalendar.h"

#include "almanac/CoreError.h"
#include "almanac/TimeScales.h"

namespace almanac_core {
namespace {

bool InTable(int64_t year) { return year >= kLunarFirstYear && year <= kLunarLastYear; }

// Month 1 sits in bit 11 and month 12 in bit 0, a set bit meaning 30 days. Bit 16 does the same
// for the leap month, whose number is in bits 12 to 15, with 0 for a year without one.
int OrdinaryLength(uint32_t word, int month) { return (word >> (12 - month)) & 1 ? 30 : 29; }
int LeapLength(uint32_t word) { return (word >> 16) & 1 ? 30 : 29; }
int LeapOfWord(uint32_t word) { return (word >> 12) & 0xf; }

int YearLength(uint32_t word) {
  int days = 0;
  for (int month = 1; month <= 12; ++month) days += OrdinaryLength(word, month);
  if (LeapOfWord(word) != 0) days += LeapLength(word);
  return days;
}

}  // namespace

// The index is unchecked, so the year must already lie in 1900 to 2050.
uint32_t LunarYearInfo(int32_t year) { return kLunarYearWords[year - kLunarFirstYear]; }

int LeapMonthOf(int32_t year) {
  if (!InTable(year)) throw CoreError("date_range");
  return LeapOfWord(LunarYearInfo(year));
}

int LunarMonthLength(int32_t year, int32_t month, bool leap) {
  int leapMonth = LeapMonthOf(year);
  if (month < 1 || month > 12 || (leap && month != leapMonth)) throw CoreError("invalid_lunar");
  uint32_t word = LunarYearInfo(year);
  return leap ? LeapLength(word) : OrdinaryLength(word, month);
}

int64_t LunarToDayNumber(const LunarDate& date) {
  if (!InTable(date.year)) throw CoreError("date_range");
  if (date.leap) LunarMonthLength(date.year, date.month, true);
  if (date.day <= 0 || date.day > LunarMonthLength(date.year, date.month, date.leap))
    throw CoreError("invalid_lunar");
  int64_t count = date.day - 1;
  for (int32_t year = kLunarFirstYear; year < date.year; ++year) count += YearLength(LunarYearInfo(year));
  uint32_t word = LunarYearInfo(date.year);
  int leapMonth = LeapOfWord(word);
  for (int month = 1; month < date.month; ++month) {
    count += OrdinaryLength(word, month);
    if (month == leapMonth) count += LeapLength(word);
  }
  // The loop stopped before this month, and a leap month starts only after the ordinary month of
  // its number has run out.
  if (date.leap) count += OrdinaryLength(word, date.month);
  int64_t dayNumber = count + kLunarEpochDayNumber;
  // The last days of lunar 2050 fall in civil 2051 and are refused.
  if (CivilFromDayNumber(dayNumber).year > kLunarLastYear) throw CoreError("date_range");
  return dayNumber;
}

LunarDate LunarFromDayNumber(int64_t dayNumber) {
  if (dayNumber < kLunarEpochDayNumber) throw CoreError("date_range");
  // Walks the months in order, keeping the start of each; a month that begins after 2050
  // is refused like its day-number conversion refuses it.
  int64_t start = kLunarEpochDayNumber;
  for (int32_t year = kLunarFirstYear; year <= kLunarLastYear; ++year) {
    uint32_t word = LunarYearInfo(year);
    int leapMonth = LeapOfWord(word);
    for (int month = 1; month <= 12; ++month) {
      for (bool leap : {false, true}) {
        if (leap && month != leapMonth) continue;
        if (CivilFromDayNumber(start).year > kLunarLastYear) throw CoreError("date_range");
        int length = leap ? LeapLength(word) : OrdinaryLength(word, month);
        if (dayNumber < start + length)
          return LunarDate{year, month, static_cast<int32_t>(dayNumber - start + 1), leap};
        start += length;
      }
    }
  }
  throw CoreError("date_range");
}

}  // namespace almanac_core
