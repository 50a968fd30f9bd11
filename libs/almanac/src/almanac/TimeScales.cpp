/*
 * Converts between civil dates, whole day numbers, Julian days and minute counts, and estimates
 * the difference between TT and UT. The rest of the calendar core builds on these functions. Day
 * numbers name whole civil days, while a Julian day changes at noon, which is why halves are added
 * or taken off between the two.
 */
#include "almanac/TimeScales.h"

#include <cmath>

namespace almanac_core {

// The divisor must be positive; -1 modulo 60 gives 59, where % alone gives -1.
int64_t PositiveModulo(int64_t a, int64_t n) {
  int64_t r = a % n;
  return r < 0 ? r + n : r;
}

// Counts years from March, so a leap day comes last and the month formula needs no leap case. The
// day is not checked and simply runs on into the next month.
int64_t JulianDayNumber(int64_t year, int64_t month, int64_t day) {
  int64_t a = (14 - month) / 12;
  int64_t y = year + 4800 - a;
  int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

CivilDate CivilFromDayNumber(int64_t dayNumber) {
  int64_t a = dayNumber + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  // 146097 is the number of days in 400 years and 1461 that in four; m / 10 then moves January and
  // February into the next civil year.
  int64_t d = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * d / 4;
  int64_t m = (5 * e + 2) / 153;
  CivilDate date;
  date.day = static_cast<int32_t>(e - (153 * m + 2) / 5 + 1);
  date.month = static_cast<int32_t>(m + 3 - 12 * (m / 10));
  date.year = static_cast<int32_t>(100 * b + d - 4800 + m / 10);
  return date;
}

int64_t DaysInMonth(int64_t year, int64_t month) {
  int64_t next = month == 12 ? JulianDayNumber(year + 1, 1, 1) : JulianDayNumber(year, month + 1, 1);
  return next - JulianDayNumber(year, month, 1);
}

double JulianDayFromCivil(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, double second) {
  return static_cast<double>(JulianDayNumber(year, month, day)) - 0.5 +
         (static_cast<double>(hour * 3600 + minute * 60) + second) / 86400.0;
}

CivilMoment CivilFromJulianDay(double julianDay) {
  double c = std::floor(julianDay + 0.5);
  int64_t s = std::llround((julianDay + 0.5 - c) * 86400.0);
  auto dayNumber = static_cast<int64_t>(c);
  // Rounding to seconds can reach a full day: 23:59:59.6 becomes 00:00:00 of the next date.
  if (s >= 86400) {
    ++dayNumber;
    s -= 86400;
  }
  CivilDate date = CivilFromDayNumber(dayNumber);
  CivilMoment moment;
  moment.year = date.year;
  moment.month = date.month;
  moment.day = date.day;
  moment.hour = static_cast<int32_t>(s / 3600);
  moment.minute = static_cast<int32_t>((s % 3600) / 60);
  moment.second = static_cast<int32_t>(s % 60);
  return moment;
}

CivilDate LocalCivilDate(double julianDayUt, double offsetMinutes) {
  CivilMoment m = CivilFromJulianDay(julianDayUt + offsetMinutes / 1440.0);
  return CivilDate{m.year, m.month, m.day};
}

// Rounds down for negative counts as well, so -1 and -1440 both belong to day -1 and -1441 to day
// -2.
int64_t DayOfMinuteCount(int64_t count) {
  return count >= 0 ? count / 1440 : -((1439 - count) / 1440);
}

double DecimalYearOf(double julianDay) { return (julianDay - 2451545.0) / 365.25 + 2000.0; }

// The ranges are tested in ascending order, so each test needs just its upper limit, and each
// polynomial counts from its own base year.
double DeltaTSeconds(double y) {
  double u = (y - 1820.0) / 100.0;
  double parabola = -20.0 + 32.0 * u * u;
  if (y < 1900.0) return parabola;
  if (y < 1920.0) {
    double t = y - 1900.0;
    return -2.79 + 1.494119 * t - 0.0598939 * t * t + 0.0061966 * t * t * t - 0.000197 * t * t * t * t;
  }
  if (y < 1941.0) {
    double t = y - 1920.0;
    return 21.20 + 0.84493 * t - 0.0761 * t * t + 0.0020936 * t * t * t;
  }
  if (y < 1961.0) {
    double t = y - 1950.0;
    return 29.07 + 0.407 * t - t * t / 233.0 + t * t * t / 2547.0;
  }
  if (y < 1986.0) {
    double t = y - 1975.0;
    return 45.45 + 1.067 * t - t * t / 260.0 - t * t * t / 718.0;
  }
  if (y < 2005.0) {
    double t = y - 2000.0;
    return 63.86 + 0.3345 * t - 0.060374 * t * t + 0.0017275 * t * t * t + 0.000651814 * t * t * t * t +
           0.00002373599 * t * t * t * t * t;
  }
  if (y < 2050.0) {
    double t = y - 2000.0;
    return 62.92 + 0.32217 * t + 0.005589 * t * t;
  }
  // The deduction shrinks from 56.28 seconds in 2050 to 0 in 2150, so the curve joins the plain
  // parabola without a jump.
  if (y < 2150.0) return parabola - 0.5628 * (2150.0 - y);
  return parabola;
}

}  // namespace almanac_core
