// Lunar dates both ways, every month of 1900-2050 against python3-lunardate, and the four
// years whose month lengths follow the published tables against ephem's new moons.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "Reference.h"
#include "almanac/LunarCalendar.h"
#include "almanac/TimeScales.h"
#include "support/TestSupport.h"

namespace almanac_core {
namespace {

using drelk::test::ErrorOf;

int64_t Day(int y, int m, int d) { return JulianDayNumber(y, m, d); }

// The flag separates two months of the same number: leap month 2 of 2023 begins on 22 March and
// month 3 on 20 April, 29 days later. Each pair is checked in both directions.
TEST(AlmanacLunar, QuotedDatesBothWays) {
  struct Case {
    LunarDate lunar;
    int64_t dayNumber;
  };
  const Case cases[] = {
      {{1900, 1, 1, false}, 2415051},
      {{2024, 1, 1, false}, Day(2024, 2, 10)},
      {{2023, 2, 1, true}, Day(2023, 3, 22)},
      {{2023, 3, 1, false}, Day(2023, 4, 20)},
      {{2023, 4, 1, false}, Day(2023, 5, 19)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dayNumber);
    EXPECT_EQ(LunarToDayNumber(c.lunar), c.dayNumber);
    EXPECT_EQ(LunarFromDayNumber(c.dayNumber), c.lunar);
  }
  EXPECT_EQ(LunarYearInfo(1900), 0x84bdu);
  // The leap month agrees with bits 12 to 15 of the year word: 0x84bd has 8 there. For 2024 the
  // word is 0x04b6, those bits are 0, and the answer 0 means no leap month.
  EXPECT_EQ(LeapMonthOf(1900), 8);
  EXPECT_EQ(LeapMonthOf(2024), 0);
  // Bit 16 goes with the length of the leap month: it is set in 0x134b6 for 2050, where the month
  // has 30 days, and clear in 0x84bd for 1900, where it has 29.
  EXPECT_EQ(LunarMonthLength(2050, 3, true), 30);
  EXPECT_EQ(LunarMonthLength(1900, 8, true), 29);
}

TEST(AlmanacLunar, YearWordsOfTheTable) {
  // The quoted words, with 2001, 2020, 2023 and 2050 as the published tables give them.
  const std::map<int, uint32_t> words = {
      {1900, 0x84bd}, {1901, 0x04ae}, {1902, 0x0a57}, {1903, 0x554d}, {1984, 0xab27},
      {2000, 0x0c96}, {2001, 0x4d95}, {2020, 0x4795}, {2023, 0x25b5}, {2024, 0x04b6},
      {2025, 0x6a6e}, {2033, 0xb4af}, {2050, 0x134b6},
  };
  for (const auto& [year, word] : words) EXPECT_EQ(LunarYearInfo(year), word) << year;
  for (int year = 1900; year <= 2050; ++year) {
    uint32_t word = LunarYearInfo(year);
    // Nothing may be set above bit 16, and the four bits below it must hold a month number or 0.
    EXPECT_EQ(word >> 17, 0u) << year;
    EXPECT_LE((word >> 12) & 0xf, 12u) << year;
  }
  // 1900 has 384 days: its 1901 new year lies that far from the epoch.
  int64_t days = LunarToDayNumber({1901, 1, 1, false}) - LunarToDayNumber({1900, 1, 1, false});
  EXPECT_EQ(days, 384);
}

// Two codes are kept apart: invalid_lunar for a date that does not exist inside a covered year,
// date_range for one outside the coverage. Leap month 1 of 1899 reports date_range, so the year is
// judged before the leap flag. Month 12 of 2050 is a real month, but it begins in January 2051 and
// so is out of range.
TEST(AlmanacLunar, Errors) {
  struct Case {
    LunarDate lunar;
    const char* code;
  };
  const Case cases[] = {
      {{2023, 3, 1, true}, "invalid_lunar"},  {{2024, 1, 1, true}, "invalid_lunar"},
      {{2024, 1, 30, false}, "invalid_lunar"}, {{2024, 1, 0, false}, "invalid_lunar"},
      {{2024, 13, 1, false}, "invalid_lunar"}, {{2024, 0, 1, false}, "invalid_lunar"},
      {{1899, 1, 1, false}, "date_range"},     {{2051, 1, 1, false}, "date_range"},
      {{2050, 12, 1, false}, "date_range"},    {{1899, 1, 1, true}, "date_range"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { LunarToDayNumber(c.lunar); }), c.code)
        << c.lunar.year << "-" << c.lunar.month << "-" << c.lunar.day << (c.lunar.leap ? " leap" : "");
  EXPECT_EQ(ErrorOf([] { LeapMonthOf(2051); }), "date_range");
  EXPECT_EQ(ErrorOf([] { LunarMonthLength(1899, 1, false); }), "date_range");
  // The first convertible day is 31 January 1900, day number 2415051, so the day before it is
  // refused.
  EXPECT_EQ(ErrorOf([] { LunarFromDayNumber(Day(1900, 1, 30)); }), "date_range");
  EXPECT_EQ(ErrorOf([] { LunarFromDayNumber(Day(2051, 1, 30)); }), "date_range");
  EXPECT_EQ(ErrorOf([] { LunarFromDayNumber(Day(2051, 1, 13)); }), "date_range");
  // Days of a month that began in 2050 still convert, though the month's own days past the
  // year end cannot be converted back.
  EXPECT_EQ(LunarFromDayNumber(Day(2051, 1, 10)), (LunarDate{2050, 11, 28, false}));
  EXPECT_EQ(LunarFromDayNumber(Day(2051, 1, 12)), (LunarDate{2050, 11, 30, false}));
  // The limit here is the civil date of the result. Month 11 of 2050 begins on 14 December, so its
  // day 18 is 31 December and converts, while day 28 would be 10 January 2051 and is refused.
  EXPECT_EQ(ErrorOf([] { LunarToDayNumber({2050, 11, 28, false}); }), "date_range");
  EXPECT_EQ(LunarToDayNumber({2050, 11, 18, false}), Day(2050, 12, 31));
}

TEST(AlmanacLunar, EveryMonthOf1900To2050MatchesTheReference) {
  auto records = almanac_test::ReferenceRecords("lunar", 1900, 2050);
  // The comparison is strict because leap months add records beyond twelve a year.
  ASSERT_GT(records.size(), 151u * 12u);
  std::set<int> leapYears;
  int checked = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    ASSERT_EQ(r.size(), 5u);
    // Fields 1 to 4 are the lunar year, the month, the leap flag and the day number of the month's
    // first day.
    LunarDate first{std::stoi(r[1]), std::stoi(r[2]), 1, r[3] == "1"};
    int64_t start = std::stoll(r[4]);
    SCOPED_TRACE(r[1] + "-" + r[2] + (first.leap ? " leap" : ""));
    if (first.leap) {
      leapYears.insert(first.year);
      EXPECT_EQ(LeapMonthOf(first.year), first.month);
    }
    if (CivilFromDayNumber(start).year > 2050) {
      // Lunar 2050 month 12 begins on 13 January 2051, past the end of the conversion.
      EXPECT_EQ(start, Day(2051, 1, 13));
      EXPECT_EQ(ErrorOf([&] { LunarToDayNumber(first); }), "date_range");
      EXPECT_EQ(ErrorOf([&] { LunarFromDayNumber(start); }), "date_range");
      continue;
    }
    EXPECT_EQ(LunarToDayNumber(first), start);
    EXPECT_EQ(LunarFromDayNumber(start), first);
    // The records must be in date order, since a month's length is taken as the next record's
    // start minus its own. For leap month 2 of 2023 that is the distance from 22 March to 20
    // April, 29 days, and the day before the next start must convert to day 29.
    if (i + 1 < records.size()) {
      int64_t next = std::stoll(records[i + 1][4]);
      LunarDate last = first;
      last.day = static_cast<int32_t>(next - start);
      EXPECT_EQ(LunarMonthLength(first.year, first.month, first.leap), last.day);
      EXPECT_EQ(LunarFromDayNumber(next - 1), last);
    }
    ++checked;
  }
  // Exactly one record may take the early exit above; a second one would leave a month unchecked
  // without any other failure.
  EXPECT_EQ(checked + 1, static_cast<int>(records.size()));
  // This works both ways: a leap month the reference lacks fails, and so does one the table lacks.
  for (int year = 1900; year <= 2050; ++year)
    EXPECT_EQ(LeapMonthOf(year) != 0, leapYears.count(year) == 1) << year;
}

TEST(AlmanacLunar, CorrectedMonthsBeginOnTheNewMoonInChinaTime) {
  auto records = almanac_test::ReferenceRecords("newmoons", 2001, 2050);
  std::set<int64_t> newMoons;
  for (const auto& r : records) newMoons.insert(std::stoll(r[1]));
  // Fifty years of twelve months make 600, and new moons come slightly more often than that, so a
  // truncated reference run is caught here.
  ASSERT_GT(newMoons.size(), 600u);
  const LunarDate corrected[] = {{2001, 4, 1, false}, {2020, 2, 1, false}, {2023, 4, 1, false}, {2050, 2, 1, false}};
  for (const LunarDate& d : corrected) {
    int64_t start = LunarToDayNumber(d);
    EXPECT_TRUE(newMoons.count(start)) << d.year << " month " << d.month << " begins on day " << start;
  }
  // This date is fixed without the reference, so it holds even if the script's output changes.
  EXPECT_EQ(LunarToDayNumber({2023, 4, 1, false}), Day(2023, 5, 19));
}

}  // namespace
}  // namespace almanac_core
