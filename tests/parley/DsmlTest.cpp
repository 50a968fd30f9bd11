#include "Dsml.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ErrorText.h"

namespace parley {
namespace {

using nlohmann::json;
using test::ErrorText;

const std::string kSingle(kDsmlMarker);
const std::string kDouble(kDsmlDoubleMarker);

TEST(parley_Dsml, TagAtTheCursor) {
  const std::string invoke = "<" + kSingle + "invoke name=\"file_read\">";
  const struct {
    const char* what;
    std::string text;
    std::size_t cursor;
    std::string marker;
    std::string tag;         // expected tag text, or
    std::size_t next;        // expected cursor
    std::string message;     // expected error
  } cases[] = {
      {"single marker after white space", "ab  \t\n" + invoke + "rest", 2, kSingle, "invoke name=\"file_read\"",
       6 + invoke.size(), ""},
      {"double marker", "<" + kDouble + " calls >", 0, kDouble, "calls", 1 + kDouble.size() + 8, ""},
      {"closing tag, space before >", "</" + kSingle + "invoke >x", 0, kSingle, "/invoke", 2 + kSingle.size() + 8,
       ""},
      {"> inside quotes still ends the tag", "<" + kSingle + "parameter name=\"a>b\">", 0, kSingle,
       "parameter name=\"a", 1 + kSingle.size() + 18, ""},
      {"empty tag text", "<" + kSingle + " \r\n>", 0, kSingle, "", 1 + kSingle.size() + 4, ""},
      {"the other marker", "<" + kDouble + "calls>", 0, kSingle, "", 0, "Malformed provider DSML tool block"},
      {"single passed, double written is no match either", "<" + kSingle + "calls>", 0, kDouble, "", 0,
       "Malformed provider DSML tool block"},
      {"no tag at the cursor", "text <" + kSingle + "calls>", 0, kSingle, "", 0, "Malformed provider DSML tool block"},
      {"only white space left", " \v\f ", 0, kSingle, "", 0, "Malformed provider DSML tool block"},
      {"no >", "<" + kSingle + "invoke name=\"x\"", 0, kSingle, "", 0, "Incomplete provider DSML tool block"},
      {"nothing after the marker", "<" + kSingle, 0, kSingle, "", 0, "Incomplete provider DSML tool block"},
      {"cursor past the end", "<" + kSingle + "a>", 99, kSingle, "", 0, "Malformed provider DSML tool block"},
  };
  for (const auto& c : cases) {
    std::size_t cursor = c.cursor;
    if (!c.message.empty()) {
      EXPECT_EQ(ErrorText([&] { ParseDsmlToolBlock(c.text, cursor, c.marker); }), c.message) << c.what;
      EXPECT_EQ(cursor, c.cursor) << c.what;  // a failure leaves the cursor where it was
      continue;
    }
    EXPECT_EQ(ParseDsmlToolBlock(c.text, cursor, c.marker), c.tag) << c.what;
    EXPECT_EQ(cursor, c.next) << c.what;
  }
}

TEST(parley_Dsml, Attributes) {
  const std::string malformed = "Malformed provider DSML attributes";
  const struct {
    const char* what;
    std::string tag;
    const char* word;
    json attributes;    // expected, or
    std::string message;
  } cases[] = {
      {"both quotes", "parameter name=\"path\" string='it\"s'", "parameter",
       {{"name", "path"}, {"string", "it\"s"}}, ""},
      {"white space around = and none between", "invoke\tname = 'a'b_2=\"\"", "invoke", {{"name", "a"}, {"b_2", ""}},
       ""},
      {"only white space after the word", "invoke \n", "invoke", json::object(), ""},
      {"bare word", "parameter", "parameter", nullptr, "Malformed provider DSML tool tag"},
      {"word not followed by white space", "parameters name=\"a\"", "parameter", nullptr,
       "Malformed provider DSML tool tag"},
      {"another word", "invoke name=\"a\"", "parameter", nullptr, "Malformed provider DSML tool tag"},
      {"duplicate", "parameter name=\"a\" name='b'", "parameter", nullptr, malformed},
      {"unquoted value", "parameter name=a", "parameter", nullptr, malformed},
      {"unclosed quote", "parameter name=\"a", "parameter", nullptr, malformed},
      {"hyphen stops the name", "parameter data-x=\"a\"", "parameter", nullptr, malformed},
      {"no name before =", "parameter =\"a\"", "parameter", nullptr, malformed},
      {"name without =", "parameter name", "parameter", nullptr, malformed},
      {"= at the end", "parameter name=", "parameter", nullptr, malformed},
  };
  for (const auto& c : cases) {
    if (!c.message.empty()) {
      EXPECT_EQ(ErrorText([&] { ParseDsmlAttributes(c.tag, c.word); }), c.message) << c.what;
      continue;
    }
    EXPECT_EQ(ParseDsmlAttributes(c.tag, c.word), c.attributes) << c.what;
  }
}

TEST(parley_Dsml, Trim) {
  EXPECT_EQ(TrimDsmlText(" \t\r\nword  x\r\n"), "word  x");
  EXPECT_EQ(TrimDsmlText(" \t\r\n"), "");
  EXPECT_EQ(TrimDsmlText("\vword\f"), "\vword\f");  // only the four bytes are trimmed
}

}  // namespace
}  // namespace parley
