// A user plug-in in a normal run reaches the built-in control methods through drelk.control.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Writes a Lua plug-in into the configuration folder of a temporary root, runs the real program on
// a small workspace there, and judges the run by its exit code, its log and the files it leaves.
// Each plug-in does its work inside activate and ends the run with drelk.quit(), so the log is
// read once the process is gone. The cases cover reading with drelk.control.call, publishing with
// drelk.control.publish and changing files with drelk.control.edit.
TEST(control_listing_program, APluginListsTheWorkspaceAndIsRefusedOutsideIt) {
  test::TempDir root;
  const fs::path plugin = root / "config/drelk/plugins/lister/plugin.lua";
  fs::create_directories(plugin.parent_path());
  fs::create_directories(root / "ws/src");
  test::WriteFile(root / "ws/readme.txt", "r");
  // Each answer is used right after its call, without a callback. The empty-table fallback lets a
  // failed listing be logged as false instead of raising in the loop.
  test::WriteFile(plugin, R"(return {
  manifest = { display_name = "Lister", version = "1.0.0" },
  activate = function()
    local listed = drelk.control.call("project.list", { path = "." })
    local names = {}
    for _, entry in ipairs(listed.result and listed.result.entries or {}) do names[#names + 1] = entry.path end
    drelk.log.info("listed: " .. tostring(listed.ok) .. " " .. table.concat(names, ","))
    local out = drelk.control.call("project.list", { path = "../x" })
    drelk.log.info("outside: " .. out.error.code .. " " .. out.error.message)
    local docs = drelk.control.call("editor.list")
    drelk.log.info("documents: " .. tostring(docs.ok) .. " " .. #docs.result)
    local open = drelk.control.call("editor.open", { path = "readme.txt" })
    drelk.log.info("open: " .. open.error.code .. " " .. open.error.message)
    drelk.quit()
  end,
})");
  const auto r = test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  // The order counts too: by name alone readme.txt would come before src, so this text expects the
  // folder ahead of the file.
  EXPECT_NE(log.find("listed: true src,readme.txt"), std::string::npos) << log;
  // From ws, ../x names root/x, which the test never creates; the answer must still be the
  // refusal, not a report of a missing file.
  EXPECT_NE(log.find("outside: forbidden Path is outside the public workspace"), std::string::npos) << log;
  // The program was started with only a workspace and the plug-in has opened nothing, so the call
  // succeeds with an empty list.
  EXPECT_NE(log.find("documents: true 0"), std::string::npos) << log;
  // A plug-in calls with read access; opening needs the editor's.
  EXPECT_NE(log.find("open: forbidden Editor capability required"), std::string::npos) << log;
}

TEST(control_telemetry_program, APluginPublishesABatchThatSubscribersReceive) {
  test::TempDir root;
  const fs::path plugin = root / "config/drelk/plugins/meter/plugin.lua";
  fs::create_directories(plugin.parent_path());
  fs::create_directories(root / "ws");
  test::WriteFile(plugin, R"(return {
  manifest = { display_name = "Meter", version = "1.0.0" },
  activate = function()
    drelk.events.on("control.telemetry", function(batch)
      drelk.log.info("batch: " .. batch.run .. " " .. #batch.samples .. " " .. (batch.logs[1] and batch.logs[1].message or "-"))
    end)
    local sent = drelk.control.publish({ run = "r", logs = { { level = "info", message = "hello" } } })
    drelk.log.info("published: " .. tostring(sent.ok) .. " " .. sent.result.logs)
    local empty = drelk.control.publish({ run = "e", samples = {}, logs = {} })
    drelk.log.info("empty batch: " .. tostring(empty.ok) .. " " .. tostring(empty.result and empty.result.samples))
    local refused = drelk.control.call("telemetry.publish", { run = "r" })
    drelk.log.info("call: " .. refused.error.code .. " " .. refused.error.message)
    drelk.quit()
  end,
})");
  const auto r = test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  // The batch was sent without samples, yet the handler takes their length. The 0 shows that a
  // subscriber gets an empty list there; on nil the handler would raise before logging.
  EXPECT_NE(log.find("batch: r 0 hello"), std::string::npos) << log;
  EXPECT_NE(log.find("published: true 1"), std::string::npos) << log;
  // An empty Lua table looks the same whether it is meant as a list or a map; a batch with two of
  // them must still be accepted.
  EXPECT_NE(log.find("empty batch: true 0"), std::string::npos) << log;
  EXPECT_NE(log.find("call: forbidden Telemetry capability required"), std::string::npos) << log;
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// Hands a revision from step to step: the read gives the one for the edit, and the edit gives the
// one for the save. The undo and redo that follow show that the control methods and the editor
// work on the same document.
TEST(control_files_program, APluginReadsEditsAndSavesAFileThroughTheEditor) {
  test::TempDir root;
  const fs::path plugin = root / "config/drelk/plugins/editor-driver/plugin.lua";
  fs::create_directories(plugin.parent_path());
  fs::create_directories(root / "ws");
  test::WriteFile(root / "ws/a.txt", "first\nsecond\nthird\n");
  test::WriteFile(root / "expected.txt", "first\nSECOND\nthird\n");
  // The literal is split after the byte-order mark because a hex escape takes every hex digit that
  // follows: in one piece, the f of first would join \xBF and make a value too large for a char.
  test::WriteFile(root / "ws/w.txt", "\xEF\xBB\xBF" "first\r\nsecond\r\nthird\r\n");
  test::WriteFile(root / "expected-w.txt", "\xEF\xBB\xBF" "first\r\nSECOND\r\nthird\r\n");
  // The raw string keeps the backslashes, so it is Lua that turns \r\n into bytes. The old_text
  // for w.txt ends in \r\n and has to match the line end of the file as well.
  test::WriteFile(plugin, R"(return {
  manifest = { display_name = "Driver", version = "1.0.0" },
  activate = function()
    local read = drelk.control.call("file.read", { path = "a.txt", start_line = 1, end_line = 2 })
    drelk.log.info("read: " .. tostring(read.ok) .. " " .. read.result.source)
    local edit = drelk.control.edit("file.edit", { path = "a.txt", revision = read.result.revision,
                                                   old_text = "second", text = "SECOND" })
    drelk.log.info("edit: " .. tostring(edit.ok) .. " " .. tostring(edit.result and edit.result.dirty))
    local saved = drelk.control.edit("file.save", { path = "a.txt", revision = edit.result.revision })
    drelk.log.info("save: " .. tostring(saved.ok) .. " " .. tostring(saved.result and saved.result.saved))
    local again = drelk.control.edit("file.save", { path = "a.txt", revision = edit.result.revision })
    drelk.log.info("again: " .. again.error.code .. " " .. again.error.message)
    -- The control edit is one undo step of the document's own editor.
    for _, doc in ipairs(drelk.editor.list()) do
      if doc.name == "a.txt" then
        drelk.editor.set_active(doc.id)
        drelk.editor.undo()
        drelk.log.info("undone: " .. drelk.editor.get_text(doc.id):gsub("\n", "|") .. " dirty " ..
                       tostring(drelk.editor.format(doc.id).dirty))
        -- Back to the saved text, so that quitting meets no unsaved work.
        drelk.editor.redo()
        drelk.log.info("redone: dirty " .. tostring(drelk.editor.format(doc.id).dirty))
      end
    end
    -- A file with a byte-order mark and CRLF endings, edited from its raw bytes.
    local raw = drelk.control.call("file.read", { path = "w.txt", start_line = 1, end_line = 3 })
    local crlf = drelk.control.edit("file.edit", { path = "w.txt", revision = raw.result.revision,
                                                   old_text = "second\r\n", text = "SECOND\r\n" })
    local kept = drelk.control.edit("file.save", { path = "w.txt", revision = crlf.result.revision })
    drelk.log.info("crlf: " .. tostring(crlf.ok) .. " " .. tostring(kept.ok))
    drelk.quit()
  end,
})");
  const auto r = test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("read: true disk"), std::string::npos) << log;
  EXPECT_NE(log.find("edit: true true"), std::string::npos) << log;
  EXPECT_NE(log.find("save: true true"), std::string::npos) << log;
  // The first save succeeded with this same revision, so saving alone makes it stale, even though
  // the text did not change in between.
  EXPECT_NE(log.find("again: conflict Snapshot expired; read the file again"), std::string::npos) << log;
  // The gsub turns each newline into a bar, so the whole entry reads "undone: first|second|third|
  // dirty true". One undo brings back second while the disk holds SECOND, which is why the next
  // check expects a dirty document.
  EXPECT_NE(log.find("undone: first|second|third"), std::string::npos) << log;
  EXPECT_NE(log.find("| dirty true"), std::string::npos) << log;
  EXPECT_NE(log.find("redone: dirty false"), std::string::npos) << log;
  const auto cmp = test::RunProgram({"/usr/bin/cmp", (root / "ws/a.txt").string(), (root / "expected.txt").string()});
  EXPECT_EQ(cmp.exitCode, 0) << cmp.out;
  EXPECT_NE(log.find("crlf: true true"), std::string::npos) << log;
  // The ok flags would not reveal a lost byte-order mark or line ends turned into bare newlines;
  // the byte comparison does.
  const auto cmpCrlf = test::RunProgram({"/usr/bin/cmp", (root / "ws/w.txt").string(), (root / "expected-w.txt").string()});
  EXPECT_EQ(cmpCrlf.exitCode, 0) << cmpCrlf.out;
}

}  // namespace
}  // namespace drelk
