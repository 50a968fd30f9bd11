// The Sun's apparent longitude, the equation of time, the 24 solar terms of a year (searched
// by bisection and kept for the life of the process) and the tabulated major terms of
// 1900-2050. Term k is where the apparent longitude reaches (315 + 15k) mod 360 degrees; the
// terms of year Y run from early February of Y to January of Y + 1.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "almanac/Vsop87Earth.h"

namespace almanac_core {

double SumPeriodicSeries(const SeriesTerm* terms, size_t count, double tau);
// Degrees in [0, 360) for a TT Julian day.
double ApparentSolarLongitude(double julianDayTt);
// Apparent minus mean solar time, in minutes.
double EquationOfTimeMinutes(double julianDayTt);
double NormalizeDegrees(double x);
// Signed a - b in [-180, 180).
double AngleDifference(double a, double b);
double TermLongitude(int k);
// TT Julian day inside [low, high] where the apparent longitude reaches the target.
double FindLongitudeCrossing(double low, double high, double targetDegrees);

// The 24 TT Julian days of a year's terms; the array stays valid until the process ends.
const double* SolarTermsOfYear(int32_t year);
double SolarTermUtc(int32_t year, int k);
std::vector<std::pair<int, double>> TermsOfYearList(int32_t year);

// Minutes from 00:00 UT on 1 January of the year to the major term of that month.
constexpr int kTermTableFirstYear = 1900;
constexpr int kTermTableLastYear = 2050;
extern const int32_t kTermTableMinutes[1812];
int32_t TableTermMinutes(int64_t year, int64_t month);
double TableTermJulianDay(int64_t year, int64_t month);
// A tabulated major term as a minute count / 1440: the first one strictly after m when
// forward, else the last one at or before m.
double AdjacentTableTerm(int64_t m, bool forward);
int TableTermMonthOnDate(int64_t year, int64_t month, int64_t day, int64_t offset);

// The table's model value for one entry: the term of that month from the search above, in
// whole minutes from the year's first midnight (UT).
int64_t ModelTermMinutes(int32_t year, int32_t month);

}  // namespace almanac_core
