#include "ToolArguments.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ErrorText.h"

namespace parley {
namespace {

using nlohmann::json;
using test::ErrorText;

json Call(const std::string& arguments) { return {{"function", {{"name", "t"}, {"arguments", arguments}}}}; }

// An object schema with one property `v` of the given schema.
json One(const json& property) {
  return {{"type", "object"}, {"properties", {{"v", property}}}};
}

// Arguments whose member `v` holds a value `steps` - 1 arrays deep, so the innermost value sits
// `steps` steps below the arguments object; the schema describes every level but the last,
// whose own schema is given.
std::pair<json, json> Nested(int steps, const json& innermost_schema) {
  json value = "leaf";
  json schema = innermost_schema;
  for (int i = 1; i < steps; ++i) {
    value = json::array({value});
    schema = {{"type", "array"}, {"items", schema}};
  }
  return {One(schema), json{{"v", value}}};
}

struct Case {
  const char* what;
  json schema;
  std::string arguments;
  std::string reason;  // empty: admitted
};

TEST(parley_arguments, SchemaSubsetTable) {
  const json integer = One({{"type", "integer"}});
  const json number = One({{"type", "number"}});
  const json bounded = One({{"type", "number"}, {"minimum", 0}, {"maximum", 10}});
  const std::string accent = "\"\xC3\xA9\"";  // one character, two bytes
  const json strict = {{"type", "object"},
                       {"properties", {{"a", {{"type", "string"}}}}},
                       {"required", json::array({"a", "b"})}};
  const std::string invalid = kInvalidToolJson;
  const Case cases[] = {
      {"integer 7", integer, R"({"v":7})", ""},
      {"integer 7.0 is a float", integer, R"({"v":7.0})", "Expected integer argument"},
      {"integer 7.5", integer, R"({"v":7.5})", "Expected integer argument"},
      {"integer largest unsigned", integer, R"({"v":18446744073709551615})", ""},
      {"integer -3", integer, R"({"v":-3})", ""},
      {"true is no integer", integer, R"({"v":true})", "Expected integer argument"},
      {"true is no number", number, R"({"v":true})", "Expected number argument"},
      {"number 7.5", number, R"({"v":7.5})", ""},
      {"enum [1,2] takes 1.0", One({{"type", "number"}, {"enum", json::array({1, 2})}}), R"({"v":1.0})", ""},
      {"enum [1,2] refuses 3", One({{"type", "number"}, {"enum", json::array({1, 2})}}), R"({"v":3})",
       "Unsupported argument value"},
      {"enum is case-sensitive", One({{"type", "string"}, {"enum", json::array({"a"})}}), R"({"v":"A"})",
       "Unsupported argument value"},
      {"enum null accepts nothing", One({{"type", "string"}, {"enum", nullptr}}), R"({"v":"a"})",
       "Unsupported argument value"},
      {"enum scalar is one entry", One({{"type", "string"}, {"enum", "a"}}), R"({"v":"a"})", ""},
      {"enum object lists its values", One({{"type", "string"}, {"enum", {{"k", "a"}}}}), R"({"v":"a"})", ""},
      {"enum object refuses its keys", One({{"type", "string"}, {"enum", {{"k", "a"}}}}), R"({"v":"k"})",
       "Unsupported argument value"},
      {"enum compares objects deeply", One({{"type", "object"}, {"properties", json::object()},
                                            {"enum", json::array({json::object()})}}),
       R"({"v":{}})", ""},
      {"minimum inclusive", bounded, R"({"v":0})", ""},
      {"below minimum", bounded, R"({"v":-0.5})", "Numeric argument below minimum"},
      {"maximum inclusive", bounded, R"({"v":10})", ""},
      {"above maximum", bounded, R"({"v":10.5})", "Numeric argument above maximum"},
      {"minimum as text", One({{"type", "number"}, {"minimum", "0"}}), R"({"v":1})", invalid},
      {"minimum as boolean", One({{"type", "number"}, {"minimum", false}}), R"({"v":1})", invalid},
      {"minLength counts bytes", One({{"type", "string"}, {"minLength", 2}}), R"({"v":)" + accent + "}", ""},
      {"maxLength counts bytes", One({{"type", "string"}, {"maxLength", 1}}), R"({"v":)" + accent + "}",
       "String argument is too long"},
      {"too short", One({{"type", "string"}, {"minLength", 2}}), R"({"v":"a"})", "String argument is too short"},
      {"fractional maxLength truncates", One({{"type", "string"}, {"maxLength", 1.9}}), R"({"v":"ab"})",
       "String argument is too long"},
      {"number for string", One({{"type", "string"}}), R"({"v":5})", "Expected string argument"},
      {"no properties, no members", {{"type", "object"}}, "{}", ""},
      {"no properties, one member", {{"type", "object"}}, R"({"a":1})", invalid},
      {"empty properties", {{"type", "object"}, {"properties", json::object()}}, "{}", ""},
      {"additionalProperties true allows nothing",
       {{"type", "object"}, {"properties", json::object()}, {"additionalProperties", true}}, R"({"x":1})",
       "Unexpected tool argument; use only the supplied schema fields"},
      {"additionalProperties number schema",
       {{"type", "object"}, {"properties", json::object()}, {"additionalProperties", {{"type", "number"}}}},
       R"({"x":1})", ""},
      {"additionalProperties number schema, text member",
       {{"type", "object"}, {"properties", json::object()}, {"additionalProperties", {{"type", "number"}}}},
       R"({"x":"1"})", "Expected number argument"},
      {"additionalProperties {}",
       {{"type", "object"}, {"properties", json::object()}, {"additionalProperties", json::object()}},
       R"({"x":1})", "Unsupported parameter type"},
      {"extra member before missing one", strict, R"({"a":"x","zz":1})",
       "Unexpected tool argument; use only the supplied schema fields"},
      {"missing required", strict, R"({"a":"x"})", "Missing required tool argument: b"},
      {"required entry not a text", {{"type", "object"}, {"properties", json::object()}, {"required", json::array({1})}}, "{}",
       invalid},
      {"empty array without items", One({{"type", "array"}}), R"({"v":[]})", ""},
      {"one element without items", One({{"type", "array"}}), R"({"v":[1]})", invalid},
      {"array elements checked", One({{"type", "array"}, {"items", {{"type", "string"}}}}), R"({"v":["a",2]})",
       "Expected string argument"},
      {"array expected", One({{"type", "array"}, {"items", {{"type", "string"}}}}), R"({"v":"a"})",
       "Expected array argument"},
      {"boolean expected", One({{"type", "boolean"}}), R"({"v":"true"})", "Expected boolean argument"},
      {"nested object expected", One({{"type", "object"}, {"properties", json::object()}}), R"({"v":1})",
       "Expected object arguments"},
      {"type names are case-sensitive", One({{"type", "String"}}), R"({"v":"a"})", "Unsupported parameter type"},
      {"no null type", One({{"type", "null"}}), R"({"v":null})", "Unsupported parameter type"},
      {"type not a text", One({{"type", 5}}), R"({"v":1})", invalid},
      {"property schema not an object", One("string"), R"({"v":"a"})", invalid},
      {"top-level schema an array", json::array(), "{}", invalid},
  };
  for (const auto& c : cases) {
    const ToolAdmission admission = AdmitToolCall(Call(c.arguments), c.schema);
    EXPECT_EQ(admission.reason, c.reason) << c.what;
  }
}

TEST(parley_arguments, DepthEightIsCheckedAndNineFailsWhateverTheSchema) {
  auto [schema8, value8] = Nested(8, {{"type", "string"}});
  EXPECT_NO_THROW(ValidateToolArguments(schema8, value8, 0));
  auto [schema8bad, value8bad] = Nested(8, {{"type", "number"}});
  EXPECT_THROW(ValidateToolArguments(schema8bad, value8bad, 0), Error);  // really validated

  // At nine steps the innermost schema has no type at all, which would be its own failure.
  for (const json& innermost : {json::object(), json{{"type", "string"}}}) {
    const auto nine = Nested(9, innermost);
    EXPECT_EQ(ErrorText([&] { ValidateToolArguments(nine.first, nine.second, 0); }),
              "Tool arguments are too deeply nested");
  }
}

TEST(parley_arguments, AdmissionReasonsAndWhatItKeeps) {
  const json schema = {{"type", "object"}, {"properties", {{"p", {{"type", "string"}}}}}};
  const struct {
    const char* what;
    json call;
    json schema;
    std::string reason;
    json raw;     // expected raw_arguments
    json parsed;  // expected arguments
  } cases[] = {
      {"not JSON", Call("{\"p\":"), schema, kInvalidToolJson, "{\"p\":", nullptr},
      {"not an object", Call("[1]"), schema, kArgumentsNotObject, "[1]", json::array({1})},
      {"unknown tool, object", Call("{}"), nullptr, kUnsupportedTool, "{}", json::object()},
      {"unknown tool, non-object", Call("\"x\""), nullptr, kArgumentsNotObject, "\"x\"", "x"},
      {"schema-access failure", Call(R"({"p":"a"})"), {{"type", "object"}}, kInvalidToolJson, R"({"p":"a"})",
       {{"p", "a"}}},
      {"arguments not a text", {{"function", {{"name", "t"}, {"arguments", {{"p", "a"}}}}}}, schema,
       kInvalidToolJson, {{"p", "a"}}, nullptr},
      {"no arguments", {{"function", {{"name", "t"}}}}, schema, kInvalidToolJson, nullptr, nullptr},
      {"invalid UTF-8 in the text", Call("{\"p\":\"\xFF\"}"), schema, kInvalidToolJson, "{\"p\":\"\xFF\"}", nullptr},
      {"admitted", Call(R"({"p":"a"})"), schema, "", R"({"p":"a"})", {{"p", "a"}}},
  };
  for (const auto& c : cases) {
    const ToolAdmission admission = AdmitToolCall(c.call, c.schema);
    EXPECT_EQ(admission.reason, c.reason) << c.what;
    EXPECT_EQ(admission.raw_arguments, c.raw) << c.what;
    EXPECT_EQ(admission.arguments, c.parsed) << c.what;
  }
}

TEST(parley_arguments, SchemaComesFromTheCatalogueToolOfThatName) {
  const json catalogue = json::parse(R"([
    {"type":"function","function":{"name":"file_read","parameters":{"type":"object","properties":{"path":{"type":"string"}}}}},
    {"type":"function","function":{"name":"file_write","parameters":{"type":"object"}}}])");
  EXPECT_EQ(FindToolSchema(catalogue, "file_write"), json({{"type", "object"}}));
  EXPECT_EQ(FindToolSchema(catalogue, "file_read")["properties"]["path"]["type"], "string");
  EXPECT_TRUE(FindToolSchema(catalogue, "File_read").is_null());
  EXPECT_TRUE(FindToolSchema(json::array(), "file_read").is_null());
}

}  // namespace
}  // namespace parley
