/*
 * Answers calendar requests that arrive as an operation name and a JSON text, and replies with
 * JSON text. CallCalendar parses the text, DispatchCalendarOperation finds the handler in a fixed
 * table, and the handler reads and range-checks its arguments before passing them to the
 * calculation functions. Handlers return the bare result and report trouble by throwing; the
 * dispatcher wraps either outcome in the reply envelope. The only shared state is the constant
 * table, so calls need no particular order.
 */
#include "almanac/CalendarCall.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "almanac/CoreError.h"
#include "almanac/LunarCalendar.h"
#include "almanac/Relations.h"
#include "almanac/SolarTerms.h"
#include "almanac/TimeScales.h"

namespace almanac_core {
namespace {

using nlohmann::json;

// A failure of the parameters: its message goes to the caller as it is.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

json Failure(const std::string& code, const std::string& message) {
  return json{{"error", {{"code", code}, {"message", message}}}, {"ok", false}};
}

json Success(json result) { return json{{"ok", true}, {"result", std::move(result)}}; }

// Accepts a whole number however it is written, so 5 and 5.0 both pass while 5.5 throws. Both
// bounds are inclusive, and at() throws when the key is missing.
int64_t ReadInteger(const json& p, const char* key, int64_t low, int64_t high) {
  const json& value = p.at(key);
  if (!value.is_number()) throw ArgumentError("Expected number");
  // Tested first because is_number_integer() is also true for unsigned values, and reading a huge
  // one as int64_t would wrap.
  if (value.is_number_unsigned()) {
    auto u = value.get<uint64_t>();
    // The upper test must come before the cast. With bounds -1 to 1, 18446744073709551615 would
    // cast to -1 and pass. It also relies on high not being negative.
    if (u > static_cast<uint64_t>(high) || static_cast<int64_t>(u) < low)
      throw ArgumentError("Calendar argument out of range");
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) {
    auto i = value.get<int64_t>();
    if (i < low || i > high) throw ArgumentError("Calendar argument out of range");
    return i;
  }
  double d = value.get<double>();
  // The range test also keeps the cast below defined, since converting an out-of-range double to
  // an integer is undefined.
  if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(low) || d > static_cast<double>(high))
    throw ArgumentError("Calendar argument out of range");
  return static_cast<int64_t>(d);
}

// The narrowing loses nothing as long as both bounds fit in 32 bits, which holds for the callers
// here.
int32_t ReadInt(const json& p, const char* key, int64_t low, int64_t high) {
  return static_cast<int32_t>(ReadInteger(p, key, low, high));
}

// get<bool>() throws for anything but true or false, so 0 and 1 are refused.
bool ReadBool(const json& p, const char* key) { return p.at(key).get<bool>(); }

json PillarJson(const Pillar& pillar) { return json{{"branch", pillar.branch}, {"stem", pillar.stem}}; }

json Saju(const json& p) {
  MomentArguments a = ReadMomentArguments(p);
  // Narrower than the 0 to 2100 that ReadMomentArguments allows, so it needs its own check before
  // the table is used.
  if (a.year < 1900 || a.year > 2050) throw ArgumentError("Saju table range is 1900-2050");
  int sex = ReadInt(p, "sex", -1, 1);
  TableResult r = TablePillars(a.year, a.month, a.day, a.hasTime, a.hour, a.minute, sex, a.offset);
  json pillars = json::array({PillarJson(r.year), PillarJson(r.month), PillarJson(r.day)});
  // The array is ordered year, month, day, hour; without an hour it has three elements, and its
  // length is the only sign of that.
  if (r.hasHour) pillars.push_back(PillarJson(r.hour));
  json cycles = json::array();
  for (const LuckCycle& c : r.cycles) cycles.push_back(json{{"age", c.age}, {"pillar", PillarJson(c.pillar)}});
  return json{{"cycles", cycles}, {"pillars", pillars}};
}

json Compute(const json& p) {
  MomentArguments a = ReadMomentArguments(p);
  ComputeOptions options;
  options.solar = ReadBool(p, "solar");
  options.lateZi = ReadBool(p, "late_zi");
  // Longitude stays optional otherwise, so this can be checked only once both the moment and the
  // options are read.
  if (options.solar && !a.hasLongitude) throw ArgumentError("Solar clock requires longitude");
  ComputeResult r = ComputePillars(a, options);
  json pillars = json::array({PillarJson(r.year), PillarJson(r.month), PillarJson(r.day)});
  if (r.hasHour) pillars.push_back(PillarJson(r.hour));
  // Three separate doubts are merged into one flag; the reply does not tell which of them applied.
  return json{{"boundary_uncertain", r.yearBoundaryOnDate || r.monthBoundaryOnDate || r.dayBoundaryUnknown},
              {"correction_minutes", r.correctionMinutes},
              {"historical_estimate", r.historicalEstimate},
              {"next_index", r.nextIndex},
              {"next_jd", r.nextJd},
              {"pillars", pillars},
              {"previous_index", r.previousIndex},
              {"previous_jd", r.previousJd}};
}

json Month(const json& p) {
  int32_t offset = ReadInt(p, "offset", -840, 840);
  int32_t month = ReadInt(p, "month", 1, 12);
  int32_t year = ReadInt(p, "year", 0, 2100);
  json days = json::array();
  for (const DayEntry& d : MonthDayList(year, month, offset))
    days.push_back(json{{"day", d.day}, {"index", d.dayIndex}, {"term_index", d.termIndex}, {"term_jd", d.termJd}});
  return days;
}

json PillarInfo(const json& p) {
  int stem = ReadInt(p, "stem", 0, 9);
  int branch = ReadInt(p, "branch", 0, 11);
  int master = ReadInt(p, "master", 0, 9);
  json hidden = json::array();
  // Negative entries are skipped as empty slots, so the list can be shorter than what HiddenStems
  // returns.
  for (int s : HiddenStems(branch))
    if (s >= 0) hidden.push_back(json{{"god", TenGod(master, s)}, {"stem", s}});
  return json{{"god", TenGod(master, stem)}, {"hidden", hidden}};
}

json Relations(const json& p) {
  const json& list = p.at("pillars");
  // The size is capped before any item is read. An empty list is accepted and goes on to
  // FindRelations.
  if (!list.is_array() || list.size() > 16) throw ArgumentError("Invalid pillars");
  std::vector<std::pair<int, int>> pillars;
  // The two reads are function arguments, so their order is unspecified; if both are bad, either
  // error may be the one reported.
  for (const json& item : list) pillars.emplace_back(ReadInt(item, "stem", 0, 9), ReadInt(item, "branch", 0, 11));
  json out = json::array();
  for (const Relation& r : FindRelations(pillars)) out.push_back(json{{"indices", r.indices}, {"type", r.type}});
  return out;
}

json TableTerm(const json& p) {
  int32_t month = ReadInt(p, "month", 1, 12);
  int32_t year = ReadInt(p, "year", 1900, 2050);
  return json{{"utc_jd", TableTermJulianDay(year, month)}};
}

json Days(const json& p) {
  int32_t month = ReadInt(p, "month", 1, 12);
  int32_t year = ReadInt(p, "year", 0, 2100);
  return DaysInMonth(year, month);
}

json Jdn(const json& p) {
  int32_t year = ReadInt(p, "year", 0, 2100);
  int32_t month = ReadInt(p, "month", 1, 12);
  // Read last because its upper bound depends on a year and month that have already passed their
  // checks: day 31 is refused for April.
  int32_t day = ReadInt(p, "day", 1, DaysInMonth(year, month));
  return JulianDayNumber(year, month, day);
}

json Calendar(const json& p) {
  const json& value = p.at("jd");
  // Checked explicitly because get<double>() would also convert a boolean. ReadInteger does not
  // fit here, as a fraction of a day is allowed.
  if (!value.is_number()) throw ArgumentError("Expected number");
  double jd = value.get<double>();
  if (!std::isfinite(jd) || jd > 2489000.0 || jd < 1721000.0) throw ArgumentError("Julian date out of range");
  CivilMoment m = CivilFromJulianDay(jd);
  return json{{"day", m.day}, {"hour", m.hour}, {"minute", m.minute},
              {"month", m.month}, {"second", m.second}, {"year", m.year}};
}

json LunarToSolar(const json& p) {
  LunarDate date;
  date.year = ReadInt(p, "year", 1900, 2050);
  date.month = ReadInt(p, "month", 1, 12);
  // Each field is checked on its own; the combination of month, day and leap goes to
  // LunarToDayNumber as given.
  date.day = ReadInt(p, "day", 1, 30);
  date.leap = ReadBool(p, "leap");
  int64_t dayNumber = LunarToDayNumber(date);
  CivilDate civil = CivilFromDayNumber(dayNumber);
  return json{{"day", civil.day}, {"jdn", dayNumber}, {"month", civil.month}, {"year", civil.year}};
}

json Lunar(const json& p) {
  LunarDate date = LunarFromDayNumber(ReadInteger(p, "jdn", 1721060, 2488434));
  return json{{"day", date.day}, {"leap", date.leap}, {"month", date.month}, {"year", date.year}};
}

json YearIndexOf(const json& p) { return YearIndex(ReadInt(p, "year", 0, 2100)); }
json DayIndexOf(const json& p) { return DayIndex(ReadInteger(p, "jdn", 1721060, 2488434)); }

using Operation = json (*)(const json&);

// Matches the exact, case-sensitive name and returns null when there is none. A new operation
// needs a handler of this signature and a row in the table.
Operation FindOperation(const std::string& name) {
  static const std::pair<const char*, Operation> operations[] = {
      {"saju", Saju},           {"compute", Compute},         {"month", Month},         {"pillar", PillarInfo},
      {"relations", Relations}, {"table_term", TableTerm},    {"days", Days},           {"jdn", Jdn},
      {"calendar", Calendar},   {"lunar_to_solar", LunarToSolar}, {"lunar", Lunar},     {"year_index", YearIndexOf},
      {"day_index", DayIndexOf},
  };
  for (const auto& [key, op] : operations)
    if (name == key) return op;
  return nullptr;
}

std::string InternalFailureText() { return Failure("internal", "Calendar calculation failed").dump(); }

}  // namespace

