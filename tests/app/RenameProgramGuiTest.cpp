// A rename as a user meets it: the built program with the example plug-ins installed as the
// README says, on a small C project with a Makefile, and a probe plug-in that renames through
// the scripting API what the basic analysis reads least well: a function declared with its name
// in parentheses and a struct tag with a typedef of the same name, the tag also named in another
// header's prototype. It saves whatever the rename changed, and `make` then builds: a rename
// either reached every use or was refused with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/ExampleRun.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using test::ExampleRun;
using test::ProbeOn;

const std::map<std::string, std::string> kProject = {
    {"api.h",
     "#ifndef API_H\n#define API_H\ntypedef struct State State;\ntypedef struct CallInfo CallInfo;\n"
     "/* api_gettop: how many slots are in use */\nint (api_gettop) (State *L);\nCallInfo *api_callinfo (State *L);\n"
     "#endif\n"},
    {"state.h",
     "#ifndef STATE_H\n#define STATE_H\n#include \"api.h\"\nstruct CallInfo {\n  int depth;\n"
     "  struct CallInfo *previous;\n};\nstruct State {\n  int top;\n  CallInfo *ci;\n};\n#endif\n"},
    {"tm.h", "#ifndef TM_H\n#define TM_H\n#include \"api.h\"\nint tm_depth (struct CallInfo *ci);\n#endif\n"},
    {"api.c",
     "#include \"state.h\"\nint api_gettop (State *L) { return L->top; }\n"
     "CallInfo *api_callinfo (State *L) { return L->ci; }\n"},
    {"tm.c",
     "#include \"state.h\"\n#include \"tm.h\"\n"
     "int tm_depth (struct CallInfo *ci) { return ci ? 1 + tm_depth(ci->previous) : 0; }\n"},
    {"main.c",
     "#include <stdio.h>\n#include \"state.h\"\n#include \"tm.h\"\nint main (void) {\n"
     "  struct CallInfo base = { 0, 0 };\n  State s = { 3, &base };\n"
     "  printf(\"%d %d\\n\", api_gettop(&s), tm_depth(api_callinfo(&s)));\n  return 0;\n}\n"},
    {"Makefile",
     "prog: main.o api.o tm.o\n\t$(CC) -o $@ main.o api.o tm.o\n"
     "%.o: %.c api.h state.h tm.h\n\t$(CC) -Wall -Werror -c $<\n"},
};

