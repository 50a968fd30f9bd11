/*
 * Exercises LuaState from construction to panic: the module search path, the open libraries,
 * running chunks and files, and error reporting. RunChunk and RunFile return a flag and hand
 * results and error text back through optional pointers, and a failure is also logged as "lua
 * error in" plus the chunk name or path. The tests compare the stack height around such calls to
 * show that nothing is left behind. The last test runs in a forked child, since an unprotected
 * error ends the process.
 */
#include "script/LuaState.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

using test::LogCapture;

std::string PackagePath(LuaState& lua) { return lua.view()["package"]["path"].get<std::string>(); }

int StackTop(LuaState& lua) { return lua_gettop(lua.raw()); }

TEST(LuaStateTest, ModulePathHoldsOnlyTheProgramFolders) {
  LuaState lua("/opt/drelk");
  // The search path names the program's own folders and no entry relative to the working
  // directory. The leading semicolon belongs to the first folder, as each one is written as
  // ";folder/?.lua".
  EXPECT_EQ(PackagePath(lua), ";/opt/drelk/plugins/?.lua;/opt/drelk/core/?.lua;/opt/drelk/core/lib/?.lua");
  EXPECT_EQ(lua.view()["package"]["cpath"].get<std::string>(), "/opt/drelk/?.so");
}

TEST(LuaStateTest, CurrentFolderCannotShadowAHostModule) {
  test::TempDir cwdDir;
  test::TempDir program;
  std::filesystem::create_directories(program / "core/lib");
  test::WriteFile(program / "core/lib/probe.lua", "return 'host'");
  // The same module name exists in both folders with different results, so the returned text tells
  // which of the two files require found.
  test::WriteFile(cwdDir / "probe.lua", "return 'shadow'");
  auto previous = std::filesystem::current_path();
  // The working directory belongs to the whole process, so the old one is put back after the
  // block. The inner scope ends the interpreter before that.
  std::filesystem::current_path(cwdDir.path());
  {
    LuaState lua(program.str());
    std::vector<LuaRef> results;
    EXPECT_TRUE(lua.RunChunk("return require('probe')", "probe", &results));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(ToSol(lua.view(), results[0]).as<std::string>(), "host");
  }
  std::filesystem::current_path(previous);
}

TEST(LuaStateTest, AddPackagePathAppendsEachDistinctTextOnce) {
  LuaState lua("/p");
  const std::string before = PackagePath(lua);
  lua.AddPackagePath("D:/x");
  EXPECT_EQ(PackagePath(lua), before + ";D:/x/?.lua");
  lua.AddPackagePath("D:/x");
  EXPECT_EQ(PackagePath(lua), before + ";D:/x/?.lua");
  lua.AddPackagePath("C:/a");
  // Folders are compared as plain text without normalising separators, so the two spellings of
  // C:/a count as different and both are appended.
  lua.AddPackagePath("C:\\a");
  EXPECT_EQ(PackagePath(lua), before + ";D:/x/?.lua;C:/a/?.lua;C:\\a/?.lua");
  // The host folders added at construction count as present.
  lua.AddPackagePath("/p/core");
  EXPECT_EQ(PackagePath(lua), before + ";D:/x/?.lua;C:/a/?.lua;C:\\a/?.lua");
}

