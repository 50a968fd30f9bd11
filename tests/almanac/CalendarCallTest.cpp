// The JSON call interface: exact reply texts for the operations and their failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "almanac/CalendarCall.h"
#include "almanac/SolarTerms.h"

namespace almanac_core {
namespace {

using nlohmann::json;

// The message is inserted without JSON escaping, so it must hold no double quote or backslash. All
// failures share one code and differ in the message alone.
std::string Failure(const std::string& message) {
  return R"({"error":{"code":"invalid_argument","message":")" + message + R"("},"ok":false})";
}

// Stems stay within 0-9 and branches within 0-11, so a list from here can be refused for its
// length but not for its values. The sixteenth entry, for example, has stem 5 and branch 3.
std::string Pillars(int count) {
  json list = json::array();
  for (int i = 0; i < count; ++i) list.push_back({{"stem", i % 10}, {"branch", i % 12}});
  return json{{"pillars", list}}.dump();
}

// The fields of a full moment without the enclosing braces, so that a case can append its own. The
// offset is in minutes: 16:30 at 480 is 08:30 UTC.
const char* kMoment2024 = R"("year":2024,"month":2,"day":4,"hour":16,"minute":30,"offset":480,"has_time":true)";

// `extra` must be empty or begin with a comma.
std::string Moment(const std::string& extra) { return "{" + std::string(kMoment2024) + extra + "}"; }

// Compares whole reply strings, so key order, number formatting and the wording of errors are all
// part of what is held fixed. A change to any message, including those that come from the JSON
// library, shows up here.
TEST(AlmanacCall, ExactTexts) {
  struct Case {
    const char* operation;
    std::string parameters;
    std::string expected;
  };
  // The index results can be checked by hand: (2451545 + 49) % 60 = 54 for the day, (1984 - 4) %
  // 60 = 0 and (2024 - 4) % 60 = 40 for the years. Julian dates turn at noon, so 2451544.5 is
  // midnight at the start of 1 January 2000. Number 2460026 is 22 March 2023, the first day of
  // that year's leap second month, and 2415050 is 30 January 1900, the day before lunar year 1900
  // begins. An empty array counts as an object without keys, while a filled one is refused.
  const Case cases[] = {
      {"days", R"({"year":2024,"month":2})", R"({"ok":true,"result":29})"},
      {"days", R"({"year":2023,"month":2})", R"({"ok":true,"result":28})"},
      {"jdn", R"({"year":2000,"month":1,"day":1})", R"({"ok":true,"result":2451545})"},
      {"jdn", R"({"year":2023,"month":2,"day":29})", Failure("Calendar argument out of range")},
      {"day_index", R"({"jdn":2451545})", R"({"ok":true,"result":54})"},
      {"day_index", R"({"jdn":1721059})", Failure("Calendar argument out of range")},
      {"year_index", R"({"year":1984})", R"({"ok":true,"result":0})"},
      {"year_index", R"({"year":2024.0})", R"({"ok":true,"result":40})"},
      {"days", "[]", Failure("[json.exception.out_of_range.403] key 'month' not found")},
      {"days", "[1]", Failure("Calendar arguments must be an object")},
      {"days", "{", Failure("Calendar parameters must be JSON")},
      {"days", R"({"year":2024,"month":2} // note)", Failure("Calendar parameters must be JSON")},
      {"days", R"({"year":2024,"month":2}{})", Failure("Calendar parameters must be JSON")},
      {"days", "\"text\"", Failure("Calendar arguments must be an object")},
      {"days", R"({"year":2024,"month":2.5})", Failure("Calendar argument out of range")},
      {"days", R"({"year":2024,"month":"2"})", Failure("Expected number")},
      {"days", R"({"year":2024,"month":13})", Failure("Calendar argument out of range")},
      {"days", R"({"year":2024,"month":18446744073709551615})", Failure("Calendar argument out of range")},
      {"days", R"({"year":2024,"month":-1e300})", Failure("Calendar argument out of range")},
      {"compute", R"({"year":2024,"month":2,"day":4,"hour":16,"minute":30,"offset":480,"has_time":1})",
       Failure("[json.exception.type_error.302] type must be boolean, but is number")},
      {"compute", Moment(R"(,"solar":true,"late_zi":false)"), Failure("Solar clock requires longitude")},
      {"compute", Moment(R"(,"solar":true,"late_zi":false,"longitude":181)"), Failure("Invalid longitude")},
      {"compute", Moment(R"(,"solar":false,"late_zi":false,"longitude":"east")"),
       Failure("[json.exception.type_error.302] type must be number, but is string")},
      {"compute", Moment(R"(,"solar":false,"late_zi":false,"longitude":true)"),
       Failure("[json.exception.type_error.302] type must be number, but is boolean")},
      {"compute", Moment(R"(,"solar":false)"), Failure("[json.exception.out_of_range.403] key 'late_zi' not found")},
      {"saju", R"({"year":1899,"month":2,"day":4,"hour":16,"minute":30,"offset":480,"has_time":true})",
       Failure("Saju table range is 1900-2050")},
      {"saju", R"({"year":2024,"month":2,"day":4,"hour":16,"minute":30,"offset":-800,"has_time":true,"sex":1})",
       Failure("invalid_offset")},
      {"saju", R"({"year":2024,"month":2,"day":4,"hour":16,"minute":30,"offset":-841,"has_time":true,"sex":1})",
       Failure("Calendar argument out of range")},
      {"saju", R"({"year":2024,"month":2,"day":4,"hour":16,"minute":30,"offset":480,"has_time":false,"sex":1})",
       Failure("time_required")},
      {"saju", Moment(R"(,"sex":-1)"),
       R"({"ok":true,"result":{"cycles":[],"pillars":[{"branch":4,"stem":0},{"branch":2,"stem":2},)"
       R"({"branch":10,"stem":4},{"branch":8,"stem":6}]}})"},
      {"relations", Pillars(16), ""},
      {"relations", Pillars(17), Failure("Invalid pillars")},
      {"relations", R"({"pillars":[]})", R"({"ok":true,"result":[]})"},
      {"relations", R"({"pillars":{}})", Failure("Invalid pillars")},
      {"relations", R"({"pillars":[5]})", Failure("[json.exception.type_error.304] cannot use at() with number")},
      {"relations", R"({"pillars":[{"stem":0,"branch":8},{"stem":2,"branch":0}]})",
       R"({"ok":true,"result":[{"indices":[0,1],"type":8}]})"},
      {"pillar", R"({"stem":0,"branch":1,"master":0})",
       R"({"ok":true,"result":{"god":0,"hidden":[{"god":5,"stem":5},{"god":9,"stem":9},{"god":7,"stem":7}]}})"},
      {"pillar", R"({"stem":0,"branch":12,"master":0})", Failure("Calendar argument out of range")},
      {"calendar", R"({"jd":2451544.5})",
       R"({"ok":true,"result":{"day":1,"hour":0,"minute":0,"month":1,"second":0,"year":2000}})"},
      {"calendar", R"({"jd":1720999})", Failure("Julian date out of range")},
      {"calendar", R"({"jd":2489000.5})", Failure("Julian date out of range")},
      {"calendar", R"({"jd":"2451544.5"})", Failure("Expected number")},
      {"lunar_to_solar", R"({"year":2024,"month":1,"day":1,"leap":false})",
       R"({"ok":true,"result":{"day":10,"jdn":2460351,"month":2,"year":2024}})"},
      {"lunar_to_solar", R"({"year":2024,"month":1,"day":1,"leap":true})", Failure("invalid_lunar")},
      {"lunar_to_solar", R"({"year":2050,"month":12,"day":1,"leap":false})", Failure("date_range")},
      {"lunar", R"({"jdn":2460026})", R"({"ok":true,"result":{"day":1,"leap":true,"month":2,"year":2023}})"},
      {"lunar", R"({"jdn":2415050})", Failure("date_range")},
      {"table_term", R"({"year":2024,"month":2})",
       R"({"ok":true,"result":{"utc_jd":)" + json(TableTermJulianDay(2024, 2)).dump() + "}}"},
      {"table_term", R"({"year":2051,"month":2})", Failure("Calendar argument out of range")},
      {"Days", R"({"year":2024,"month":2})", Failure("Unknown calendar operation")},
      {"", "{}", Failure("Unknown calendar operation")},
  };
  for (const Case& c : cases) {
    // All cases run in one loop, so the trace is what tells which one failed.
    SCOPED_TRACE(std::string(c.operation) + " " + c.parameters);
    std::string reply = CallCalendar(c.operation, c.parameters.c_str());
    // An empty expectation stands for success with a list whose contents are not compared; it is
    // used for the longest accepted pillar list. Searching backwards from position 0 tests for a
    // prefix.
    if (c.expected.empty()) {
      EXPECT_EQ(reply.rfind(R"({"ok":true,"result":[)", 0), 0u) << reply;
    } else {
      EXPECT_EQ(reply, c.expected);
    }
  }
  // Null pointers get a message of their own, unlike the empty operation name above, which counts
  // as unknown.
  const std::string required = Failure("Calendar operation and parameters are required");
  EXPECT_EQ(CallCalendar(nullptr, "{}"), required);
  EXPECT_EQ(CallCalendar("days", nullptr), required);
  EXPECT_EQ(CallCalendar(nullptr, nullptr), required);
}

// Covers replies too long or too computed to spell out in full: they are parsed and checked field
// by field, with the raw text used where formatting matters.
TEST(AlmanacCall, ComputeAndMonthResults) {
  json historical = json::parse(CallCalendar(
      "compute", R"({"year":1899,"month":6,"day":1,"hour":0,"minute":0,"offset":0,"has_time":false,)"
                 R"("solar":false,"late_zi":false})"));
  // Stops the test here on a failure reply, since the checks below index into the result.
  ASSERT_TRUE(historical["ok"].get<bool>()) << historical;
  EXPECT_TRUE(historical["result"]["historical_estimate"].get<bool>());
  // Without a time of day there is no hour pillar, so three remain of the usual four.
  EXPECT_EQ(historical["result"]["pillars"].size(), 3u);

  std::string text = CallCalendar("compute", Moment(R"(,"solar":true,"late_zi":true,"longitude":120.0)").c_str());
  json r = json::parse(text)["result"];
  EXPECT_EQ(r["pillars"].size(), 4u);
  // Year 2024 has index 40, which gives stem 40 % 10 = 0 and branch 40 % 12 = 4.
  EXPECT_EQ(r["pillars"][0], (json{{"branch", 4}, {"stem", 0}}));
  EXPECT_EQ(r["previous_index"], 0);
  // Term 1 falls on 19 February, as the month reply below shows, yet the next index is 2: the
  // neighbours reported here are the even-numbered terms.
  EXPECT_EQ(r["next_index"], 2);
  EXPECT_DOUBLE_EQ(r["previous_jd"].get<double>(), SolarTermUtc(2024, 0));
  EXPECT_FALSE(r["boundary_uncertain"].get<bool>());
  // An offset of 480 minutes corresponds to 120 degrees at 4 minutes per degree, so the longitude
  // adds nothing and what is left is the equation of time in early February.
  EXPECT_NEAR(r["correction_minutes"].get<double>(), -13.8, 0.2);
  // Keys in byte order, no spaces.
  EXPECT_EQ(text.rfind(R"({"ok":true,"result":{"boundary_uncertain":false,"correction_minutes":)", 0), 0u) << text;
  EXPECT_EQ(text.find(' '), std::string::npos);

  json noTime = json::parse(CallCalendar(
      "compute", R"({"year":2024,"month":2,"day":4,"hour":0,"minute":0,"offset":480,"has_time":false,)"
                 R"("solar":false,"late_zi":false})"))["result"];
  // A term falls on this very day, so the date without a time cannot tell which side of it is
  // meant.
  EXPECT_TRUE(noTime["boundary_uncertain"].get<bool>());
  // Compared as text because a JSON integer 0 would be equal to 0.0 as a value.
  EXPECT_EQ(noTime["correction_minutes"].dump(), "0.0");

  std::string monthText = CallCalendar("month", R"({"year":2024,"month":2,"offset":480})");
  json month = json::parse(monthText);
  // The size must hold before the fixed positions below are read. Positions count from zero, so
  // entry 3 is 4 February and entry 18 is 19 February.
  ASSERT_EQ(month["result"].size(), 29u);
  EXPECT_EQ(month["result"][3]["term_index"], 0);
  EXPECT_EQ(month["result"][18]["term_index"], 1);
  // A day without a term carries index -1 and time 0.0. The day's own index is copied from the
  // reply, so this checks the layout and not that number.
  EXPECT_EQ(month["result"][0].dump(), R"({"day":1,"index":)" + std::to_string(month["result"][0]["index"].get<int>()) +
                                           R"(,"term_index":-1,"term_jd":0.0})");
  for (int i = 0; i < 29; ++i)
    if (i != 3 && i != 18) {
      EXPECT_EQ(month["result"][i]["term_index"], -1) << i;
    }

  json saju = json::parse(CallCalendar("saju", Moment(R"(,"sex":1)").c_str()))["result"];
  // Taking the last element of an empty list would be undefined, hence the assertion first. With
  // sex -1 the list is expected to be empty, as in the table above.
  ASSERT_FALSE(saju["cycles"].empty());
  EXPECT_LE(saju["cycles"].back()["age"].get<int>(), 100);
}

}  // namespace
}  // namespace almanac_core
