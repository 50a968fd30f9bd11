// The solar longitude series, the term search and its cache, checked against python3-ephem.
#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <map>
#include <thread>

#include "Reference.h"
#include "almanac/CoreError.h"
#include "almanac/SolarTerms.h"
#include "almanac/TimeScales.h"
#include "support/TestSupport.h"

namespace almanac_core {
namespace {

using drelk::test::ErrorOf;

// A row stands for a * cos(b + c * tau), and the doubles may differ by rounding in the last places
// alone.
void ExpectTerm(const SeriesTerm& term, double a, double b, double c) {
  EXPECT_DOUBLE_EQ(term.a, a);
  EXPECT_DOUBLE_EQ(term.b, b);
  EXPECT_DOUBLE_EQ(term.c, c);
}

// The counts catch a row lost or doubled in the middle, and the first and last rows catch a
// shifted or reordered table.
TEST(AlmanacSolarTerms, SeriesHoldThePublishedTermsInOrder) {
  EXPECT_EQ(std::size(kEarthL0), 221u);
  EXPECT_EQ(std::size(kEarthL1), 87u);
  EXPECT_EQ(std::size(kEarthL2), 28u);
  EXPECT_EQ(std::size(kEarthL3), 5u);
  EXPECT_EQ(std::size(kEarthL4), 2u);
  EXPECT_EQ(std::size(kEarthR0), 17u);
  EXPECT_EQ(std::size(kEarthR1), 3u);
  EXPECT_EQ(std::size(kEarthR2), 2u);
  ExpectTerm(kEarthL0[0], 1.75347045673, 0, 0);
  ExpectTerm(kEarthL0[1], 0.03341656456, 4.66925680417, 6283.0758499914);
  ExpectTerm(kEarthL0[2], 0.00034894275, 4.62610241759, 12566.1516999828);
  ExpectTerm(kEarthL0[220], 1.068e-08, 4.64200173735, 43232.3066584156);
  ExpectTerm(kEarthL1[0], 6283.31966747, 0, 0);
  ExpectTerm(kEarthL1[86], 1.11e-08, 3.90096793825, 11506.7697697936);
  ExpectTerm(kEarthL2[0], 0.0005291887, 0, 0);
  ExpectTerm(kEarthL2[27], 1.044e-08, 0.60409577691, 3154.6870848956);
  ExpectTerm(kEarthL3[0], 2.89226e-06, 5.84384198723, 6283.0758499914);
  ExpectTerm(kEarthL3[4], 1.288e-08, 4.72200252235, 3.523118349);
  ExpectTerm(kEarthL4[0], 1.14084e-06, 3.14159265359, 0);
  ExpectTerm(kEarthL4[1], 7.717e-08, 4.13446589358, 6283.0758499914);
  ExpectTerm(kEarthR0[0], 1.00013988799, 0, 0);
  ExpectTerm(kEarthR0[1], 0.01670699626, 3.09846350771, 6283.0758499914);
  ExpectTerm(kEarthR0[16], 1.09835e-06, 5.05510636285, 5486.777843175);
  ExpectTerm(kEarthR1[0], 0.00103018608, 1.10748969588, 6283.0758499914);
  ExpectTerm(kEarthR1[2], 7.02215e-06, 3.14159265359, 0);
  ExpectTerm(kEarthR2[0], 4.359385e-05, 5.78455133738, 6283.0758499914);
  ExpectTerm(kEarthR2[1], 1.23633e-06, 5.57934722157, 12566.1516999828);
  // At tau = 0 the sum is the amplitudes times cos B.
  double expected = 0;
  for (const SeriesTerm& t : kEarthR1) expected += t.a * std::cos(t.b);
  EXPECT_DOUBLE_EQ(SumPeriodicSeries(kEarthR1, std::size(kEarthR1), 0.0), expected);
  // The first row has b and c equal to 0, so its cosine is 1 and the sum equals the amplitude at
  // whatever tau.
  EXPECT_DOUBLE_EQ(SumPeriodicSeries(kEarthL0, 1, 0.7), 1.75347045673);
}

TEST(AlmanacSolarTerms, AnglesAndTermLongitudes) {
  EXPECT_DOUBLE_EQ(NormalizeDegrees(-30), 330);
  EXPECT_DOUBLE_EQ(NormalizeDegrees(725), 5);
  EXPECT_DOUBLE_EQ(AngleDifference(10, 350), 20);
  EXPECT_DOUBLE_EQ(AngleDifference(350, 10), -20);
  // The result lies in the range from -180 up to but not including 180, so two opposite angles
  // give -180.
  EXPECT_DOUBLE_EQ(AngleDifference(180, 0), -180);
  EXPECT_DOUBLE_EQ(TermLongitude(0), 315);
  // Term k stands at 315 + 15 * k degrees, modulo 360: k = 9 gives 450 and so 90, k = 23 gives 660
  // and so 300.
  EXPECT_DOUBLE_EQ(TermLongitude(2), 345);
  EXPECT_DOUBLE_EQ(TermLongitude(9), 90);
  EXPECT_DOUBLE_EQ(TermLongitude(21), 270);
  EXPECT_DOUBLE_EQ(TermLongitude(23), 300);
}

TEST(AlmanacSolarTerms, TermsOf2024ToTheSecond) {
  struct Case {
    int k;
    int year, month, day, hour, minute, second;
  };
  // Term 22 of 2024 falls in January 2025, because a year's terms start at 315 degrees in
  // February.
  const Case cases[] = {{0, 2024, 2, 4, 8, 26, 58}, {2, 2024, 3, 5, 2, 22, 36}, {22, 2025, 1, 5, 2, 32, 38}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    CivilMoment m = CivilFromJulianDay(SolarTermUtc(2024, c.k));
    EXPECT_EQ(m.year, c.year);
    EXPECT_EQ(m.month, c.month);
    EXPECT_EQ(m.day, c.day);
    EXPECT_EQ(m.hour, c.hour);
    EXPECT_EQ(m.minute, c.minute);
    EXPECT_EQ(m.second, c.second);
  }
  auto list = TermsOfYearList(2024);
  ASSERT_EQ(list.size(), 24u);
  for (int k = 0; k < 24; ++k) {
    EXPECT_EQ(list[k].first, k);
    EXPECT_DOUBLE_EQ(list[k].second, SolarTermUtc(2024, k));
  }
  // SolarTermsOfYear holds dynamical time, which the longitude function takes directly. A value
  // from SolarTermUtc would first need delta T added.
  EXPECT_NEAR(ApparentSolarLongitude(SolarTermsOfYear(2024)[9]), 90.0, 1e-6);
}

// The series against ephem's own solar theory, both in dynamical time so that the two
// delta T models stay out of the comparison.
TEST(AlmanacSolarTerms, EveryTermOf1900To2100WithinAMinuteOfTheReference) {
  auto records = almanac_test::ReferenceRecords("terms", 1900, 2100);
  ASSERT_EQ(records.size(), 201u * 24u);
  double worst = 0;
  std::string worstAt;
  for (const auto& r : records) {
    ASSERT_EQ(r.size(), 4u);
    int year = std::stoi(r[1]), k = std::stoi(r[2]);
    double reference = std::stod(r[3]);
    // Both values are Julian days, so the difference is multiplied by 86400 to give seconds.
    double seconds = std::fabs(SolarTermsOfYear(year)[k] - reference) * 86400.0;
    // The largest difference is kept and checked once at the end, so a failure names the worst
    // term instead of the first bad one.
    if (seconds > worst) {
      worst = seconds;
      worstAt = r[1] + " term " + r[2];
    }
  }
  EXPECT_LT(worst, 60.0) << worstAt;
  std::printf("largest difference from the reference: %.1f s (%s)\n", worst, worstAt.c_str());
}

TEST(AlmanacSolarTerms, EquationOfTime) {
  auto at = [](int month, int day) {
    double ut = JulianDayFromCivil(2024, month, day, 12, 0, 0);
    // The function takes dynamical time, so delta T, given in seconds, is turned into days and
    // added to the noon UT value.
    return EquationOfTimeMinutes(ut + DeltaTSeconds(DecimalYearOf(ut)) / 86400.0);
  };
  EXPECT_NEAR(at(2, 4), -13.8, 0.15);
  EXPECT_NEAR(at(11, 3), 16.5, 0.15);
  EXPECT_NEAR(at(4, 15), 0.0, 0.5);  // near its mid-April zero
}

TEST(AlmanacSolarTerms, TwoThreadsAskingForOneYearGetOneArray) {
  // The other tests in this file ask for years from 1900 on, so these three are not yet cached
  // from them, and both threads have to compete to fill the entry.
  for (int year : {1234, 1235, 1236}) {
    std::latch start(2);
    const double* seen[2] = {nullptr, nullptr};
    std::thread a([&] {
      // Both threads wait here until the other has arrived, which makes the two first requests
      // overlap as closely as possible.
      start.arrive_and_wait();
      seen[0] = SolarTermsOfYear(year);
    });
    std::thread b([&] {
      start.arrive_and_wait();
      seen[1] = SolarTermsOfYear(year);
    });
    a.join();
    b.join();
    // Addresses are compared, not contents: two equal arrays would fail. The joins above make both
    // writes visible, and the later call shows that the stored array has not moved.
    EXPECT_EQ(seen[0], seen[1]) << year;
    EXPECT_EQ(SolarTermsOfYear(year), seen[0]);
  }
}

TEST(AlmanacSolarTerms, TableLookups) {
  // 49467 minutes are 34 days and 507 minutes from 1 January, which is 4 February at 08:27 UT.
  EXPECT_EQ(TableTermMinutes(2024, 2), 49467);
  EXPECT_EQ(ErrorOf([] { TableTermMinutes(1899, 5); }), "date_range");
  EXPECT_EQ(ErrorOf([] { TableTermMinutes(2000, 13); }), "date_range");
  EXPECT_EQ(ErrorOf([] { TableTermMinutes(2051, 1); }), "date_range");
  EXPECT_DOUBLE_EQ(TableTermJulianDay(2024, 2), 2460310.5 + 49467.0 / 1440.0);

  const int64_t term = JulianDayNumber(2024, 1, 1) * 1440 + 49467;
  // This result is the minute count divided by 1440, so it is half a day ahead of the value from
  // TableTermJulianDay, which starts from 2460310.5 and not 2460311. The two must not be mixed.
  EXPECT_DOUBLE_EQ(AdjacentTableTerm(term - 1, true), term / 1440.0);
  // At the very minute of a term the backward search returns that term, while the forward search
  // goes on to the next one.
  EXPECT_DOUBLE_EQ(AdjacentTableTerm(term, false), term / 1440.0);
  EXPECT_DOUBLE_EQ(AdjacentTableTerm(term, true), (JulianDayNumber(2024, 1, 1) * 1440 + 92303) / 1440.0);
  // Across a year end both ways.
  const int64_t newYear = JulianDayNumber(2024, 1, 1) * 1440;
  EXPECT_DOUBLE_EQ(AdjacentTableTerm(newYear, false), (JulianDayNumber(2023, 1, 1) * 1440 + TableTermMinutes(2023, 12)) / 1440.0);
  EXPECT_DOUBLE_EQ(AdjacentTableTerm(newYear, true), (newYear + 7009) / 1440.0);

  // The table has no term before the first of 1900 and none after December 2050, so a search that
  // leaves it is an error and not a guess.
  EXPECT_EQ(ErrorOf([] { AdjacentTableTerm(JulianDayNumber(1900, 1, 1) * 1440 + 600, false); }), "date_range");
  EXPECT_EQ(ErrorOf([] { AdjacentTableTerm(JulianDayNumber(2050, 12, 20) * 1440, true); }), "date_range");
  EXPECT_NO_THROW(AdjacentTableTerm(JulianDayNumber(1900, 1, 1) * 1440, true));

  EXPECT_EQ(TableTermMonthOnDate(2024, 2, 4, 480), 2);
  EXPECT_EQ(TableTermMonthOnDate(2024, 2, 5, 480), 0);
  // The January term lies 7009 minutes into the year, on the 5th at 20:49 UT. At offset 480 that
  // is 04:49 on the 6th, so the offset decides which date holds it. A date without a term gives 0.
  EXPECT_EQ(TableTermMonthOnDate(2024, 1, 5, 0), 1);
  EXPECT_EQ(TableTermMonthOnDate(2024, 1, 6, 480), 1);
  EXPECT_EQ(ErrorOf([] { TableTermMonthOnDate(2024, 2, 4, 841); }), "invalid_offset");
  EXPECT_EQ(ErrorOf([] { TableTermMonthOnDate(2024, 2, 4, -721); }), "invalid_offset");
}

}  // namespace
}  // namespace almanac_core
