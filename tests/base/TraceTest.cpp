/*
 * Checks the diagnostic records written for start-up points and for Lua tables by reading back the
 * newest log record. The Lua cases build a table by script, trace it and look for pieces of the
 * text. Addresses differ between runs, so the expected pieces stop at the @ sign. Three of these
 * cases also check that the Lua stack has its former height.
 */
#include "base/Trace.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "base/Logger.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

// Gives an empty string when there are no records, so a missing trace fails the text checks
// instead of reading past an empty list.
std::string LastRecord() {
  auto recent = Logger::Instance().Recent();
  return recent.empty() ? std::string() : recent.back().text;
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    // The scripts below use setmetatable and print, which come from the standard libraries.
    luaL_openlibs(L);
  }
  // Closing the state also frees its registry, so the references taken with luaL_ref need no
  // separate release.
  void TearDown() override { lua_close(L); }
  lua_State* L = nullptr;
};

TEST(TraceCheckpoint, StandardErrorUntilTheLogIsOpen) {
  test::TempDir dir;
  // Opening the log cannot be undone within a process, so it is done in a child and later cases
  // keep an unopened one.
  int rc = test::RunInChild([&] {
    const uint64_t before = Logger::Instance().WrittenCount();
    TraceCheckpoint("early");
    if (Logger::Instance().WrittenCount() != before) return 1;  // nothing queued
    Logger::Instance().Open((dir / "drelk.log").string());
    TraceCheckpoint("late");
    const std::string text = LastRecord();
    // rfind with position 0 can only match at the very start, so this is a prefix test.
    return text.rfind("[http-diag] native-http-v2 late source_sha256=", 0) == 0 &&
                   text.find(" source=") != std::string::npos && text.find(" config=") != std::string::npos
               ? 0
               : 2;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(TraceTest, NamespaceWithoutDrelk) {
  TraceLuaNamespace(L, "probe");
  const std::string text = LastRecord();
  EXPECT_EQ(text.rfind("[http-diag] probe state=", 0), 0u) << text;
  // Without the global the description ends at nil, and the fields for members such as git are
  // left out.
  EXPECT_NE(text.find(" stack=0 root=global drelk=nil"), std::string::npos) << text;
  EXPECT_EQ(text.find(" git="), std::string::npos);
}

TEST_F(TraceTest, NamespaceMembers) {
  ASSERT_EQ(luaL_dostring(L, "drelk = setmetatable({git = {}, http = {bind = print, version = 2}}, {})"), 0);
  lua_pushinteger(L, 42);  // the stack is restored, whatever is on it
  TraceLuaNamespace(L, "probe");
  EXPECT_EQ(lua_gettop(L), 1);
  const std::string text = LastRecord();
  EXPECT_NE(text.find(" stack=1 root=global drelk=table@"), std::string::npos) << text;
  EXPECT_NE(text.find(" drelk_metatable@"), std::string::npos) << text;
  EXPECT_NE(text.find(" git=table@"), std::string::npos) << text;
  // Members that are not there are written as nil: the script sets only git and http, yet ai and
  // media appear.
  EXPECT_NE(text.find(" ai=nil media=nil http=table@"), std::string::npos) << text;
  EXPECT_NE(text.find(" bind=function@"), std::string::npos) << text;
  EXPECT_NE(text.find(" version=number backend=nil"), std::string::npos) << text;
}

TEST_F(TraceTest, NamespaceFromAReferenceAndWithoutHttp) {
  ASSERT_EQ(luaL_dostring(L, "return {git = 1}"), 0);
  // luaL_ref pops the table, so the stack is empty before the trace and must be empty after it.
  int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  TraceLuaNamespace(L, "local", ref);
  const std::string text = LastRecord();
  EXPECT_NE(text.find(" root=local drelk=table@"), std::string::npos) << text;
  EXPECT_NE(text.find(" git=number ai=nil media=nil http=nil"), std::string::npos) << text;
  EXPECT_EQ(text.find(" bind="), std::string::npos) << text;
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(TraceTest, TableMembersTellNativeFunctions) {
  ASSERT_EQ(luaL_dostring(L, "return {bind = print, version = function() end, backend = 'curl'}"), 0);
  int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  TraceLuaTable(L, "http", ref);
  const std::string text = LastRecord();
  EXPECT_NE(text.find(" registry_ref=" + std::to_string(ref)), std::string::npos) << text;
  EXPECT_NE(text.find(" backend=string"), std::string::npos) << text;
  EXPECT_NE(text.find(" native=0"), std::string::npos) << text;
  EXPECT_NE(text.find(" bind=function@"), std::string::npos) << text;
  // print is a C function and gives native=1, while the Lua function in version gives native=0.
  // The bind field comes last, so its 9 characters " native=1" end the record.
  EXPECT_EQ(text.substr(text.size() - 9), " native=1") << text;
  EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
}  // namespace drelk
