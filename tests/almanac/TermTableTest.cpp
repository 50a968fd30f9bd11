// The committed table of major terms is the generator's output, keeps the published rows and
// stays within two minutes of the term search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "support/LibraryPaths.h"
#include "almanac/SolarTerms.h"
#include "almanac/TimeScales.h"
#include "support/TestSupport.h"

namespace almanac_core {
namespace {

// The program's output is compared byte for byte with the source file, so a hand edit to the table
// or a change in the generator fails here until the two agree again.
TEST(AlmanacTermTable, CommittedTableIsTheGeneratorsOutput) {
  drelk::test::ProgramResult r = drelk::test::RunProgram({::drelk::test::AlmanacTermTablePath()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string committed =
      drelk::test::ReadFile(std::string(DRELK_TEST_FIXTURES) + "/../libs/almanac/src/almanac/TermTable.cpp");
  EXPECT_EQ(r.out, committed) << "regenerate with: almanac_term_table > libs/almanac/src/almanac/TermTable.cpp";
}

TEST(AlmanacTermTable, PublishedRowsAndTheModel) {
  const std::map<int, std::vector<int>> published = {
      {1900, {6843, 49311, 92181, 135712, 179994, 224918, 270189, 315410, 360196, 404292, 447639, 490375}},
      {2000, {7261, 49720, 92563, 136052, 180290, 225179, 270434, 315663, 360479, 404618, 448008, 490777}},
      {2024, {7009, 49467, 92303, 135782, 180010, 224890, 270140, 315369, 360191, 404340, 447740, 490517}},
      {2050, {6008, 48464, 91293, 134763, 178982, 223855, 269102, 314333, 359161, 403320, 446734, 489522}},
  };
  // Months count from 1 and row entries from 0. An entry is the minutes since the start of 1
  // January: 7261 for January 2000 is 5 days (7200) and 61 minutes, so 01:01 on 6 January.
  for (const auto& [year, row] : published)
    for (int month = 1; month <= 12; ++month) EXPECT_EQ(TableTermMinutes(year, month), row[month - 1]) << year;
  int64_t worst = 0;
  for (int year = kTermTableFirstYear; year <= kTermTableLastYear; ++year) {
    for (int month = 1; month <= 12; ++month) {
      int64_t entry = TableTermMinutes(year, month);
      worst = std::max<int64_t>(worst, std::llabs(entry - ModelTermMinutes(year, month)));
      // Each term falls inside its own Gregorian month.
      int64_t day = DayOfMinuteCount(JulianDayNumber(year, 1, 1) * 1440 + entry);
      // The last entry of 1900 is 490375 minutes, 340 whole days after 1 January, which is 7
      // December; an entry that slid past the end of its month would fail here.
      EXPECT_EQ(CivilFromDayNumber(day).month, month) << year;
    }
  }
  EXPECT_LE(worst, 2);
}

}  // namespace
}  // namespace almanac_core