// Each step runs on a tick once the one before is done. A rename searches from the caret, asks
// for a preview and applies without any override, then saves every changed document; a list
// the index outdated in between is searched again.
constexpr const char* kSetup = R"(local W = drelk.workspace()
    local files = { "api.h", "state.h", "tm.h", "api.c", "tm.c", "main.c" }
    local renames = {
      { file = "api.c", needle = "int api_gettop (", name = "api_gettop", to = "api_size" },
      { file = "state.h", needle = "struct CallInfo {", name = "CallInfo", to = "CallFrame" },
    }
    local step, current, refs, revision, tries = "wait", 1, 0, -1, 0
    local function log(text) drelk.log.info("probe " .. text) end
    local function contents()
      local all = {}
      for _, name in ipairs(files) do all[name] = fs.read(W .. "/" .. name) end
      for _, doc in ipairs(drelk.editor.list()) do all[doc.path] = drelk.editor.get_text(doc.id) end
      return all
    end
    local function same(a, b)
      for key, value in pairs(a) do if b[key] ~= value then return false end end
      for key in pairs(b) do if a[key] == nil then return false end end
      return true
    end
    local function idle()
      local status = drelk.index.status()
      return status.ready and not status.scanning and status.revision ~= revision
    end
    -- The caret inside the name where `needle` is written in the open document `id`.
    local function caret(id, path, needle, name)
      local text = drelk.editor.get_text(id)
      local at = text:find(needle, 1, true) + needle:find(name, 1, true) + 1
      local before = text:sub(1, at - 1)
      local feed = before:match(".*()\n")
      local _, line = before:gsub("\n", "")
      return drelk.editor.reveal_location({ buffer = id, path = path, line = line, column = #before - (feed or 0) })
    end
    local function stale(message)
      return message:find("earch again", 1, true) ~= nil
    end)";

constexpr const char* kBody = R"(
        local rename = renames[current]
        if not rename then return true end
        local path = W .. "/" .. rename.file
        if step == "wait" then
          if not idle() then return false end
          local id = drelk.editor.open(path)
          if not id or not drelk.editor.syntax_info(id).ready then return false end
          if not caret(id, path, rename.needle, rename.name) then return false end
          refs = drelk.editor.find_references()
          if refs == 0 then return false end
          step = "search"
        elseif step == "search" then
          local found = drelk.editor.references()
          if not found or found.request_id ~= refs then return false end
          local preview = drelk.editor.preview_rename(refs, rename.to)
          tries = tries + 1
          if not preview.ok and stale(preview.message) and tries < 20 then step = "wait"; return false end
          log(rename.name .. " preview " .. tostring(preview.ok) .. " " .. preview.occurrences .. " unrenamed " ..
              #preview.unrenamed .. " [" .. preview.message .. "]")
          local before, scanned = contents(), drelk.index.status().revision
          local applied = drelk.editor.apply_rename(refs, rename.to)
          if not applied.ok and stale(applied.message) and tries < 20 then step = "wait"; return false end
          local saved = drelk.editor.save_all()
          log(rename.name .. " apply " .. tostring(applied.ok) .. " " .. applied.occurrences .. " unsaved " ..
              #applied.unsaved .. " saved " .. saved .. " unchanged " .. tostring(same(before, contents())) ..
              " [" .. applied.message .. "]")
          -- An applied rename has the index scan the files again before the next search.
          revision = applied.ok and scanned or -1
          current, step, tries = current + 1, "wait", 0
        end
        return false)";

TEST(RenameProgram, ARenameOfAParenthesizedPrototypeOrATypedefedTagLeavesAProjectThatBuilds) {
  ExampleRun run;
  for (const auto& [name, text] : kProject) test::WriteFile(run.ws / name, text);
  // The project as written builds.
  test::TempDir copy;
  fs::copy(run.ws, copy.path(), fs::copy_options::recursive);
  const test::ProgramResult original = test::RunProgram({"/usr/bin/make", "-s", "CC=gcc"}, {}, copy.str());
  ASSERT_EQ(original.exitCode, 0) << original.out << original.err;

  for (const char* example : {"languages", "tabs", "files", "terminal", "git", "palette"}) run.Install(example);
  run.Probe(ProbeOn(kSetup, kBody));
  const test::ProgramResult program =
      test::RunProgram({DRELK_BINARY, run.ws.string()}, test::IsolatedEnv(run.root), run.root.str(), 240);
  const std::string log = run.Log();
  EXPECT_EQ(program.exitCode, 0) << program.err;
  ASSERT_NE(log.find("probe done after"), std::string::npos) << log;
  EXPECT_EQ(log.find("probe failed"), std::string::npos) << log;

  for (const char* name : {"api_gettop", "CallInfo"}) {
    SCOPED_TRACE(name);
    const std::string applied = std::string("probe ") + name + " apply ";
    const std::size_t at = log.find(applied);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    // Refused: nothing written, in the files or in the open documents.
    if (line.rfind(applied + "false", 0) == 0) {
      EXPECT_NE(line.find(" unchanged true "), std::string::npos) << line;
      EXPECT_NE(line.find("would not be renamed"), std::string::npos) << line;
    } else {
      EXPECT_EQ(line.rfind(applied + "true", 0), 0u) << line;
    }
  }
  const test::ProgramResult built = test::RunProgram({"/usr/bin/make", "-s", "CC=gcc"}, {}, run.ws.string());
  EXPECT_EQ(built.exitCode, 0) << built.out << built.err << log;
  const test::ProgramResult ran = test::RunProgram({(run.ws / "prog").string()}, {}, run.ws.string());
  EXPECT_EQ(ran.out, "3 1\n") << ran.err;
}

}  // namespace
}  // namespace drelk
