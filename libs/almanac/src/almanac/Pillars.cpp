/*
 * Derives pillars from a civil date by finding which solar term the moment has passed, then
 * reducing year, month, day and hour to cycle positions. ComputePillars takes its terms from the
 * astronomical search, while TablePillars and TableYearMonthPillars take theirs from the minute
 * table. The order of steps matters in both: the year pillar comes first because its stem fixes
 * the month stem, and the day pillar precedes the hour because its stem fixes the hour stem.
 */
#include "almanac/Pillars.h"

#include <cmath>
#include <tuple>

#include "almanac/CoreError.h"
#include "almanac/SolarTerms.h"
#include "almanac/TimeScales.h"

namespace almanac_core {
namespace {

bool SameDate(const CivilDate& date, int32_t year, int32_t month, int32_t day) {
  return date == CivilDate{year, month, day};
}

// Year 4 has stem 0 and branch 0, and so has 1984, as 1980 divides by both 10 and 12.
Pillar YearPillarOfCycleYear(int64_t year) {
  return Pillar{static_cast<int32_t>(PositiveModulo(year - 4, 10)), static_cast<int32_t>(PositiveModulo(year - 4, 12))};
}

// Months are counted from branch 2, so branches 0 and 1 are the last two of the cycle year. With
// year stem 0, branch 2 gets stem 2 and branch 1 gets (2 + 11) mod 10 = 3.
Pillar MonthPillarOfBranch(int yearStem, int64_t branch) {
  return Pillar{static_cast<int32_t>(PositiveModulo(FirstMonthStem(yearStem) + PositiveModulo(branch - 2, 12), 10)),
                static_cast<int32_t>(branch)};
}

// Three days of distance to the term count as one year; a remainder of a day and a half
// or more rounds up.
int32_t LuckStartAge(int64_t spanMinutes) {
  int64_t years = spanMinutes / 4320;
  return static_cast<int32_t>(spanMinutes % 4320 >= 2160 ? years + 1 : years);
}

}  // namespace

// The 49 aligns day numbers with the cycle: 2451545 (1 January 2000) gives 54, stem 4 and branch
// 6.
int64_t DayIndex(int64_t dayNumber) { return PositiveModulo(dayNumber + 49, 60); }
int64_t YearIndex(int64_t year) { return PositiveModulo(year - 4, 60); }

// A stem and a branch of different parity never meet in the cycle and give -1.
int SexagenaryIndex(int stem, int branch) {
  for (int i = 0; i < 60; ++i)
    if (i % 10 == stem && i % 12 == branch) return i;
  return -1;
}

Pillar PillarOfIndex(int64_t index) {
  return Pillar{static_cast<int32_t>(PositiveModulo(index, 10)), static_cast<int32_t>(PositiveModulo(index, 12))};
}

// Stem of the month with branch 2; year stems five apart share it, so 3 and 8 both give 8.
int FirstMonthStem(int yearStem) { return (2 * (yearStem % 5) + 2) % 10; }
int HourStem(int dayStem, int hourBranch) { return (hourBranch + 2 * (dayStem % 5)) % 10; }

ComputeResult ComputePillars(const MomentArguments& a, const ComputeOptions& options) {
  ComputeResult r;
  int hour = a.hasTime ? a.hour : 12;
  int minute = a.hasTime ? a.minute : 0;
  double offsetDays = a.offset / 1440.0;
  double moment = JulianDayFromCivil(a.year, a.month, a.day, hour, minute, 0) - offsetDays;
  r.historicalEstimate = a.year < 1900 || a.year > 2100;

  double yearStart = SolarTermUtc(a.year, 0);
  int32_t h = yearStart > moment ? a.year - 1 : a.year;
  r.year = PillarOfIndex(YearIndex(h));
  // Without a time, a term falling on this local date leaves open which side of it the moment
  // lies; the result is then computed for noon and flagged.
  if (!a.hasTime && SameDate(LocalCivilDate(yearStart, a.offset), a.year, a.month, a.day))
    r.yearBoundaryOnDate = true;

  int u = 0;
  // Even terms begin the months. The search runs from the latest down, and term 0 needs no test
  // because h was chosen so that it has passed.
  for (int k = 22; k >= 2; k -= 2)
    if (SolarTermUtc(h, k) <= moment) {
      u = k;
      break;
    }
  r.previousYear = h;
  r.previousIndex = u;
  r.previousJd = SolarTermUtc(h, u);
  r.month = Pillar{(FirstMonthStem(r.year.stem) + u / 2) % 10, (2 + u / 2) % 12};
  r.nextYear = u == 22 ? h + 1 : h;
  r.nextIndex = u == 22 ? 0 : u + 2;
  r.nextJd = SolarTermUtc(r.nextYear, r.nextIndex);
  if (!a.hasTime && (SameDate(LocalCivilDate(r.previousJd, a.offset), a.year, a.month, a.day) ||
                     SameDate(LocalCivilDate(r.nextJd, a.offset), a.year, a.month, a.day)))
    r.monthBoundaryOnDate = true;

  // Four minutes for each degree between the place and the zone's meridian, plus the equation of
  // time, which wants a TT day. At 116.4 degrees and offset 480 the first part is -14.4 minutes.
  if (options.solar && a.hasLongitude && a.hasTime)
    r.correctionMinutes = (a.longitude - a.offset / 4.0) * 4.0 +
                          EquationOfTimeMinutes(moment + DeltaTSeconds(DecimalYearOf(moment)) / 86400.0);

  double clock = hour * 60 + minute + r.correctionMinutes;
  int64_t dayNumber = JulianDayNumber(a.year, a.month, a.day);
  if (options.lateZi) {
    if (!a.hasTime)
      r.dayBoundaryUnknown = true;
    else if (clock >= 1380.0)
      ++dayNumber;
  }
  r.day = PillarOfIndex(DayIndex(dayNumber));

  if (a.hasTime) {
    // The correction can push the clock outside the day. Branch 0 starts at 23:00, hence the added
    // hour: -10 wraps to 1430, and 1490 / 120 gives 12, which becomes 0.
    double wrapped = std::fmod(clock, 1440.0);
    if (wrapped < 0.0) wrapped += 1440.0;
    int branch = static_cast<int>(std::floor((wrapped + 60.0) / 120.0)) % 12;
    r.hour = Pillar{HourStem(r.day.stem, branch), branch};
    r.hasHour = true;
  }
  return r;
}

TableResult TablePillars(int32_t year, int32_t month, int32_t day, bool hasTime, int32_t hour, int32_t minute,
                         int sex, int32_t offset) {
  if (year < kTermTableFirstYear || year > kTermTableLastYear || month < 1 || month > 12)
    throw CoreError("date_range");
  int64_t dayNumber = JulianDayNumber(year, month, day);
  // The day number of 30 February converts back to a date in March, so a date that does not exist
  // fails this comparison.
  if (!SameDate(CivilFromDayNumber(dayNumber), year, month, day)) throw CoreError("date_range");
  if ((hasTime && hour >= 24) || minute >= 60) throw CoreError("invalid_time");
  if (offset < -720 || offset > 840) throw CoreError("invalid_offset");

  // The minute is counted even without a time: the clock is then 12:mm.
  int64_t t = (hasTime ? hour * 60 : 720) + minute + dayNumber * 1440 - offset;
  // Minutes on the same scale as t, so table entries can be added directly.
  int64_t yearStart = JulianDayNumber(year, 1, 1) * 1440;
  if (!hasTime && DayOfMinuteCount(yearStart + TableTermMinutes(year, month) + offset) == dayNumber)
    throw CoreError("time_required");

  TableResult r;
  int64_t cycleYear = t < yearStart + TableTermMinutes(year, 2) ? year - 1 : year;
  r.year = YearPillarOfCycleYear(cycleYear);
  // The term of month m opens branch m mod 12; before it, the previous month's branch still holds.
  int64_t branch = PositiveModulo(t < yearStart + TableTermMinutes(year, month) ? month - 1 : month, 12);
  r.month = MonthPillarOfBranch(r.year.stem, branch);
  r.day = PillarOfIndex(DayIndex(dayNumber));
  if (hasTime) {
    int hourBranch = ((hour + 1) / 2) % 12;
    r.hour = Pillar{HourStem(r.day.stem, hourBranch), hourBranch};
    r.hasHour = true;
  }

  if (sex == 0 || sex == 1) {
    bool yang = r.year.stem % 2 == 0;
    // Sex 1 runs forward in a year with an even stem, sex 0 in one with an odd stem. Other values
    // get no cycles.
    bool forward = yang != (sex != 1);
    double term = AdjacentTableTerm(t, forward);
    double span = forward ? term - t / 1440.0 : t / 1440.0 - term;
    int32_t age = LuckStartAge(std::llround(span * 1440.0));
    int start = SexagenaryIndex(r.month.stem, r.month.branch);
    // The first cycle is the neighbour of the month pillar, not the pillar itself. A start age of
    // 3 gives the ages 3, 13 and so on up to 93.
    for (int j = 0; age + 10 * j <= 100; ++j) {
      int64_t index = forward ? start + (j + 1) : start - (j + 1);
      r.cycles.push_back(LuckCycle{age + 10 * j, PillarOfIndex(PositiveModulo(index, 60))});
    }
  }
  return r;
}

std::vector<DayEntry> MonthDayList(int32_t year, int32_t month, int32_t offset) {
  std::vector<DayEntry> days;
  int64_t count = DaysInMonth(year, month);
  int64_t first = JulianDayNumber(year, month, 1);
  for (int64_t d = 0; d < count; ++d) {
    DayEntry entry;
    entry.day = static_cast<int32_t>(d + 1);
    entry.dayIndex = static_cast<int32_t>(DayIndex(first + d));
    days.push_back(entry);
  }
  // January's terms stand at the end of the previous year's list, so both lists are scanned.
  for (int32_t termYear : {year - 1, year}) {
    for (int k = 0; k < 24; ++k) {
      double x = SolarTermUtc(termYear, k);
      CivilMoment local = CivilFromJulianDay(x + offset / 1440.0);
      if (local.year != year || local.month != month) continue;
      DayEntry& entry = days[local.day - 1];
      entry.termIndex = k;
      entry.termYear = termYear;
      entry.termJd = x;
    }
  }
  return days;
}

Pillar DayPillarOfDate(int32_t year, int32_t month, int32_t day) {
  return PillarOfIndex(DayIndex(JulianDayNumber(year, month, day)));
}

Pillar YearPillarOf(int32_t year) {
  if (year < 1900 || year > 2150) throw CoreError("date_range");
  return YearPillarOfCycleYear(year);
}

// January still belongs to the previous cycle year: for January 2000 the year stem is that of
// 1999, 5, and the month gets stem 3 and branch 1.
Pillar MonthPillarOf(int32_t year, int32_t month) {
  if (year < 1900 || year > 2150 || month < 1 || month > 12) throw CoreError("date_range");
  Pillar yearPillar = YearPillarOfCycleYear(month == 1 ? year - 1 : year);
  return MonthPillarOfBranch(yearPillar.stem, month % 12);
}

// Compares whole local dates, so the day of a term counts entirely to the new month or year.
YearMonthPillars TableYearMonthPillars(int32_t year, int32_t month, int32_t day, int32_t offset) {
  auto localDateOf = [&](int m) {
    CivilDate d = LocalCivilDate(TableTermJulianDay(year, m), offset);
    return std::make_tuple(d.year, d.month, d.day);
  };
  auto date = std::make_tuple(year, month, day);
  YearMonthPillars r;
  r.year = YearPillarOfCycleYear(date < localDateOf(2) ? year - 1 : year);
  int64_t branch = PositiveModulo(date < localDateOf(month) ? month - 1 : month, 12);
  r.month = MonthPillarOfBranch(r.year.stem, branch);
  return r;
}

}  // namespace almanac_core
