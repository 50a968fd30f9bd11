// The four pillars, astronomically and from the table, the luck cycles and the month lists.
#include <gtest/gtest.h>

#include <cmath>

#include "almanac/Pillars.h"
#include "almanac/SolarTerms.h"
#include "almanac/TimeScales.h"
#include "support/TestSupport.h"

namespace almanac_core {
namespace {

using drelk::test::ErrorOf;

// Longitude is not set here; tests that need the solar clock fill in hasLongitude and longitude
// afterwards.
MomentArguments Moment(int year, int month, int day, bool hasTime, int hour, int minute, int offset) {
  MomentArguments a;
  a.year = year;
  a.month = month;
  a.day = day;
  a.hasTime = hasTime;
  a.hour = hour;
  a.minute = minute;
  a.offset = offset;
  return a;
}

int IndexOf(const Pillar& p) { return SexagenaryIndex(p.stem, p.branch); }

TEST(AlmanacPillars, SmallFunctions) {
  EXPECT_EQ(DayIndex(2451545), 54);
  // The index gives the stem modulo 10 and the branch modulo 12: 54 gives 4 and 6, and 40 gives 0
  // and 4.
  EXPECT_EQ(PillarOfIndex(54), (Pillar{4, 6}));
  EXPECT_EQ(YearIndex(1984), 0);
  EXPECT_EQ(YearIndex(2024), 40);
  EXPECT_EQ(PillarOfIndex(40), (Pillar{0, 4}));
  EXPECT_EQ(SexagenaryIndex(4, 6), 54);
  // Stem and branch come from one index, so they share its parity. Stem 0 with branch 1 belongs to
  // no index and gives -1.
  EXPECT_EQ(SexagenaryIndex(0, 1), -1);
  // The values repeat after five stems and fit 2 * (s % 5) + 2 modulo 10: stem 3 gives 8, stem 4
  // gives 10 and so 0.
  const int firstMonth[10] = {2, 4, 6, 8, 0, 2, 4, 6, 8, 0};
  for (int s = 0; s < 10; ++s) EXPECT_EQ(FirstMonthStem(s), firstMonth[s]) << s;
  EXPECT_EQ(HourStem(0, 0), 0);
  EXPECT_EQ(HourStem(1, 0), 2);
  // Two stems are added per day stem and one per hour branch: 2 * 4 + 11 = 19, which leaves 9
  // modulo 10.
  EXPECT_EQ(HourStem(4, 11), 9);
  EXPECT_EQ(DayPillarOfDate(2000, 1, 1), (Pillar{4, 6}));
  EXPECT_EQ(YearPillarOf(2024), (Pillar{0, 4}));
  EXPECT_EQ(ErrorOf([] { YearPillarOf(1899); }), "date_range");
  EXPECT_EQ(ErrorOf([] { MonthPillarOf(2151, 1); }), "date_range");
  EXPECT_EQ(ErrorOf([] { MonthPillarOf(2024, 13); }), "date_range");
  EXPECT_EQ(MonthPillarOf(2024, 2), (Pillar{2, 2}));   // the first month of a stem-0 year
  EXPECT_EQ(MonthPillarOf(2024, 1), (Pillar{1, 1}));   // January still belongs to 2023
  YearMonthPillars ym = TableYearMonthPillars(2024, 2, 4, 480);
  EXPECT_EQ(ym.year, (Pillar{0, 4}));
  EXPECT_EQ(ym.month, (Pillar{2, 2}));
  // The term falls on 4 February, so that date already has the new year's pillar. The day before
  // has index 39, which is stem 9 and branch 3.
  ym = TableYearMonthPillars(2024, 2, 3, 480);
  EXPECT_EQ(ym.year, (Pillar{9, 3}));
  EXPECT_EQ(ym.month.branch, 1);
}

TEST(AlmanacPillars, YearAndMonthChangeAtTheTerm) {
  // The 315 degree term of 2024 falls at 16:27 China time on 4 February.
  ComputeResult after = ComputePillars(Moment(2024, 2, 4, true, 16, 30, 480), {});
  EXPECT_EQ(IndexOf(after.year), 40);
  EXPECT_EQ(after.month.branch, 2);
  EXPECT_EQ(after.month.stem, 2);
  // Previous and next go by the even term indices, those that open a month, so term 1 between them
  // is passed over.
  EXPECT_EQ(after.previousIndex, 0);
  EXPECT_EQ(after.previousYear, 2024);
  EXPECT_EQ(after.nextIndex, 2);
  EXPECT_DOUBLE_EQ(after.previousJd, SolarTermUtc(2024, 0));
  EXPECT_DOUBLE_EQ(after.nextJd, SolarTermUtc(2024, 2));
  EXPECT_TRUE(after.hasHour);
  EXPECT_EQ(after.hour.branch, 8);
  EXPECT_FALSE(after.historicalEstimate);

  ComputeResult before = ComputePillars(Moment(2024, 2, 4, true, 16, 20, 480), {});
  EXPECT_EQ(IndexOf(before.year), 39);
  EXPECT_EQ(before.month.branch, 1);
  // Terms are numbered from 315 degrees in February, so those of early January belong to the year
  // before. Ten minutes before the change the previous term is number 22 of 2023, at 285 degrees.
  EXPECT_EQ(before.previousYear, 2023);
  EXPECT_EQ(before.previousIndex, 22);
  EXPECT_EQ(before.nextYear, 2024);
  EXPECT_EQ(before.nextIndex, 0);
  EXPECT_FALSE(before.yearBoundaryOnDate || before.monthBoundaryOnDate || before.dayBoundaryUnknown);

  // Without a time the clock is noon, and the day holds both boundaries.
  ComputeResult noTime = ComputePillars(Moment(2024, 2, 4, false, 0, 0, 480), {});
  EXPECT_TRUE(noTime.yearBoundaryOnDate);
  EXPECT_TRUE(noTime.monthBoundaryOnDate);
  EXPECT_FALSE(noTime.dayBoundaryUnknown);
  EXPECT_FALSE(noTime.hasHour);
  ComputeOptions lateZi;
  lateZi.lateZi = true;
  // With the late option the day turns at 23:00, and without a time nobody can tell on which side
  // of it the moment lies.
  EXPECT_TRUE(ComputePillars(Moment(2024, 2, 4, false, 0, 0, 480), lateZi).dayBoundaryUnknown);
  ComputeResult quiet = ComputePillars(Moment(2024, 2, 10, false, 0, 0, 480), {});
  EXPECT_FALSE(quiet.yearBoundaryOnDate || quiet.monthBoundaryOnDate);

  // Early January before the 285 degree term: still month 20 of the year before.
  ComputeResult january = ComputePillars(Moment(2024, 1, 3, true, 12, 0, 480), {});
  EXPECT_EQ(january.previousIndex, 20);
  EXPECT_EQ(january.month.branch, 0);
  EXPECT_TRUE(ComputePillars(Moment(1899, 6, 1, true, 12, 0, 0), {}).historicalEstimate);
}

// With lateZi, 23:00 already belongs to the next day, and the hour stem follows that day's stem.
// The 22:59 case fixes the edge: one minute earlier the date keeps its own pillar.
TEST(AlmanacPillars, LateZiAndTheSolarClock) {
  ComputeOptions lateZi;
  lateZi.lateZi = true;
  ComputeResult plain = ComputePillars(Moment(2024, 3, 10, true, 23, 0, 480), {});
  ComputeResult late = ComputePillars(Moment(2024, 3, 10, true, 23, 0, 480), lateZi);
  EXPECT_EQ(plain.day, DayPillarOfDate(2024, 3, 10));
  EXPECT_EQ(late.day, DayPillarOfDate(2024, 3, 11));
  EXPECT_EQ(plain.hour.branch, 0);
  EXPECT_EQ(plain.hour.stem, HourStem(plain.day.stem, 0));
  EXPECT_EQ(late.hour.stem, HourStem(late.day.stem, 0));
  EXPECT_EQ(ComputePillars(Moment(2024, 3, 10, true, 22, 59, 480), lateZi).day, DayPillarOfDate(2024, 3, 10));

  // Four minutes per degree west of the zone meridian, plus the equation of time.
  ComputeOptions solar;
  solar.solar = true;
  MomentArguments west = Moment(2024, 11, 3, true, 12, 0, 480);
  west.hasLongitude = true;
  west.longitude = 105.0;
  ComputeResult corrected = ComputePillars(west, solar);
  // An offset of 480 minutes puts the zone meridian at 120 degrees, so longitude 105 gives -15 * 4
  // = -60 minutes, and early November adds about 16.5.
  EXPECT_NEAR(corrected.correctionMinutes, -60.0 + 16.5, 0.3);
  // Without a longitude the solar option changes nothing, not even by the equation of time.
  EXPECT_EQ(ComputePillars(Moment(2024, 11, 3, true, 12, 0, 480), solar).correctionMinutes, 0.0);
  // 00:20 moved back past midnight keeps the day; the hour is the one of 23:00 to 00:59.
  MomentArguments early = Moment(2024, 2, 4, true, 0, 20, 480);
  early.hasLongitude = true;
  early.longitude = 105.0;
  ComputeResult wrapped = ComputePillars(early, solar);
  // The correction is near -60 - 13.8, which turns 00:20 into about 23:06. Anything below -20
  // proves that the clock crossed midnight, as the next checks need.
  EXPECT_LT(wrapped.correctionMinutes, -20.0);
  EXPECT_EQ(wrapped.day, DayPillarOfDate(2024, 2, 4));
  EXPECT_EQ(wrapped.hour.branch, 0);
  EXPECT_EQ(wrapped.hour.stem, HourStem(wrapped.day.stem, 0));
}

TEST(AlmanacPillars, TableErrors) {
  EXPECT_EQ(ErrorOf([] { TablePillars(2024, 3, 1, true, 12, 0, 0, -721); }), "invalid_offset");
  EXPECT_EQ(ErrorOf([] { TablePillars(2024, 3, 1, true, 12, 0, 0, 841); }), "invalid_offset");
  EXPECT_EQ(ErrorOf([] { TablePillars(2024, 2, 4, false, 0, 0, 0, 480); }), "time_required");
  EXPECT_EQ(ErrorOf([] { TablePillars(2024, 3, 1, true, 24, 0, 0, 0); }), "invalid_time");
  // The hour and minute are checked even when the time flag is false.
  EXPECT_EQ(ErrorOf([] { TablePillars(2024, 3, 1, false, 30, 60, 0, 0); }), "invalid_time");
  EXPECT_EQ(ErrorOf([] { TablePillars(2023, 2, 29, true, 12, 0, 0, 0); }), "date_range");
  EXPECT_EQ(ErrorOf([] { TablePillars(1899, 12, 31, true, 12, 0, 0, 0); }), "date_range");
  EXPECT_EQ(ErrorOf([] { TablePillars(2051, 1, 1, true, 12, 0, 0, 0); }), "date_range");
  // Counted backward from the first days of the table, the cycles need a term before it.
  EXPECT_EQ(ErrorOf([] { TablePillars(1900, 1, 2, true, 12, 0, 1, 0); }), "date_range");
  // The term stays on 4 February at offset 0, so a date without a time remains ambiguous even when
  // no cycles are asked for. The next day holds no such term and passes.
  EXPECT_EQ(ErrorOf([] { TablePillars(2024, 2, 4, false, 0, 0, -1, 0); }), "time_required");  // 08:27 UT
  EXPECT_NO_THROW(TablePillars(2024, 2, 5, false, 0, 0, -1, 0));
  // A sex of -1 asks for the pillars alone, so the list of cycles stays empty.
  EXPECT_TRUE(TablePillars(2024, 3, 1, true, 12, 0, -1, 0).cycles.empty());
  TableResult noTime = TablePillars(2024, 3, 1, false, 0, 0, -1, 0);
  EXPECT_FALSE(noTime.hasHour);
}

// A birth a given number of minutes before the third month's tabulated term of 2024.
TableResult BornBeforeTerm(int64_t minutes, int sex) {
  // Table minutes count from 0:00 UT on 1 January. The birth is passed on with offset 0, so its
  // date and clock are UT too and the distance to the term is exactly the argument.
  int64_t term = JulianDayNumber(2024, 1, 1) * 1440 + TableTermMinutes(2024, 3);
  int64_t t = term - minutes;
  int64_t dayNumber = DayOfMinuteCount(t);
  CivilDate date = CivilFromDayNumber(dayNumber);
  auto minuteOfDay = static_cast<int32_t>(t - dayNumber * 1440);
  return TablePillars(date.year, date.month, date.day, true, minuteOfDay / 60, minuteOfDay % 60, sex, 0);
}

TEST(AlmanacPillars, LuckCycleStartAges) {
  // A yang year and sex 1 count forward to the next term.
  TableResult shorter = BornBeforeTerm(6420, 1);
  ASSERT_FALSE(shorter.cycles.empty());
  EXPECT_EQ(shorter.cycles.front().age, 1);
  TableResult longer = BornBeforeTerm(6480, 1);
  ASSERT_FALSE(longer.cycles.empty());
  EXPECT_EQ(longer.cycles.front().age, 2);
  for (const TableResult* r : {&shorter, &longer}) {
    EXPECT_EQ(r->cycles.size(), 10u);
    // Ten cycles of ten years reach 91 or 92 here, and an eleventh would start past 100.
    EXPECT_LE(r->cycles.back().age, 100);
    EXPECT_GT(r->cycles.back().age + 10, 100);
    int month = IndexOf(r->month);
    EXPECT_EQ(month, 2);  // the first month of a stem-0 year
    for (size_t j = 0; j < r->cycles.size(); ++j) {
      EXPECT_EQ(r->cycles[j].age, r->cycles.front().age + 10 * static_cast<int>(j));
      EXPECT_EQ(IndexOf(r->cycles[j].pillar), (month + static_cast<int>(j) + 1) % 60);
    }
  }
  // Sex 0 counts backward, to the term of 4 February, roughly a month away.
  TableResult backward = BornBeforeTerm(6420, 0);
  ASSERT_FALSE(backward.cycles.empty());
  // The span is 92303 - 6420 - 49467 = 36416 minutes: eight full units of 4320 with 1856 left,
  // less than half a unit, so the age is 8.
  int64_t span = JulianDayNumber(2024, 1, 1) * 1440 + TableTermMinutes(2024, 3) - 6420 -
                 (JulianDayNumber(2024, 1, 1) * 1440 + TableTermMinutes(2024, 2));
  EXPECT_EQ(backward.cycles.front().age, span / 4320 + (span % 4320 >= 2160 ? 1 : 0));
  EXPECT_EQ(IndexOf(backward.cycles.front().pillar), 1);
  // Counting back from month index 2 gives 1, 0 and then 59, so the index must wrap and not go
  // negative.
  EXPECT_EQ(IndexOf(backward.cycles[2].pillar), 59);
}

// Away from the minutes around a term the two ways agree on all four pillars.
TEST(AlmanacPillars, TableAndAstronomicalPillarsAgree) {
  int compared = 0;
  for (int64_t n = JulianDayNumber(1900, 2, 1); n <= JulianDayNumber(2050, 12, 31); n += 3) {
    CivilDate d = CivilFromDayNumber(n);
    // This is 09:30 at offset 480, written as 01:30 UT, the scale on which the table terms are
    // counted.
    int64_t t = n * 1440 + 9 * 60 + 30 - 480;
    bool nearTerm = false;
    for (int month = 1; month <= 12; ++month) {
      int64_t term = JulianDayNumber(d.year, 1, 1) * 1440 + TableTermMinutes(d.year, month);
      // The table holds whole minutes while the series gives fractions, so within three minutes of
      // a term the two may fall on different sides of it.
      if (std::llabs(term - t) <= 3) nearTerm = true;
    }
    if (nearTerm) continue;
    TableResult table = TablePillars(d.year, d.month, d.day, true, 9, 30, -1, 480);
    ComputeResult astro = ComputePillars(Moment(d.year, d.month, d.day, true, 9, 30, 480), {});
    ASSERT_EQ(table.year, astro.year) << d.year << "-" << d.month << "-" << d.day;
    ASSERT_EQ(table.month, astro.month) << d.year << "-" << d.month << "-" << d.day;
    ASSERT_EQ(table.day, astro.day);
    ASSERT_EQ(table.hour, astro.hour);
    ++compared;
  }
  // Every third day over almost 151 years makes roughly 18,370 dates, so this also shows that the
  // skip above dropped few of them.
  EXPECT_GT(compared, 18000);
}

TEST(AlmanacPillars, MonthDayListOfFebruary2024) {
  std::vector<DayEntry> days = MonthDayList(2024, 2, 480);
  ASSERT_EQ(days.size(), 29u);
  for (const DayEntry& d : days) {
    SCOPED_TRACE(d.day);
    EXPECT_EQ(d.dayIndex, DayIndex(JulianDayNumber(2024, 2, d.day)));
    // Unlike the previous and next terms of a moment, this list also carries the odd indices, here
    // term 1 on the 19th.
    if (d.day == 4 || d.day == 19) {
      EXPECT_EQ(d.termIndex, d.day == 4 ? 0 : 1);
      EXPECT_EQ(d.termYear, 2024);
      EXPECT_DOUBLE_EQ(d.termJd, SolarTermUtc(2024, d.termIndex));
    } else {
      // Index 0 is a real term, so an empty day is marked by -1; year and moment are then zero.
      EXPECT_EQ(d.termIndex, -1);
      EXPECT_EQ(d.termYear, 0);
      EXPECT_EQ(d.termJd, 0.0);
    }
  }
  // January holds the last two terms of the year before.
  std::vector<DayEntry> january = MonthDayList(2024, 1, 480);
  int found = 0;
  for (const DayEntry& d : january)
    if (d.termIndex >= 0) {
      EXPECT_EQ(d.termYear, 2023);
      EXPECT_TRUE(d.termIndex == 22 || d.termIndex == 23);
      ++found;
    }
  EXPECT_EQ(found, 2);
}

}  // namespace
}  // namespace almanac_core
