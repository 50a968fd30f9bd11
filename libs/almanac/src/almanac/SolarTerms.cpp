/*
 * Evaluates the Sun's apparent longitude from periodic series and bisects it to find when each
 * solar term occurs. The terms of a year are searched once, in order, and then served from a cache
 * shared by all threads. SolarTermUtc moves them from TT to UT, and ModelTermMinutes expresses
 * them in the units of the minute table. The table functions work separately from the search, on
 * whole minutes counted from day number times 1440.
 */
#include "almanac/SolarTerms.h"

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "almanac/CoreError.h"
#include "almanac/TimeScales.h"

namespace almanac_core {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRadiansPerDegree = kPi / 180.0;

template <size_t N>
double Series(const SeriesTerm (&terms)[N], double tau) {
  return SumPeriodicSeries(terms, N, tau);
}

// Years are only ever added, and std::map nodes never move, so a found array may be used
// after the lock is released.
struct TermCache {
  std::shared_mutex lock;
  std::map<int32_t, std::array<double, 24>> years;
};

TermCache& Cache() {
  static TermCache cache;
  return cache;
}

// Term 0 falls near 4 February, inside the first nine-day bracket. Later terms follow one another
// by roughly 15 days, so each bracket of 13 to 18 days needs the term before it.
std::array<double, 24> SearchTermsOfYear(int32_t year) {
  std::array<double, 24> terms{};
  double b = static_cast<double>(JulianDayNumber(year, 2, 1)) - 0.5;
  terms[0] = FindLongitudeCrossing(b, b + 9.0, TermLongitude(0));
  for (int k = 1; k < 24; ++k)
    terms[k] = FindLongitudeCrossing(terms[k - 1] + 13.0, terms[k - 1] + 18.0, TermLongitude(k));
  return terms;
}

int64_t TableEntryCount(int64_t year, int64_t month) {
  return JulianDayNumber(year, 1, 1) * 1440 + TableTermMinutes(year, month);
}

}  // namespace

double SumPeriodicSeries(const SeriesTerm* terms, size_t count, double tau) {
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i) sum += terms[i].a * std::cos(terms[i].b + terms[i].c * tau);
  return sum;
}

// The remainder from fmod keeps the sign of x, so a negative one is lifted by a full turn.
double NormalizeDegrees(double x) {
  double r = std::fmod(x, 360.0);
  return r < 0.0 ? r + 360.0 : r;
}

// The shift by 540 makes the shorter way round come out: 1 against 359 gives 182 - 180 = 2, not
// -358. Both angles should already be normalized.
double AngleDifference(double a, double b) { return std::fmod(a - b + 540.0, 360.0) - 180.0; }

double TermLongitude(int k) { return NormalizeDegrees(15.0 * k + 315.0); }

double ApparentSolarLongitude(double julianDayTt) {
  // The series take thousands of Julian years from J2000, the nutation terms below take centuries.
  double tau = (julianDayTt - 2451545.0) / 365250.0;
  double tau2 = tau * tau;
  double l = Series(kEarthL0, tau) + Series(kEarthL1, tau) * tau + Series(kEarthL2, tau) * tau2 +
             Series(kEarthL3, tau) * tau2 * tau + Series(kEarthL4, tau) * tau2 * tau2;
  double r = Series(kEarthR0, tau) + Series(kEarthR1, tau) * tau + Series(kEarthR2, tau) * tau2;
  double t = 10.0 * tau;
  double omega = (125.04452 - 1934.136261 * t) * kRadiansPerDegree;
  double ls = (280.4665 + 36000.7698 * t) * kRadiansPerDegree;
  double lm = (218.3165 + 481267.8813 * t) * kRadiansPerDegree;
  double nutation = -17.20 * std::sin(omega) - 1.32 * std::sin(2.0 * ls) - 0.23 * std::sin(2.0 * lm) +
                    0.21 * std::sin(2.0 * omega);
  double aberration = -20.4898 / r;
  // The series give the Earth's longitude seen from the Sun in radians; half a turn makes it the
  // Sun's seen from the Earth. The two corrections are in arcseconds.
  double radians = l + kPi + (nutation + aberration) / 3600.0 * kRadiansPerDegree;
  return NormalizeDegrees(radians / kRadiansPerDegree);
}

double EquationOfTimeMinutes(double julianDayTt) {
  double t = (julianDayTt - 2451545.0) / 36525.0;
  double meanLongitude = NormalizeDegrees(280.46646 + 36000.76983 * t + 0.0003032 * t * t);
  double lambda = ApparentSolarLongitude(julianDayTt) * kRadiansPerDegree;
  double epsilon = (23.439291 - 0.0130042 * t) * kRadiansPerDegree;
  double alpha =
      NormalizeDegrees(std::atan2(std::sin(lambda) * std::cos(epsilon), std::cos(lambda)) / kRadiansPerDegree);
  // Mean longitude and right ascension wrap at 360 separately, so their difference is folded to
  // within half a turn before each degree becomes four minutes.
  return (std::fmod(meanLongitude - 0.0057183 - alpha + 540.0, 360.0) - 180.0) * 4.0;
}

