#pragma once
// The two converters between JSON values and Lua values that every Lua family uses.
//
// JSON to Lua: null is nil, numbers are Lua numbers, arrays are sequences (a null element
// leaves a hole), objects are tables without their null members; values more than 128
// levels below the top are dropped.
// Lua to JSON: a table whose keys are exactly whole numbers 1..#t (#t > 0) is an array,
// any other table an object of its string keys (so {} is an empty object); whole numbers
// that fit a 64-bit signed integer become integers; cycles and tables 128 or more levels
// below the top become null; functions, userdata and threads become null.
//
// Neither raises for any value; both raise the Lua error "stack overflow (not enough Lua
// stack space to push this reference value)" when the Lua stack cannot grow, so they must run
// inside a protected call.
#include <nlohmann/json.hpp>

struct lua_State;

namespace drelk {

constexpr int kJsonToLuaMaxLevel = 128;
constexpr std::size_t kLuaToJsonMaxDepth = 128;

// Pushes the converted value (exactly one stack slot). `level` is how deep `value` lies.
void PushJsonAsLua(lua_State* L, const nlohmann::json& value, int level = 0);
// Converts the value at `index`; the stack is left as it was.
nlohmann::json LuaToJson(lua_State* L, int index);

// json._stringify's writer: two-space indentation, UTF-8 kept as is, keys in order,
// non-finite numbers as null. False with the library's message on invalid UTF-8.
bool WriteJsonText(const nlohmann::json& value, std::string& text, std::string& error);

}  // namespace drelk
