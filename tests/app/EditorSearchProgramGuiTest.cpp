// The built program in a normal run with a user plug-in that searches the workspace on disk:
// first through a search client of its own, then through the editor's search, whose match it
// opens and reads back as the editor's selection.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// A folder change before the first search ends (the run sets its folders once the window is
// up) makes the client answer with the folders-changed result; the probe then starts again.
constexpr const char* kSearchProbe = R"(local client, started, generation
return {
  manifest = { display_name = "Search probe", version = "1.0.0" },
  activate = function()
    client = assert(drelk.editor.bind_workspace_search())
    drelk.events.on("drelk.tick", function()
      if not started then
        started = client.start("disk needle", true) > 0
      elseif not generation then
        local r = client.result()
        if not r then return end
        if r.error:find("folders changed", 1, true) then started = false return end
        for _, m in ipairs(r.matches) do
          drelk.log.info(string.format("probe client match: %s:%d: %s", m.path, m.line, m.text))
        end
        drelk.log.info(string.format("probe client result: id %d, %d files, error '%s'", r.id, r.files, r.error))
        generation = drelk.editor.search_workspace("disk needle", true)
      else
        local r = drelk.editor.workspace_search_result()
        if not r then return end
        local opened = drelk.editor.open_workspace_match(generation, 1)
        local s = drelk.editor.edit_snapshot()
        drelk.log.info(string.format("probe opened %s: [%s]", tostring(opened), s and s.text:sub(s.anchor + 1, s.caret) or ""))
        drelk.quit()
      end
    end)
  end,
})";

TEST(ApiEditorSearchProgram, APluginsSearchClientAndTheEditorsSearchFindAFileOnDisk) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws / "src");
  fs::create_directories(ws / "build");
  test::WriteFile(ws / "src/notes.txt", "first line\nsecond: the disk needle\n");
  test::WriteFile(ws / "build/out.txt", "disk needle in a skipped folder\n");
  const fs::path plugin = root / "config/drelk/plugins/search-probe";
  fs::create_directories(plugin);
  test::WriteFile(plugin / "plugin.lua", kSearchProbe);
  const auto r = test::RunProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(root), root.str(), 120);
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(r.exitCode, 0) << r.err << log;
  const std::string file = fs::weakly_canonical(ws / "src/notes.txt").string();
  EXPECT_NE(log.find("probe client match: " + file + ":2: second: the disk needle"), std::string::npos) << log;
  EXPECT_NE(log.find("probe client result: id "), std::string::npos) << log;
  EXPECT_NE(log.find(", 1 files, error ''"), std::string::npos) << log;
  EXPECT_EQ(log.find("skipped folder"), std::string::npos) << log;
  EXPECT_NE(log.find("probe opened true: [disk needle]"), std::string::npos) << log;
}

// Open documents are searched in their editor text, first in path order, except one whose own
// name is a folder name the search skips ("build"): the walk reaches that one, in its editor
// text as well.
constexpr const char* kOpenDocumentsProbe = R"(local client, started, ids
return {
  manifest = { display_name = "Open documents probe", version = "1.0.0" },
  activate = function()
    client = assert(drelk.editor.bind_workspace_search())
    drelk.events.on("drelk.tick", function()
      if not started then
        ids = {}
        for _, name in ipairs({ "build", "notes.txt" }) do
          local id = assert(drelk.editor.open(drelk.workspace() .. "/" .. name))
          assert(drelk.editor.set_text(id, "edited " .. name .. " needle"))
          ids[#ids + 1] = id
        end
        started = client.start("needle", true) > 0
        return
      end
      local r = client.result()
      if not r then return end
      if r.error:find("folders changed", 1, true) then started = false return end
      for i, m in ipairs(r.matches) do
        drelk.log.info(string.format("probe match %d: %s", i, m.text))
      end
      drelk.log.info(string.format("probe result: %d matches, error '%s'", #r.matches, r.error))
      -- The edits are the probe's own: dropped, so that quitting asks nothing.
      for _, id in ipairs(ids) do drelk.editor.request_close(id, true) end
      drelk.quit()
    end)
  end,
})";

TEST(ApiEditorSearchProgram, OpenDocumentsAreSearchedInTheirEditorText) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws);
  test::WriteFile(ws / "build", "on disk needle\n");
  test::WriteFile(ws / "notes.txt", "on disk needle\n");
  const fs::path plugin = root / "config/drelk/plugins/open-documents-probe";
  fs::create_directories(plugin);
  test::WriteFile(plugin / "plugin.lua", kOpenDocumentsProbe);
  const auto r = test::RunProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(root), root.str(), 120);
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(r.exitCode, 0) << r.err << log;
  EXPECT_NE(log.find("probe match 1: edited notes.txt needle"), std::string::npos) << log;
  EXPECT_NE(log.find("probe match 2: edited build needle"), std::string::npos) << log;
  EXPECT_NE(log.find("probe result: 2 matches, error ''"), std::string::npos) << log;
  EXPECT_EQ(log.find("on disk"), std::string::npos) << log;
}

}  // namespace
}  // namespace drelk