TEST(LuaStateTest, StandardLibrariesAreOpen) {
  LuaState lua("/p");
  std::string error;
  EXPECT_TRUE(lua.RunChunk(R"lua(
    for _, name in ipairs({'package', 'string', 'table', 'math', 'io', 'os', 'debug', 'bit32', 'ffi', 'jit'}) do
      assert(type(_G[name]) == 'table', name)
    end
    assert(type(coroutine.create) == 'function')
    assert(bit32.band(6, 3) == 2)
    assert(ffi.sizeof('int32_t') == 4)
  )lua", "libs", &error)) << error;
  EXPECT_EQ(lua.traceback().type(), LUA_TFUNCTION);
}

TEST(LuaStateTest, SyntaxErrorIsLoggedAndReported) {
  LuaState lua("/p");
  LogCapture log;
  std::vector<LuaRef> results;
  // The one entry placed here beforehand shows that a failed chunk neither clears the caller's
  // vector nor appends to it.
  results.push_back(LuaRef());
  std::string error;
  const int top = StackTop(lua);
  EXPECT_FALSE(lua.RunChunk("x = = 1", "broken", &results, &error));
  EXPECT_EQ(StackTop(lua), top);
  EXPECT_EQ(error, "[string \"broken\"]:1: unexpected symbol near '='");
  EXPECT_EQ(results.size(), 1u);  // untouched
  auto lines = log.WithPrefix("lua error in ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_EQ(lines[0].text, "lua error in broken: " + error);
}

TEST(LuaStateTest, RuntimeErrorCarriesATraceback) {
  LuaState lua("/p");
  LogCapture log;
  std::string error;
  const int top = StackTop(lua);
  EXPECT_FALSE(lua.RunChunk("local function fail() error('boom') end\nfail()", "runner", &error));
  EXPECT_EQ(StackTop(lua), top);
  EXPECT_EQ(error.rfind("[string \"runner\"]:1: boom\nstack traceback:\n", 0), 0u) << error;
  EXPECT_NE(error.find("in function 'fail'"), std::string::npos) << error;
  auto lines = log.WithPrefix("lua error in runner: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "lua error in runner: " + error);
}

TEST(LuaStateTest, ErrorWithoutTextIsUnknownException) {
  LuaState lua("/p");
  std::string error;
  // Neither a plain table nor nil converts to text. The comparison is exact, so no traceback
  // follows the replacement message here, unlike for an error with text.
  EXPECT_FALSE(lua.RunChunk("error({})", "table-error", &error));
  EXPECT_EQ(error, "Unknown exception");
  EXPECT_FALSE(lua.RunChunk("error()", "nil-error", &error));
  EXPECT_EQ(error, "Unknown exception");
}

TEST(LuaStateTest, ChunkWithoutResultOutputStillRuns) {
  LuaState lua("/p");
  // No result vector is passed, so the three returned values have to be dropped, which the final
  // stack check confirms.
  EXPECT_TRUE(lua.RunChunk("answer = 42 return 1, 2, 3", "effects"));
  EXPECT_EQ(lua.view()["answer"].get<int>(), 42);
  EXPECT_EQ(StackTop(lua), 0);
}

TEST(LuaStateTest, ReturnedTableIsTheFirstResult) {
  LuaState lua("/p");
  std::vector<LuaRef> results;
  EXPECT_TRUE(lua.RunChunk("return { name = 'x' }, 7", "table", &results));
  ASSERT_EQ(results.size(), 2u);
  sol::table first = ToSol(lua.view(), results[0]);
  EXPECT_EQ(first["name"].get<std::string>(), "x");
  EXPECT_EQ(ToSol(lua.view(), results[1]).as<int>(), 7);
  EXPECT_EQ(StackTop(lua), 0);
}

TEST(LuaStateTest, BytecodeLoadsLikeText) {
  LuaState lua("/p");
  std::vector<LuaRef> results;
  ASSERT_TRUE(lua.RunChunk("return string.dump(function() return 'from bytecode' end)", "dump", &results));
  std::string bytecode = ToSol(lua.view(), results[0]).as<std::string>();
  // Lua's binary chunks begin with the escape character. Stopping here if it is missing makes sure
  // that the next call really loads bytecode and not source text.
  ASSERT_EQ(bytecode[0], '\x1b');
  std::vector<LuaRef> ran;
  EXPECT_TRUE(lua.RunChunk(bytecode, "bytecode", &ran));
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ToSol(lua.view(), ran[0]).as<std::string>(), "from bytecode");
}

TEST(LuaStateTest, RunFileReadsTheReturnedTable) {
  test::TempDir dir;
  // The first line is skipped as a shebang but still counted, so the table on the second line
  // reports currentline 2 and positions in error messages match the file.
  test::WriteFile(dir / "plugin.lua", "#!/usr/bin/env lua\nreturn { name = 'sample', line = debug.getinfo(1).currentline }");
  LuaState lua("/p");
  std::vector<LuaRef> results;
  std::string error;
  ASSERT_TRUE(lua.RunFile((dir / "plugin.lua").string(), &results, &error)) << error;
  sol::table manifest = ToSol(lua.view(), results.at(0));
  EXPECT_EQ(manifest["name"].get<std::string>(), "sample");
  EXPECT_EQ(manifest["line"].get<int>(), 2);
}

TEST(LuaStateTest, RunFileFailuresNameThePath) {
  test::TempDir dir;
  LuaState lua("/p");
  LogCapture log;
  const std::string missing = (dir / "missing.lua").string();
  std::string error;
  EXPECT_FALSE(lua.RunFile(missing, nullptr, &error));
  EXPECT_EQ(error, "cannot open " + missing + ": No such file or directory");
  EXPECT_TRUE(log.Has(kLogError, "lua error in " + missing + ": " + error));

  const std::string fifo = (dir / "fifo.lua").string();
  // Nothing opens the writing end of this pipe, so a plain blocking open for reading would wait
  // forever. The file type has to be found out without such a wait.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(lua.RunFile(fifo, nullptr, &error));  // must not block on the pipe
  EXPECT_EQ(error, "cannot read " + fifo + ": not a regular file");

  const std::string bad = (dir / "bad.lua").string();
  test::WriteFile(bad, "error('manifest broke')");
  EXPECT_FALSE(lua.RunFile(bad, nullptr, &error));
  // For a file the position starts with the path itself, not with the [string "..."] form used for
  // chunks.
  EXPECT_EQ(error.rfind(bad + ":1: manifest broke\nstack traceback:", 0), 0u) << error;
}

TEST(LuaStateTest, PanicLogsAndEndsTheProcess) {
  test::TempDir dir;
  const std::string logPath = (dir / "drelk.log").string();
  // The error is raised on a thread of its own: a handler up the stack that catches
  // everything (the test framework's) would take it before the panic function.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child logs to a file because its memory is lost to the parent, which reads the text back
    // after waitpid.
    Logger::Instance().Open(logPath);
    pthread_t thread;
    pthread_create(&thread, nullptr, [](void*) -> void* {
      // The interpreter is not deleted: lua_error does not return here, and the panic function
      // ends the process.
      auto* lua = new LuaState("/p");
      lua_pushstring(lua->raw(), "outside any protection");
      lua_error(lua->raw());
      return nullptr;
    }, nullptr);
    pthread_join(thread, nullptr);
    // Reached only if the panic did not end the process. Status 0 then makes the parent's check
    // fail, and _exit skips the exit handlers inherited from the test program.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The panic has to end the child by an ordinary exit with a nonzero status. Death by a signal
  // would fail here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(test::ReadFile(logPath).find("[error] lua panic (unprotected Lua error, exiting): outside any protection"),
            std::string::npos);
}

}  // namespace
}  // namespace drelk
