/*
 * Checks the conversion between Lua values and JSON in both directions, and the json.parse and
 * json.stringify functions built for scripts. ToJson evaluates a Lua expression and converts the
 * result, while CheckInLua pushes a JSON value as the global v and lets a Lua chunk assert on it.
 * Both work on the stack of the LuaHost's interpreter and must leave it as they found it. The edge
 * cases are number ranges, cycles, nesting depth, invalid UTF-8 and a stack that cannot grow.
 */
#include "script/LuaJson.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"

namespace drelk {
namespace {

using test::LuaHost;

// Evaluates `expression` in Lua and converts its value to JSON.
nlohmann::json ToJson(LuaHost& host, const std::string& expression) {
  std::vector<LuaRef> results;
  std::string error;
  EXPECT_TRUE(host.lua.RunChunk("return " + expression, "value", &results, &error)) << error;
  // A marker text, because a chunk without results must not look like one that returned nil, which
  // converts to null.
  if (results.empty()) return "<no value>";
  lua_State* L = host.lua.raw();
  const int top = lua_gettop(L);
  results[0].Push(L);
  nlohmann::json value = LuaToJson(L, -1);
  lua_pop(L, 1);
  EXPECT_EQ(lua_gettop(L), top);
  return value;
}

// Converts `text` to Lua and hands the value to `check(v)`, a Lua function body.
void CheckInLua(LuaHost& host, const nlohmann::json& value, const std::string& check) {
  lua_State* L = host.lua.raw();
  PushJsonAsLua(L, value, 0);
  lua_setglobal(L, "v");
  host.Run(check);
}

TEST(LuaJsonTest, LuaValuesToJson) {
  LuaHost host;
  // A table becomes an array when its keys are exactly 1 to its length; otherwise it is an object
  // that keeps only its string keys, so {1, 2, x = 3} loses 1 and 2. The empty table counts as an
  // object. __len sets the length, filling absent elements with null, and one that raises is
  // ignored. Whole numbers in integer range are written without a fraction.
  struct Case {
    const char* lua;
    const char* json;
  } cases[] = {
      {"nil", "null"},
      {"true", "true"},
      {"'text'", "\"text\""},
      {"3.0", "3"},
      {"3.5", "3.5"},
      {"-0.0", "0"},
      {"2^53", "9007199254740992"},
      {"-2^63", "-9223372036854775808"},
      {"{}", "{}"},
      {"{1, 2}", "[1,2]"},
      {"{1, 2, x = 3}", "{\"x\":3}"},
      {"{[2] = 'b'}", "{}"},
      {"{[1.5] = 'a'}", "{}"},
      {"{b = 1, a = 2}", "{\"a\":2,\"b\":1}"},
      {"{print, coroutine.create(print), io.stdout}", "[null,null,null]"},
      {"{f = print}", "{\"f\":null}"},
      {"{[true] = 1, k = 'v'}", "{\"k\":\"v\"}"},
      {"{{}, {1}}", "[{},[1]]"},
      {"setmetatable({}, {__len = function() return 2 end})", "[null,null]"},
      {"setmetatable({1}, {__len = function() error('x') end})", "[1]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToJson(host, c.lua).dump(), c.json) << c.lua;
  }
}

TEST(LuaJsonTest, NumbersOutsideIntegerRangeStayFloating) {
  LuaHost host;
  // The largest signed 64-bit integer is 2^63 - 1, so 2^63 is the first value that no longer fits,
  // while -2^63 is the smallest that does. Both are powers of two and therefore exact as doubles.
  nlohmann::json big = ToJson(host, "2^63");
  EXPECT_TRUE(big.is_number_float());
  EXPECT_EQ(big.get<double>(), 9223372036854775808.0);
  EXPECT_TRUE(ToJson(host, "-2^63").is_number_integer());
  EXPECT_TRUE(std::isnan(ToJson(host, "0/0").get<double>()));
  EXPECT_TRUE(std::isinf(ToJson(host, "math.huge").get<double>()));
}

TEST(LuaJsonTest, CyclesBecomeNullButSharedTablesRepeat) {
  LuaHost host;
  EXPECT_EQ(ToJson(host, "(function() local t = {name = 'a'} t.self = t return t end)()").dump(),
            "{\"name\":\"a\",\"self\":null}");
  // The table s is met twice but is not inside itself. Only a table that contains itself along the
  // current path is a cycle, so both places get a full copy.
  EXPECT_EQ(ToJson(host, "(function() local s = {1} return {a = s, b = s} end)()").dump(),
            "{\"a\":[1],\"b\":[1]}");
}

TEST(LuaJsonTest, TablesDeeperThan128LevelsAreDropped) {
  LuaHost host;
  nlohmann::json value =
      ToJson(host, "(function() local top = {} local t = top for i = 2, 130 do t.c = {} t = t.c end return top end)()");
  // The outermost table counts as level 1 and the loop in the chunk adds levels 2 to 130. The walk
  // stops at level 128, whose c is null, so level 130 is not reached at all.
  int depth = 1;
  const nlohmann::json* at = &value;
  while (at->is_object() && at->contains("c") && (*at)["c"].is_object()) {
    at = &(*at)["c"];
    ++depth;
  }
  EXPECT_EQ(depth, 128);
  EXPECT_TRUE((*at)["c"].is_null());  // the 129th table
}

TEST(LuaJsonTest, JsonValuesToLua) {
  LuaHost host;
  CheckInLua(host, nlohmann::json::parse(R"({"n": null, "b": false, "i": -5, "u": 18446744073709551615,
                                             "f": 1.25, "s": "x\u0000y", "a": [1, null, 3], "o": {}})"),
             R"lua(
    assert(v.n == nil and v.b == false and v.i == -5 and v.f == 1.25)
    assert(v.u == 18446744073709551615)
    assert(v.s == 'x\0y')
    assert(v.a[1] == 1 and v.a[2] == nil and v.a[3] == 3)
    assert(type(v.o) == 'table' and next(v.o) == nil)
  )lua");
  // 2^53 + 1 has no double of its own and rounds to the even neighbour 2^53, so large integers
  // lose precision on their way into Lua.
  CheckInLua(host, nlohmann::json::parse("9007199254740993"), "assert(v == 9007199254740992)");
}

TEST(LuaJsonTest, JsonDeeperThan128LevelsIsDropped) {
  LuaHost host;
  nlohmann::json value = nlohmann::json::array();
  // Each pass wraps the value in one more array. This direction goes one level deeper than the
  // other: 129 tables arrive here, 128 in the test from Lua to JSON.
  for (int i = 0; i < 130; ++i) value = nlohmann::json::array({value});
  // 131 nested arrays: the 130th becomes nil, so the 129th is empty.
  CheckInLua(host, value, R"lua(
    local t, depth = v, 1
    while t[1] ~= nil do t = t[1] depth = depth + 1 end
    assert(depth == 129, depth)
  )lua");
}

TEST(LuaJsonTest, ParseReturnsValueOrMessage) {
  LuaHost host;
  // A parsed null and a failure both give nil as the first result, so a caller has to look at the
  // second one to tell them apart. A null element leaves a hole and does not shift the later ones:
  // 3 stays at index 3.
  host.Run(R"lua(
    local v, e = json.parse('null')
    assert(v == nil and e == nil)
    local t = assert(json.parse('[1, null, 3]'))
    local keys = {}
    for k in pairs(t) do keys[#keys + 1] = k end
    table.sort(keys)
    assert(#keys == 2 and keys[1] == 1 and keys[2] == 3)
    local bad, message = json.parse('{"a": 1,}')
    assert(bad == nil and message:find('^%[json.exception.parse_error'), message)
    assert(json.parse('// comment\n1') == nil)
    assert(json.parse('1 2') == nil)
    assert(not pcall(json.parse, {}))
  )lua");
}

TEST(LuaJsonTest, StringifyWritesIndentedSortedText) {
  LuaHost host;
  host.Run(R"lua(
    assert(json.stringify({}) == '{}')
    assert(json.stringify({1, 2}) == '[\n  1,\n  2\n]')
    assert(json.stringify({b = 1, a = 'é'}) == '{\n  "a": "é",\n  "b": 1\n}')
    assert(json.stringify(0/0) == 'null')
    assert(json.stringify(3.0) == '3')
    assert(json.stringify(nil) == 'null')
  )lua");
}

TEST(LuaJsonTest, InvalidUtf8FailsToSerialise) {
  LuaHost host;
  host.Run(R"lua(
    local text, message = json._stringify({ s = 'bad \255 byte' })
    assert(text == nil)
    assert(message:find('^JSON serialization failed: '), message)
    local ok, raised = pcall(json.stringify, '\255')
    assert(not ok and raised:find('^JSON serialization failed: '), raised)
    -- raised at the caller's level: the position is the caller's line
    local ok2, at = pcall(function() local s = json.stringify('\255') return s end)
    assert(not ok2 and at:find('^%[string "test"%]:8: JSON serialization failed'), at)
  )lua");
}

// Takes every stack slot that Lua will grant, so the conversion starts with no room left. It must
// run in a protected call, because the conversion is expected to raise.
int FillStackThenConvert(lua_State* L) {
  auto* value = static_cast<const nlohmann::json*>(lua_touserdata(L, 1));
  while (lua_checkstack(L, 1)) lua_pushnil(L);
  PushJsonAsLua(L, *value, 0);
  return 0;
}

TEST(LuaJsonTest, ConversionRaisesWhenTheStackCannotGrow) {
  LuaHost host;
  lua_State* L = host.lua.raw();
  const nlohmann::json value = nlohmann::json::parse(R"({"a": [1, 2, {"b": 3}]})");
  // lua_cpcall passes the pointer on as a light userdata at index 1. The cast only satisfies its
  // signature: the function reads the value through a const pointer.
  ASSERT_NE(lua_cpcall(L, &FillStackThenConvert, const_cast<nlohmann::json*>(&value)), 0);
  EXPECT_EQ(std::string(lua_tostring(L, -1)), "stack overflow (not enough Lua stack space to push this reference value)");
  lua_pop(L, 1);
  EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
}  // namespace drelk