MomentArguments ReadMomentArguments(const json& p) {
  MomentArguments a;
  a.year = ReadInt(p, "year", 0, 2100);
  a.month = ReadInt(p, "month", 1, 12);
  a.day = ReadInt(p, "day", 1, DaysInMonth(a.year, a.month));
  // Hour and minute are required and checked even when has_time is false.
  a.hour = ReadInt(p, "hour", 0, 23);
  a.minute = ReadInt(p, "minute", 0, 59);
  a.offset = ReadInt(p, "offset", -840, 840);
  a.hasTime = ReadBool(p, "has_time");
  // Looked up with find() because the key may be absent. A key present with null counts as given
  // and fails the type check.
  auto longitude = p.find("longitude");
  a.hasLongitude = longitude != p.end();
  if (a.hasLongitude) {
    // The JSON library would turn a boolean into a number; only numbers are longitudes.
    if (!longitude->is_number())
      throw json::type_error::create(302, std::string("type must be number, but is ") + longitude->type_name(),
                                     &*longitude);
    a.longitude = longitude->get<double>();
    if (!std::isfinite(a.longitude) || std::fabs(a.longitude) > 180.0) throw ArgumentError("Invalid longitude");
  }
  return a;
}

json DispatchCalendarOperation(const std::string& operation, const json& parameters) {
  try {
    if (!parameters.is_object()) return Failure("invalid_argument", "Calendar arguments must be an object");
    Operation op = FindOperation(operation);
    if (op == nullptr) return Failure("invalid_argument", "Unknown calendar operation");
    return Success(op(parameters));
  } catch (const std::exception& e) {
    // Every standard exception ends here, whether from an argument check, the JSON library or the
    // calculation, and its text reaches the caller. Only other thrown types become "internal".
    return Failure("invalid_argument", e.what());
  } catch (...) {
    return Failure("internal", "Calendar calculation failed");
  }
}

std::string CallCalendar(const char* operation, const char* parameters) {
  try {
    if (operation == nullptr || parameters == nullptr)
      return Failure("invalid_argument", "Calendar operation and parameters are required").dump();
    // The last two arguments turn off exceptions and comments, so bad text yields a discarded
    // value to test for.
    json params = json::parse(parameters, nullptr, false, false);
    if (params.is_discarded()) return Failure("invalid_argument", "Calendar parameters must be JSON").dump();
    // An empty array counts as an empty object, so "[]" fails on the first missing key, while
    // "[1]" is refused for not being an object.
    if (params.is_array() && params.empty()) params = json::object();
    // Invalid UTF-8 in a message is replaced, where the default setting would throw and lose the
    // reply.
    return DispatchCalendarOperation(operation, params).dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (...) {
    return InternalFailureText();
  }
}

}  // namespace almanac_core