// The target must be crossed once within the bracket. Nothing tests this: without a crossing the
// result settles at one end. Nine days shrink below 1e-9 in about 34 halvings, and the cap of 60
// ends the loop in any case.
double FindLongitudeCrossing(double low, double high, double targetDegrees) {
  for (int round = 0; round < 60 && high - low >= 1e-9; ++round) {
    double mid = (low + high) / 2.0;
    if (AngleDifference(ApparentSolarLongitude(mid), targetDegrees) >= 0.0)
      high = mid;
    else
      low = mid;
  }
  return (low + high) / 2.0;
}

const double* SolarTermsOfYear(int32_t year) {
  TermCache& cache = Cache();
  {
    std::shared_lock read(cache.lock);
    auto found = cache.years.find(year);
    if (found != cache.years.end()) return found->second.data();
  }
  // Computed without the lock: a second thread missing the same year computes the same
  // values, and the first insertion is the one everybody gets.
  std::array<double, 24> terms = SearchTermsOfYear(year);
  std::unique_lock write(cache.lock);
  // An entry that another thread has added meanwhile stays untouched, so pointers already handed
  // out keep their values.
  auto inserted = cache.years.try_emplace(year, terms).first;
  return inserted->second.data();
}

// Delta T is taken at the term's own date. The index k must be 0 to 23.
double SolarTermUtc(int32_t year, int k) {
  double x = SolarTermsOfYear(year)[k];
  return x - DeltaTSeconds(DecimalYearOf(x)) / 86400.0;
}

std::vector<std::pair<int, double>> TermsOfYearList(int32_t year) {
  std::vector<std::pair<int, double>> list;
  for (int k = 0; k < 24; ++k) list.emplace_back(k, SolarTermUtc(year, k));
  return list;
}

int32_t TableTermMinutes(int64_t year, int64_t month) {
  if (year < kTermTableFirstYear || year > kTermTableLastYear || month < 1 || month > 12)
    throw CoreError("date_range");
  // Twelve entries per year: January 1900 is entry 0 and December 2050 entry 1811, the last.
  return kTermTableMinutes[(year - kTermTableFirstYear) * 12 + (month - 1)];
}

double TableTermJulianDay(int64_t year, int64_t month) {
  // Julian days begin at noon, so midnight lies half a day before the day number.
  return static_cast<double>(JulianDayNumber(year, 1, 1)) - 0.5 + TableTermMinutes(year, month) / 1440.0;
}

// Starts in the year of m, clamped to the table, and goes on into neighbouring years. Early in
// January the backward search thus reaches the previous December. The entries ascend, so the first
// hit is the nearest; running off the table throws "date_range". The result has no half-day shift
// and compares with t / 1440, not with a Julian day.
double AdjacentTableTerm(int64_t m, bool forward) {
  int64_t n = CivilFromDayNumber(DayOfMinuteCount(m)).year;
  if (n < kTermTableFirstYear) n = kTermTableFirstYear;
  if (n > kTermTableLastYear) n = kTermTableLastYear;
  if (forward) {
    for (int64_t year = n; year <= kTermTableLastYear; ++year)
      for (int month = 1; month <= 12; ++month) {
        int64_t count = TableEntryCount(year, month);
        if (count > m) return static_cast<double>(count) / 1440.0;
      }
  } else {
    for (int64_t year = n; year >= kTermTableFirstYear; --year)
      for (int month = 12; month >= 1; --month) {
        int64_t count = TableEntryCount(year, month);
        if (count <= m) return static_cast<double>(count) / 1440.0;
      }
  }
  throw CoreError("date_range");
}

// Returns the month of the entry whose local date matches, or 0 when none does; neighbouring years
// outside the table are skipped.
int TableTermMonthOnDate(int64_t year, int64_t month, int64_t day, int64_t offset) {
  if (offset < -720 || offset > 840) throw CoreError("invalid_offset");
  CivilDate wanted{static_cast<int32_t>(year), static_cast<int32_t>(month), static_cast<int32_t>(day)};
  for (int64_t y = year - 1; y <= year + 1; ++y) {
    if (y < kTermTableFirstYear || y > kTermTableLastYear) continue;
    for (int m = 1; m <= 12; ++m)
      if (LocalCivilDate(TableTermJulianDay(y, m), static_cast<double>(offset)) == wanted) return m;
  }
  return 0;
}

int64_t ModelTermMinutes(int32_t year, int32_t month) {
  // Month 1 holds the 285 degree term, the last but one of the previous year's list; month
  // m >= 2 holds term 2 (m - 2) of the year's own list.
  double utc = month == 1 ? SolarTermUtc(year - 1, 22) : SolarTermUtc(year, 2 * (month - 2));
  double midnight = static_cast<double>(JulianDayNumber(year, 1, 1)) - 0.5;
  // Rounded to the nearest minute. For month 3 this is term 2, at 345 degrees.
  return std::llround((utc - midnight) * 1440.0);
}

}  // namespace almanac_core
