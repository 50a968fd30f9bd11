/*
 * Checks the JSON record built for a tool call, both its exact text and what it has to leave out.
 * Most cases go through two steps: AdmitToolCall judges the call against a schema, and
 * BuildToolCallDiagnostic turns that result into text. Expected records use short placeholders for
 * the schemas and for two long names, filled in just before the comparison. A sentinel inside the
 * argument values makes a leaked value easy to find. The last test skips admission and hands the
 * builder its inputs directly, to reach schemas with malformed parts.
 */
#include "ToolDiagnostics.h"

#include <gtest/gtest.h>

#include <utility>
#include <nlohmann/json.hpp>
#include <string>

#include "ToolArguments.h"

namespace parley {
namespace {

using nlohmann::json;

// Every argument value below holds this text somewhere; no record may.
constexpr const char* kSentinel = "ZQX-SENTINEL";

// The members stand in sorted order, which is also how the JSON library dumps them. "untyped" is
// listed without a type: a call that uses it is refused, and its record shows "allowed" true
// beside an expected type of null.
const json kSchema = json::parse(
    R"({"properties":{"file_2":{"type":"integer"},"path":{"type":"string"},"untyped":{}},"required":["path"],"type":"object"})");
// Here additionalProperties admits a text field that is not listed. In the record, "allowed" still
// speaks only of the listed properties, so the field "extra" gets false although the call is
// accepted.
const json kOpenSchema = json::parse(
    R"({"additionalProperties":{"type":"string"},"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"})");

// The record the loop would build: admission first, then the diagnostic of what it saw.
std::string Diagnose(const json& call, const json& schema, std::int32_t model_turn, bool native) {
  // Raw and parsed arguments both come from the admission, so the record can describe a call that
  // failed. An empty reason means the call was admitted.
  const ToolAdmission admission = AdmitToolCall(call, schema);
  return BuildToolCallDiagnostic(admission.raw_arguments, admission.arguments, schema, model_turn, native,
                                 admission.reason.empty());
}

// The arguments go in exactly as given: a string is the usual encoded form, while an object makes
// the case where the raw arguments are not text.
json Call(const json& arguments) { return {{"function", {{"name", "t"}, {"arguments", arguments}}}}; }

std::string Expand(std::string text) {
  // "$S2" before "$S", which is its prefix.
  const std::pair<std::string, std::string> names[] = {{"$S2", kOpenSchema.dump()}, {"$S", kSchema.dump()},
                                                    {"$A64", std::string(64, 'a')}, {"$B65", std::string(65, 'b')}};
  // The search goes on behind the text just inserted, so a value is not scanned again for its own
  // name and the loop ends whatever the value holds.
  for (const auto& [name, value] : names)
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  // Taking "$S" first would turn "$S2" into the wrong schema followed by a stray 2.
  return text;
}

// The byte counts can be checked by hand. In the first case the encoded text has 34 bytes: 2
// braces, 6 for "path" with its quotes, 14 for the quoted sentinel, 8 for "file_2", 2 colons, 1
// comma and the digit 7. A text field's "bytes" leaves out the quotes, hence 12 for the sentinel.
TEST(parley_diagnostics, GoldenRecords) {
  // The two names sit on either side of the longest name that is shown, 64 bytes. The one with 65
  // is replaced, but its length is still reported.
  const std::string long_names =
      "{\"" + std::string(64, 'a') + "\":\"ZQX-SENTINEL\",\"" + std::string(65, 'b') + "\":\"ZQX-SENTINEL\"}";
  const struct {
    const char* what;
    // Text that does not parse still has its size reported, 23 bytes in the cut-off case, but its
    // argument type is null. Whenever the parsed arguments are no object, the field list is empty,
    // and field_count and fields_truncated are left out.
    json call;
    // A null schema means the tool is not in the catalogue: the call is refused, no field counts
    // as allowed and nothing is reported missing.
    json schema;
    std::int32_t model_turn;
    // True is written as the transport "native", false as "dsml".
    bool native;
    // Fields come sorted by the bytes of their real names, also where those names are hidden. In
    // the second case the lengths 0, 12, 3, 8, 5 belong to the empty name, the sentinel, "a b",
    // "my-field" and "ñame", whose first letter takes two bytes.
    std::string record;
  } cases[] = {
      {"plain names are shown", Call(R"({"path":"ZQX-SENTINEL","file_2":7})"), kSchema, 1, true,
       R"({"accepted":true,"argument_bytes":34,"argument_type":"object","encoding_type":"string","field_count":2,"fields":[{"allowed":true,"expected_type":"integer","name":"file_2","name_bytes":6,"type":"unsigned_integer"},{"allowed":true,"bytes":12,"expected_type":"string","name":"path","name_bytes":4,"type":"string"}],"fields_truncated":false,"missing":[],"model_turn":1,"sent_schema":$S,"stage":"core_schema","transport":"native"})"},
      {"other names are hidden",
       Call(R"({"my-field":"ZQX-SENTINEL","a b":["ZQX-SENTINEL"],"ñame":{"k":"ZQX-SENTINEL"},"":"ZQX-SENTINEL","ZQX-SENTINEL":true})"),
       kSchema, 2, false,
       R"({"accepted":false,"argument_bytes":117,"argument_type":"object","encoding_type":"string","field_count":5,"fields":[{"allowed":false,"bytes":12,"name":"<redacted-field-name>","name_bytes":0,"type":"string"},{"allowed":false,"name":"<redacted-field-name>","name_bytes":12,"type":"boolean"},{"allowed":false,"name":"<redacted-field-name>","name_bytes":3,"type":"array"},{"allowed":false,"bytes":12,"name":"<redacted-field-name>","name_bytes":8,"type":"string"},{"allowed":false,"name":"<redacted-field-name>","name_bytes":5,"type":"object"}],"fields_truncated":false,"missing":["path"],"model_turn":2,"sent_schema":$S,"stage":"core_schema","transport":"dsml"})"},
      {"64 bytes shown, 65 hidden", Call(long_names), kSchema, 1, true,
       R"({"accepted":false,"argument_bytes":166,"argument_type":"object","encoding_type":"string","field_count":2,"fields":[{"allowed":false,"bytes":12,"name":"$A64","name_bytes":64,"type":"string"},{"allowed":false,"bytes":12,"name":"<redacted-field-name>","name_bytes":65,"type":"string"}],"fields_truncated":false,"missing":["path"],"model_turn":1,"sent_schema":$S,"stage":"core_schema","transport":"native"})"},
      {"integers by sign, text by bytes",
       Call(R"({"path":"€","n":-1,"u":1,"f":1.5,"deep":[["ZQX-SENTINEL"],{"k":{"k":"ZQX-SENTINEL"}}]})"), kSchema,
       3, true,
       R"({"accepted":false,"argument_bytes":88,"argument_type":"object","encoding_type":"string","field_count":5,"fields":[{"allowed":false,"name":"deep","name_bytes":4,"type":"array"},{"allowed":false,"name":"f","name_bytes":1,"type":"number"},{"allowed":false,"name":"n","name_bytes":1,"type":"signed_integer"},{"allowed":true,"bytes":3,"expected_type":"string","name":"path","name_bytes":4,"type":"string"},{"allowed":false,"name":"u","name_bytes":1,"type":"unsigned_integer"}],"fields_truncated":false,"missing":[],"model_turn":3,"sent_schema":$S,"stage":"core_schema","transport":"native"})"},
      {"arguments text is not JSON", Call(R"({"path":"ZQX-SENTINEL",)"), kSchema, 1, true,
       R"({"accepted":false,"argument_bytes":23,"argument_type":"null","encoding_type":"string","fields":[],"missing":["path"],"model_turn":1,"sent_schema":$S,"stage":"core_schema","transport":"native"})"},
      {"arguments are no object", Call(R"(["ZQX-SENTINEL"])"), kSchema, 1, true,
       R"({"accepted":false,"argument_bytes":16,"argument_type":"array","encoding_type":"string","fields":[],"missing":["path"],"model_turn":1,"sent_schema":$S,"stage":"core_schema","transport":"native"})"},
      {"raw arguments are no text", Call({{"path", kSentinel}}), kSchema, 1, true,
       R"({"accepted":false,"argument_type":"null","encoding_type":"object","fields":[],"missing":["path"],"model_turn":1,"sent_schema":$S,"stage":"core_schema","transport":"native"})"},
      {"raw arguments absent", {{"function", {{"name", "t"}}}}, kSchema, 1, true,
       R"({"accepted":false,"argument_type":"null","encoding_type":"null","fields":[],"missing":["path"],"model_turn":1,"sent_schema":$S,"stage":"core_schema","transport":"native"})"},
      {"tool not in the catalogue", Call(R"({"path":"ZQX-SENTINEL","file_2":1})"), nullptr, 1, true,
       R"({"accepted":false,"argument_bytes":34,"argument_type":"object","encoding_type":"string","field_count":2,"fields":[{"allowed":false,"name":"file_2","name_bytes":6,"type":"unsigned_integer"},{"allowed":false,"bytes":12,"name":"path","name_bytes":4,"type":"string"}],"fields_truncated":false,"missing":[],"model_turn":1,"sent_schema":null,"stage":"core_schema","transport":"native"})"},
      {"allowed only by additionalProperties", Call(R"({"path":"ZQX-SENTINEL","extra":"ZQX-SENTINEL"})"), kOpenSchema,
       1, true,
       R"({"accepted":true,"argument_bytes":46,"argument_type":"object","encoding_type":"string","field_count":2,"fields":[{"allowed":false,"bytes":12,"name":"extra","name_bytes":5,"type":"string"},{"allowed":true,"bytes":12,"expected_type":"string","name":"path","name_bytes":4,"type":"string"}],"fields_truncated":false,"missing":[],"model_turn":1,"sent_schema":$S2,"stage":"core_schema","transport":"native"})"},
      {"property without a type", Call(R"({"path":"ZQX-SENTINEL","untyped":"ZQX-SENTINEL"})"), kSchema, 1, true,
       R"({"accepted":false,"argument_bytes":48,"argument_type":"object","encoding_type":"string","field_count":2,"fields":[{"allowed":true,"bytes":12,"expected_type":"string","name":"path","name_bytes":4,"type":"string"},{"allowed":true,"bytes":12,"expected_type":null,"name":"untyped","name_bytes":7,"type":"string"}],"fields_truncated":false,"missing":[],"model_turn":1,"sent_schema":$S,"stage":"core_schema","transport":"native"})"},
  };
  for (const auto& c : cases) {
    const std::string record = Diagnose(c.call, c.schema, c.model_turn, c.native);
    // Comparing text and not parsed JSON also pins the member order and the compact spacing.
    EXPECT_EQ(record, Expand(c.record)) << c.what;
    // This guards the expected texts as well: a record pasted into the table with a value in it
    // would pass the comparison and fail here.
    EXPECT_EQ(record.find(kSentinel), std::string::npos) << c.what;
  }
}

// Tries both sides of the limit. With 40 members the count says 40, the list holds 32 and the
// truncation flag is set; with 32 the list is just as long and the flag is off.
TEST(parley_diagnostics, AtMostThirtyTwoFieldsInKeyOrder) {
  for (const int members : {40, 32}) {
    json arguments = json::object();
    // Members are added from last to first, so finding f00 in front shows that the order comes
    // from the keys.
    for (int i = members - 1; i >= 0; --i) {
      // The leading zero makes text order equal to number order; without it "f10" would sort
      // before "f2".
      const std::string name = (i < 10 ? "f0" : "f") + std::to_string(i);
      arguments[name] = json::array({kSentinel, {{"k", kSentinel}}});
    }
    const std::string text = Diagnose(Call(arguments.dump()), kSchema, 1, true);
    EXPECT_EQ(text.find(kSentinel), std::string::npos);
    const json record = json::parse(text);
    EXPECT_EQ(record["field_count"], members);
    EXPECT_EQ(record["fields_truncated"], members > 32);
    ASSERT_EQ(record["fields"].size(), 32u);
    EXPECT_EQ(record["fields"][0]["name"], "f00");
    // With 40 members, f32 to f39 are the ones cut off.
    EXPECT_EQ(record["fields"][31]["name"], "f31");
  }
}

TEST(parley_diagnostics, MalformedSchemaPartsThrowAndNonObjectArgumentsMissEveryRequiredEntry) {
  // The argument p meets a property described by a bare string instead of an object. The library's
  // error leaves the builder, and no partial record is returned.
  const json bad_property = {{"type", "object"}, {"properties", {{"p", "string"}}}};
  EXPECT_THROW(BuildToolCallDiagnostic("{}", {{"p", 1}}, bad_property, 1, true, false), json::exception);
  // The entry 1 is no member name, so looking for it in an arguments object throws.
  const json odd_required = {{"type", "object"}, {"properties", json::object()}, {"required", json::array({1, "x"})}};
  EXPECT_THROW(BuildToolCallDiagnostic("{}", json::object(), odd_required, 1, true, false), json::exception);
  // Without an object to look in, the entries are copied as they stand.
  const json record = json::parse(BuildToolCallDiagnostic("[]", json::array(), odd_required, 1, true, false));
  EXPECT_EQ(record["missing"], json::array({1, "x"}));
}

}  // namespace
}  // namespace parley
