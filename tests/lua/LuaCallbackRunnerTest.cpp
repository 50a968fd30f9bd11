/*
 * Runs Lua functions through the callback runner and checks what reaches the C++ side: a success
 * flag, an error text and the log record. RunLuaCallback and the labelled InvokeLuaCallback forms
 * log a failure under the caller's label, while the form taking a traceback function hands back a
 * CallbackResult. Evaluate supplies the callbacks as references. Several tests end by checking
 * that the interpreter's stack is empty again.
 */
#include "script/LuaCallbackRunner.h"

#include <gtest/gtest.h>

#include "lua/LuaTestHost.h"

namespace drelk {
namespace {

using test::LogCapture;

// Prefixing "return " turns the expression into a chunk whose first result is kept. A chunk that
// fails or returns nothing gives an empty reference.
LuaRef Evaluate(LuaState& lua, const std::string& expression) {
  std::vector<LuaRef> results;
  std::string error;
  EXPECT_TRUE(lua.RunChunk("return " + expression, "callback", &results, &error)) << error;
  return results.empty() ? LuaRef() : results[0];
}

TEST(LuaCallbackRunnerTest, ReturningCallbackSucceedsAndIgnoresValues) {
  LuaState lua("/p");
  LogCapture log;
  LuaRef fn = Evaluate(lua, "function() ran = true return 1, 2 end");
  EXPECT_TRUE(RunLuaCallback(lua, fn, "menus[1]: callback"));
  EXPECT_TRUE(log.WithPrefix("lua callback failed").empty());
  lua_getglobal(lua.raw(), "ran");
  EXPECT_TRUE(lua_toboolean(lua.raw(), -1));
  lua_pop(lua.raw(), 1);
  EXPECT_EQ(lua_gettop(lua.raw()), 0);
}

TEST(LuaCallbackRunnerTest, RaisingCallbackLogsOneLabelledRecord) {
  LuaState lua("/p");
  LogCapture log;
  LuaRef fn = Evaluate(lua, "function() error('went wrong') end");
  EXPECT_FALSE(RunLuaCallback(lua, fn, "command:demo.run"));
  EXPECT_EQ(lua_gettop(lua.raw()), 0);
  auto records = log.WithPrefix("lua callback failed [");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, kLogError);
  const std::string& text = records[0].text;
  const std::string head = "lua callback failed [command:demo.run]: [string \"callback\"]:1: went wrong\nstack traceback:\n";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  // The message is repeated by the traceback that the host appends.
  EXPECT_NE(text.find("\n[string \"callback\"]:1: went wrong\nstack traceback:", head.size()), std::string::npos) << text;
}

TEST(LuaCallbackRunnerTest, ProtectedInvocationResult) {
  LuaState lua("/p");
  LuaRef ok = Evaluate(lua, "function() end");
  CallbackResult good = InvokeLuaCallback(ok, lua.traceback());
  EXPECT_TRUE(good.ok);
  EXPECT_TRUE(good.error.empty());

  // error() without an argument raises nil, which has no text, so both the message and its
  // repetition in the traceback read "Unknown exception".
  CallbackResult silent = InvokeLuaCallback(Evaluate(lua, "function() error() end"), lua.traceback());
  EXPECT_FALSE(silent.ok);
  EXPECT_EQ(silent.error.rfind("Unknown exception\nUnknown exception\nstack traceback:", 0), 0u) << silent.error;

  // No traceback function: the message alone.
  CallbackResult plain = InvokeLuaCallback(Evaluate(lua, "function() error('plain', 0) end"), LuaRef());
  // Level 0 keeps the position out of the message. With an empty reference the message stands once
  // before the stack traceback, not twice as in the case above.
  EXPECT_EQ(plain.error.rfind("plain\nstack traceback:", 0), 0u) << plain.error;
  EXPECT_EQ(AppendTraceback("text", LuaRef()), "text");
  EXPECT_EQ(lua_gettop(lua.raw()), 0);
}

TEST(LuaCallbackRunnerTest, CallableTablesRun) {
  LuaState lua("/p");
  LuaRef callable = Evaluate(lua, "setmetatable({}, {__call = function() called = true end})");
  EXPECT_TRUE(RunLuaCallback(lua, callable, "views:dispose"));
  lua_getglobal(lua.raw(), "called");
  EXPECT_TRUE(lua_toboolean(lua.raw(), -1));
  lua_pop(lua.raw(), 1);
}

TEST(LuaCallbackRunnerTest, OneArgumentForm) {
  LuaState lua("/p");
  LogCapture log;
  LuaRef fn = Evaluate(lua, "function(v) got = v if v == 'bad' then error('rejected ' .. v) end end");
  LuaRef argument = Evaluate(lua, "'fine'");
  EXPECT_TRUE(InvokeLuaCallback(lua, fn, "event:x", argument));
  EXPECT_FALSE(InvokeLuaCallback(lua, fn, "event:x", Evaluate(lua, "'bad'")));
  auto records = log.WithPrefix("lua callback failed [event:x]: [string \"callback\"]:1: rejected bad\nstack traceback:");
  EXPECT_EQ(records.size(), 1u);
  // A pusher that raises is reported like the callback's own error.
  EXPECT_FALSE(InvokeLuaCallback(lua, fn, "event:y", [](lua_State* L) {
    // The pusher runs inside the protected call, so its lua_error ends as a false result and a log
    // record. The string is raised as it stands, without a position in front.
    lua_pushstring(L, "conversion failed");
    lua_error(L);
  }));
  EXPECT_EQ(log.WithPrefix("lua callback failed [event:y]: conversion failed").size(), 1u);
  EXPECT_EQ(lua_gettop(lua.raw()), 0);
}

TEST(LuaCallbackRunnerTest, ReferenceTakenInACoroutineOutlivesIt) {
  LuaState lua("/p");
  std::vector<LuaRef> kept;
  lua_State* L = lua.raw();
  lua_State* thread = lua_newthread(L);
  lua_pushstring(thread, "kept value");
  kept.push_back(LuaRef::Pop(thread));
  // The stack slot was what kept the coroutine alive. With it gone the full collection may free
  // the thread, so the reference must belong to the main state, or Push would work on a dead one.
  lua_pop(L, 1);  // the thread itself
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(kept[0].state(), L);
  kept[0].Push(L);
  EXPECT_STREQ(lua_tostring(L, -1), "kept value");
  lua_pop(L, 1);
}

}  // namespace
}  // namespace drelk
