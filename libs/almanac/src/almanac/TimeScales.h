// Day numbers of the proleptic Gregorian calendar, Julian days (UT or TT by context), minute
// counts (day number * 1440 + minutes since 00:00) and the TT - UT difference.
#pragma once
#include <cstdint>

namespace almanac_core {

struct CivilDate {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  bool operator==(const CivilDate&) const = default;
};

struct CivilMoment {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

// a mod n in [0, n) for n > 0.
int64_t PositiveModulo(int64_t a, int64_t n);

int64_t JulianDayNumber(int64_t year, int64_t month, int64_t day);
CivilDate CivilFromDayNumber(int64_t dayNumber);
int64_t DaysInMonth(int64_t year, int64_t month);
double JulianDayFromCivil(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, double second);
// Rounded to the whole second; a moment that rounds up to 24:00 belongs to the next day.
CivilMoment CivilFromJulianDay(double julianDay);
CivilDate LocalCivilDate(double julianDayUt, double offsetMinutes);
// Day number of a minute count, rounded toward minus infinity.
int64_t DayOfMinuteCount(int64_t count);
double DecimalYearOf(double julianDay);
double DeltaTSeconds(double decimalYear);

}  // namespace almanac_core
