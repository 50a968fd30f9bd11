// The four sexagenary pillars of a moment: astronomically, with the year and month changing at
// the computed solar terms and an optional local solar clock, or from the table of major
// terms (1900-2050) together with the ten-year luck cycles. Stems are 0-9, branches 0-11, a
// sexagenary index i stands for stem i mod 10 and branch i mod 12.
#pragma once
#include <cstdint>
#include <vector>

namespace almanac_core {

struct Pillar {
  int32_t stem = 0;
  int32_t branch = 0;
  bool operator==(const Pillar&) const = default;
};

struct MomentArguments {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  bool hasTime = false;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t offset = 0;  // minutes east of UTC
  bool hasLongitude = false;
  double longitude = 0.0;  // degrees, east positive
};

struct ComputeOptions {
  bool solar = false;
  bool lateZi = false;
};

struct ComputeResult {
  Pillar year, month, day;
  bool hasHour = false;
  Pillar hour;
  int32_t previousYear = 0;
  int previousIndex = 0;
  double previousJd = 0.0;
  int32_t nextYear = 0;
  int nextIndex = 0;
  double nextJd = 0.0;
  double correctionMinutes = 0.0;
  bool historicalEstimate = false;
  bool yearBoundaryOnDate = false;
  bool monthBoundaryOnDate = false;
  bool dayBoundaryUnknown = false;
};

struct LuckCycle {
  int32_t age = 0;
  Pillar pillar;
};

struct TableResult {
  Pillar year, month, day;
  bool hasHour = false;
  Pillar hour;
  std::vector<LuckCycle> cycles;
};

struct DayEntry {
  int32_t day = 0;
  int32_t dayIndex = 0;
  int32_t termIndex = -1;
  int32_t termYear = 0;
  double termJd = 0.0;
};

int64_t DayIndex(int64_t dayNumber);
int64_t YearIndex(int64_t year);
int SexagenaryIndex(int stem, int branch);
Pillar PillarOfIndex(int64_t index);
int FirstMonthStem(int yearStem);
int HourStem(int dayStem, int hourBranch);

ComputeResult ComputePillars(const MomentArguments& moment, const ComputeOptions& options);
TableResult TablePillars(int32_t year, int32_t month, int32_t day, bool hasTime, int32_t hour, int32_t minute,
                         int sex, int32_t offset);
std::vector<DayEntry> MonthDayList(int32_t year, int32_t month, int32_t offset);

Pillar DayPillarOfDate(int32_t year, int32_t month, int32_t day);
Pillar YearPillarOf(int32_t year);
Pillar MonthPillarOf(int32_t year, int32_t month);
struct YearMonthPillars {
  Pillar year, month;
};
YearMonthPillars TableYearMonthPillars(int32_t year, int32_t month, int32_t day, int32_t offset);

}  // namespace almanac_core
