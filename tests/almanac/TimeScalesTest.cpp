// Day numbers, civil dates and the TT - UT model.
#include <gtest/gtest.h>

#include "almanac/TimeScales.h"

namespace almanac_core {
namespace {

TEST(AlmanacTimeScales, DayNumbersBothWays) {
  struct Case {
    int year, month, day;
    int64_t dayNumber;
  };
  const Case cases[] = {
      {2000, 1, 1, 2451545}, {0, 1, 1, 1721060}, {2100, 12, 31, 2488434}, {1900, 1, 31, 2415051},
      {2024, 2, 29, 2460370}, {1582, 10, 15, 2299161},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dayNumber);
    EXPECT_EQ(JulianDayNumber(c.year, c.month, c.day), c.dayNumber);
    EXPECT_EQ(CivilFromDayNumber(c.dayNumber), (CivilDate{c.year, c.month, c.day}));
  }
  // Every day of the supported range survives the round trip and follows the one before.
  CivilDate previous = CivilFromDayNumber(1721059);
  // Runs from 1 January of year 0 to 31 December 2100; `previous` starts at the day before, so the
  // first pass has something to compare with. Days must run on without a gap, so 14 October 1582
  // has to come right before the 15th: the calendar is Gregorian throughout.
  for (int64_t n = 1721060; n <= 2488434; ++n) {
    CivilDate d = CivilFromDayNumber(n);
    // An ASSERT ends the loop at the first bad day instead of reporting up to hundreds of
    // thousands of them.
    ASSERT_EQ(JulianDayNumber(d.year, d.month, d.day), n);
    if (d.day == 1) {
      ASSERT_EQ(previous.day, DaysInMonth(previous.year, previous.month)) << n;
    } else {
      ASSERT_EQ(d.day, previous.day + 1) << n;
    }
    previous = d;
  }
}

TEST(AlmanacTimeScales, DaysInMonth) {
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  // 1900 divides by 100 but not by 400, so it has no leap day; 2000 divides by 400 and keeps it.
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
}

TEST(AlmanacTimeScales, CivilFromJulianDayRoundsToTheSecond) {
  // Julian days turn over at noon, so the midnight that opens day number 2451545 is 2451544.5.
  CivilMoment m = CivilFromJulianDay(2451544.5);
  EXPECT_EQ(m.year, 2000);
  EXPECT_EQ(m.month, 1);
  EXPECT_EQ(m.day, 1);
  EXPECT_EQ(m.hour, 0);
  EXPECT_EQ(m.minute, 0);
  EXPECT_EQ(m.second, 0);

  // 23:59:59.6 rounds into the next day, 23:59:59.4 stays.
  m = CivilFromJulianDay(JulianDayFromCivil(2023, 12, 31, 23, 59, 59.6));
  EXPECT_EQ(m.year, 2024);
  EXPECT_EQ(m.month, 1);
  EXPECT_EQ(m.day, 1);
  EXPECT_EQ(m.hour * 3600 + m.minute * 60 + m.second, 0);
  m = CivilFromJulianDay(JulianDayFromCivil(2023, 12, 31, 23, 59, 59.4));
  EXPECT_EQ(m.day, 31);
  EXPECT_EQ(m.hour, 23);
  EXPECT_EQ(m.minute, 59);
  EXPECT_EQ(m.second, 59);

  m = CivilFromJulianDay(JulianDayFromCivil(2024, 2, 4, 8, 26, 58));
  EXPECT_EQ(m.hour, 8);
  EXPECT_EQ(m.minute, 26);
  EXPECT_EQ(m.second, 58);
  // The offset is in minutes: 20:00 plus 480 is 04:00 on the next day.
  EXPECT_EQ(LocalCivilDate(JulianDayFromCivil(2024, 2, 4, 20, 0, 0), 480), (CivilDate{2024, 2, 5}));
}

TEST(AlmanacTimeScales, MinuteCountsRoundDown) {
  EXPECT_EQ(DayOfMinuteCount(0), 0);
  EXPECT_EQ(DayOfMinuteCount(1439), 0);
  EXPECT_EQ(DayOfMinuteCount(1440), 1);
  // Plain integer division would truncate -1 / 1440 to 0 and put the minute before the origin on
  // the wrong day.
  EXPECT_EQ(DayOfMinuteCount(-1), -1);
  EXPECT_EQ(DayOfMinuteCount(-1440), -1);
  EXPECT_EQ(DayOfMinuteCount(-1441), -2);
  EXPECT_EQ(PositiveModulo(-1, 60), 59);
  EXPECT_EQ(PositiveModulo(120, 60), 0);
}

TEST(AlmanacTimeScales, DeltaT) {
  EXPECT_NEAR(DeltaTSeconds(2000), 63.86, 1e-9);
  EXPECT_NEAR(DeltaTSeconds(1900), -2.79, 1e-9);
  // Just before 1900 another segment applies. The step from 0.47 to -2.79 is about 3.3 seconds, so
  // 1900 would fail among the joins below, which allow 2.0.
  EXPECT_NEAR(DeltaTSeconds(1899.99), 0.47, 0.01);
  EXPECT_NEAR(DeltaTSeconds(2100), 202.74, 0.005);
  // The segments join without large jumps where they meet.
  for (double y : {1920.0, 1941.0, 1961.0, 1986.0, 2005.0, 2050.0})
    EXPECT_NEAR(DeltaTSeconds(y - 1e-6), DeltaTSeconds(y), 2.0) << y;
  EXPECT_DOUBLE_EQ(DecimalYearOf(2451545.0), 2000.0);
}

}  // namespace
}  // namespace almanac_core
