// The built program's save of a document whose file another program changed meanwhile: a user
// plug-in edits an open file, has a shell append to it (a generator run in the terminal) and
// saves twice through the scripting interface. And a save in a shared folder whose file its
// owner, another user, replaced by a link into the saving user's own files. And saves that
// plug-ins ask for with a number for the document, and after a whole-text edit of a selection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"
#include "support/UserPluginRun.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// A run of the program whose user plug-in "saver" runs `body` (Lua) once, on the fifth turn of
// the frame loop.
test::UserPluginRun RunSaver(const test::TempDir& root, const std::string& body) {
  return test::RunWithUserPlugin(root, "saver", R"lua(
local ticks = 0
return {
  manifest = { display_name = "Saver", version = "1.0.0" },
  activate = function()
    drelk.events.on("drelk.tick", function()
      ticks = ticks + 1
      drelk.request_frame()
      if ticks ~= 5 then return end
)lua" + body + R"lua(
    end)
  end,
})lua");
}

// The saver run over ws/notes.txt holding `initial`; the file's bytes afterwards in `saved`.
struct NotesRun {
  test::UserPluginRun run;
  std::string saved;
};
NotesRun RunOnNotes(const std::string& initial, const std::string& body) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const fs::path notes = root / "ws/notes.txt";
  test::WriteFile(notes, initial);
  NotesRun out{RunSaver(root, body), {}};
  out.saved = test::ReadFile(notes);
  return out;
}

// The first save writes nothing and leaves a warning that names the file until dismissed; the
// second writes the document over the change, the user having been told.
TEST(EditorSaveProgram, ASaveOverAnotherProgramsChangeIsRefusedOnceWithALastingNotice) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const fs::path notes = root / "ws/notes.txt";
  test::WriteFile(notes, "as opened\n");
  const auto run = RunSaver(root, R"lua(
      local path = drelk.workspace() .. "/notes.txt"
      local id = drelk.editor.open(path)
      drelk.editor.set_text(id, "typed here\n")
      os.execute("printf 'from the generator\\n' >> '" .. path .. "'")
      local ok, err = drelk.editor.save(id)
      local f = io.open(path, "rb")
      local disk = f:read("*a")
      f:close()
      drelk.log.info("saver first " .. tostring(ok) .. " [" .. err .. "] [" .. disk .. "]")
      for _, n in ipairs(drelk.notifications.list(false)) do
        drelk.log.info("saver notice " .. n.severity .. ": " .. n.message)
      end
      ok, err = drelk.editor.save(id)
      drelk.log.info("saver second " .. tostring(ok) .. " [" .. err .. "]")
      drelk.quit())lua");
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  const std::string& log = run.log;
  EXPECT_NE(log.find("saver first false [The file changed on disk] [as opened\nfrom the generator\n]"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("saver notice warning: " + notes.string() + " changed on disk"), std::string::npos) << log;
  EXPECT_NE(log.find("saver second true []"), std::string::npos) << log;
  EXPECT_EQ(test::ReadFile(notes), "typed here\n");
}

// save takes any value: a number where a buffer id would be means the active document, as no
// argument does, and raises nothing in the plug-in.
TEST(EditorSaveProgram, ASaveGivenANumberSavesTheActiveDocument) {
  const NotesRun r = RunOnNotes("as opened\n", R"lua(
      local id = drelk.editor.open(drelk.workspace() .. "/notes.txt")
      drelk.editor.set_text(id, "typed here\n")
      local ok, err = drelk.editor.save(42)
      drelk.log.info("saver number " .. tostring(ok) .. " [" .. err .. "]")
      drelk.quit())lua");
  EXPECT_EQ(r.run.result.exitCode, 0) << r.run.result.err;
  EXPECT_NE(r.run.log.find("saver number true []"), std::string::npos) << r.run.log;
  EXPECT_EQ(r.saved, "typed here\n");
}

// A plug-in command that upper-cases the selection, run after selecting everything with the
// caret inside the text, changes and saves the whole text.
TEST(EditorSaveProgram, UpperCasingTheSelectionAfterSelectAllSavesTheWholeTextChanged) {
  const NotesRun r = RunOnNotes("first line\nsecond line\n", R"lua(
      local id = drelk.editor.open(drelk.workspace() .. "/notes.txt")
      drelk.editor.reveal_location({ buffer = id, path = "", line = 1, column = 3 })
      drelk.editor.select_all()
      local s = drelk.editor.edit_snapshot()
      local a, c = math.min(s.anchor, s.caret), math.max(s.anchor, s.caret)
      local text = s.text:sub(1, a) .. s.text:sub(a + 1, c):upper() .. s.text:sub(c + 1)
      local ok, err = drelk.editor.apply_text_edit(s.buffer, s.text, text, s.anchor, s.caret)
      drelk.log.info("upper " .. tostring(ok) .. " [" .. err .. "] " .. a .. ".." .. c)
      drelk.editor.save(id)
      drelk.quit())lua");
  EXPECT_EQ(r.run.result.exitCode, 0) << r.run.result.err;
  EXPECT_NE(r.run.log.find("upper true [] 0..23"), std::string::npos) << r.run.log;
  EXPECT_EQ(r.saved, "FIRST LINE\nSECOND LINE\n");
}

// A file with a byte-order mark and mixed line endings: saved unedited it keeps its bytes;
// edited, the save is refused until a line ending is chosen, and the file stays as it was.
// Then the encoding is changed for the next save and the file is written in it.
TEST(EditorSaveProgram, EncodingsAndLineEndingsDecideTheBytesASaveWrites) {
  const std::string initial = "\xEF\xBB\xBF" "one\r\ntwo\nthree\n";
  const NotesRun r = RunOnNotes(initial, R"lua(
      local path = drelk.workspace() .. "/notes.txt"
      local function disk()
        local f = io.open(path, "rb")
        local d = f:read("*a")
        f:close()
        return (d:gsub("[^%w ]", function(c) return string.format("<%02X>", c:byte()) end))
      end
      local events = {}
      drelk.events.on("editor.dirty_changed", function(p) events[#events + 1] = "dirty=" .. tostring(p.dirty) end)
      drelk.events.on("editor.format_changed", function() events[#events + 1] = "format" end)
      drelk.events.on("file.saved", function() events[#events + 1] = "saved" end)
      local id = drelk.editor.open(path)
      local f = drelk.editor.format(id)
      drelk.log.info("probe opened " .. f.encoding .. " " .. f.eol)
      local ok, err = drelk.editor.save(id)
      drelk.log.info("probe unedited " .. tostring(ok) .. " [" .. err .. "] " .. disk())
      drelk.editor.set_text(id, "one\ntwo\nfour\n")
      ok, err = drelk.editor.save(id)
      drelk.log.info("probe mixed " .. tostring(ok) .. " [" .. err .. "] " .. disk())
      ok, err = drelk.editor.set_line_ending(id, "CRLF")
      drelk.log.info("probe capitals " .. tostring(ok) .. " [" .. err .. "]")
      ok, err = drelk.editor.set_line_ending(id, "mixed")
      drelk.log.info("probe eolmixed " .. tostring(ok) .. " [" .. err .. "]")
      ok, err = drelk.editor.reopen_encoding(id, drelk.editor.format(id).encoding)
      drelk.log.info("probe reopen dirty " .. tostring(ok) .. " [" .. err .. "]")
      ok, err = drelk.editor.set_encoding(id, "no-such")
      drelk.log.info("probe unknown " .. tostring(ok) .. " [" .. err .. "]")
      drelk.editor.set_line_ending(id, "crlf")
      ok, err = drelk.editor.set_encoding(id, "utf-16le-bom")
      drelk.log.info("probe utf16 " .. tostring(ok) .. " [" .. err .. "]")
      events = {}
      ok, err = drelk.editor.save(id)
      f = drelk.editor.format(id)
      drelk.log.info("probe saved16 " .. tostring(ok) .. " [" .. err .. "] " .. disk() .. " " ..
                     f.encoding .. " " .. f.eol .. " dirty=" .. tostring(f.dirty) .. " ascii=" .. tostring(f.ascii) ..
                     " " .. table.concat(events, ","))
      events = {}
      ok, err = drelk.editor.set_encoding(id, "utf-8")
      local d1 = drelk.editor.format(id).dirty
      drelk.editor.set_encoding(id, "utf-16le-bom")
      drelk.log.info("probe toggle " .. tostring(d1) .. " " .. tostring(drelk.editor.format(id).dirty) .. " " ..
                     table.concat(events, ","))
      drelk.editor.set_text(id, "caf\xC3\xA9 \xE2\x82\xAC\n")
      ok, err = drelk.editor.set_encoding(id, "iso-8859-1")
      drelk.log.info("probe euro " .. tostring(ok) .. " [" .. err .. "] " .. drelk.editor.format(id).encoding)
      drelk.editor.set_text(id, "caf\xC3\xA9\n")
      drelk.editor.set_encoding(id, "iso-8859-1")
      drelk.editor.set_line_ending(id, "lf")
      ok, err = drelk.editor.save(id)
      drelk.log.info("probe latin1 " .. tostring(ok) .. " [" .. err .. "] " .. disk())
      drelk.editor.request_close(id, true)
      drelk.quit())lua");
  EXPECT_EQ(r.run.result.exitCode, 0) << r.run.result.err;
  for (const char* line : {
           "probe opened utf-8-bom mixed",
           "probe unedited true [] <EF><BB><BF>one<0D><0A>two<0A>three<0A>",
           "probe mixed false [Choose LF, CRLF or CR before saving edits to a file with mixed line endings] "
           "<EF><BB><BF>one<0D><0A>two<0A>three<0A>",
           "probe capitals false [Choose LF, CRLF or CR]",
           "probe eolmixed false [Choose LF, CRLF or CR]",
           "probe reopen dirty false [Save or discard changes before reopening with an encoding]",
           "probe unknown false [Unknown encoding]",
           "probe saved16 true [] <FF><FE>o<00>n<00>e<00><0D><00><0A><00>t<00>w<00>o<00><0D><00><0A><00>f<00>o<00>u"
           "<00>r<00><0D><00><0A><00> utf-16le-bom crlf dirty=false ascii=false dirty=false,saved",
           "probe toggle true false dirty=true,format,dirty=false,format",
           "probe euro false [Some characters cannot be represented in the selected encoding; use UTF-8] utf-16le-bom",
           "probe latin1 true [] caf<E9><0A>",
       })
    EXPECT_NE(r.run.log.find(line), std::string::npos) << line << "\n" << r.run.log;
  EXPECT_EQ(r.saved, "caf\xE9\n");
}

// Renaming and deleting folders while documents inside them are open, and a save of every
// document of which one cannot be encoded.
TEST(EditorSaveProgram, RenamingAndDeletingFoldersCarryAndCloseTheirDocuments) {
  test::TempDir root;
  fs::create_directories(root / "ws/src");
  fs::create_directories(root / "ws/src2");
  test::WriteFile(root / "ws/src/x.cpp", "int x;\n");
  test::WriteFile(root / "ws/src/y.txt", "y\n");
  test::WriteFile(root / "ws/src2/z.cpp", "int z;\n");
  const auto run = RunSaver(root, R"lua(
      local ws = drelk.workspace()
      local events = {}
      for _, topic in ipairs({ "file.closed", "file.deleted", "file.renamed" }) do
        drelk.events.on(topic, function(p) events[#events + 1] = topic .. ":" .. (p.path or "") end)
      end
      local x = drelk.editor.open(ws .. "/src/x.cpp")
      local y = drelk.editor.open(ws .. "/src/y.txt")
      local z = drelk.editor.open(ws .. "/src2/z.cpp")
      local function paths()
        local out = {}
        for _, d in ipairs(drelk.editor.list()) do out[#out + 1] = d.path:sub(#ws + 2) end
        return table.concat(out, ",")
      end
      local ok, err = drelk.editor.rename_path(ws .. "/src", ws .. "/lib")
      drelk.log.info("probe rename " .. tostring(ok) .. " [" .. err .. "] " .. paths() .. " " .. table.concat(events, ";"))
      ok, err = drelk.editor.rename_path(ws .. "/lib/y.txt", ws .. "/src2/y.txt")
      drelk.log.info("probe across " .. tostring(ok) .. " [" .. err .. "]")
      drelk.editor.set_text(y, "y edited\n")
      ok, err = drelk.editor.delete_path(ws .. "/lib")
      drelk.log.info("probe dirty delete " .. tostring(ok) .. " [" .. err .. "] " .. paths())
      drelk.editor.set_text(z, "int z = 1;\n")
      os.execute("rm -r '" .. ws .. "/src2'")
      drelk.log.info("probe save_all " .. drelk.editor.save_all() .. " " .. tostring(drelk.editor.format(y).dirty) ..
                     " " .. tostring(drelk.editor.format(z).dirty))
      events = {}
      ok, err = drelk.editor.delete_path(ws .. "/lib")
      drelk.log.info("probe delete " .. tostring(ok) .. " [" .. err .. "] " .. paths() .. " " .. table.concat(events, ";"))
      ok, err = drelk.editor.delete_path(ws)
      drelk.log.info("probe delete ws " .. tostring(ok) .. " [" .. err .. "]")
      drelk.editor.request_close(z, true)
      drelk.quit())lua");
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  for (const char* line : {
           "probe rename true [] lib/x.cpp,lib/y.txt,src2/z.cpp file.renamed:",
           "probe across false [Rename must stay in the same folder.]",
           "probe dirty delete false [Save or close unsaved editors in this file or folder before deleting.] "
           "lib/x.cpp,lib/y.txt,src2/z.cpp",
           "probe save_all 1 false true",
           "probe delete true [] src2/z.cpp file.closed:",
           "probe delete ws false [Cannot delete the workspace or its parent.]",
       })
    EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
  EXPECT_NE(run.log.find("/ws/lib/y.txt;file.deleted:"), std::string::npos) << run.log;
  EXPECT_FALSE(fs::exists(root / "ws/lib"));
  EXPECT_FALSE(fs::exists(root / "ws/src2"));
}

// Reading a file again in another encoding keeps the caret's line and column, forgets the
// undo history and leaves the document clean; a file that is gone cannot be read again.
TEST(EditorSaveProgram, ReopeningWithAnEncodingRereadsTheFileAndKeepsTheCaret) {
  const NotesRun r = RunOnNotes("caf\xE9\nna\xEFve\n", R"lua(
      local path = drelk.workspace() .. "/notes.txt"
      local id = drelk.editor.open(path)
      local f = drelk.editor.format(id)
      drelk.log.info("probe before " .. f.encoding .. " dirty=" .. tostring(f.dirty))
      drelk.editor.reveal_location({ buffer = id, path = "", line = 2, column = 3 })
      local before = drelk.editor.edit_snapshot().caret
      local ok, err = drelk.editor.reopen_encoding(id, "cp1252")
      f = drelk.editor.format(id)
      local s = drelk.editor.edit_snapshot()
      drelk.log.info("probe reopened " .. tostring(ok) .. " [" .. err .. "] " .. f.encoding .. " dirty=" ..
                     tostring(f.dirty) .. " undo=" .. tostring(drelk.editor.edit_state(id).can_undo) ..
                     " caret=" .. tostring(s.caret == before) .. " text=" .. s.text)
      os.remove(path)
      ok, err = drelk.editor.reopen_encoding(id, "")
      drelk.log.info("probe gone " .. tostring(ok) .. " [" .. err .. "]")
      drelk.quit())lua");
  EXPECT_EQ(r.run.result.exitCode, 0) << r.run.result.err;
  for (const char* line : {
           "probe before iso-8859-1 dirty=false",
           "probe reopened true [] cp1252 dirty=false undo=false caret=true text=caf\xC3\xA9\nna\xC3\xAFve\n",
           "probe gone false [Cannot read file]",
       })
    EXPECT_NE(r.run.log.find(line), std::string::npos) << line << "\n" << r.run.log;
}

// A file of user A in a sticky folder that anyone may write (as /tmp), edited by this user: A
// replaces it with a link to a file of this user's. The first save tells of the change; the
// second, which would write over it, is refused because the kernel itself would not follow
// that link for this user, and the file it leads to keeps its bytes.
TEST(EditorSaveProgram, ASaveThroughAnotherUsersLinkInASharedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user through setpriv";
  test::TempDir root;
  fs::permissions(root.path(), fs::perms(0755));
  const fs::path shared = root / "ws/shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path notes = shared / "notes.txt";
  test::WriteFile(notes, "as opened\n");
  ASSERT_EQ(::chown(notes.c_str(), 1, 1), 0);
  ASSERT_EQ(::chmod(notes.c_str(), 0666), 0);
  const fs::path own = root / "bashrc";  // stands for the saving user's ~/.bashrc
  test::WriteFile(own, "alias ll='ls -l'\n");
  const auto run = RunSaver(root, R"lua(
      local path = ")lua" + notes.string() + R"lua("
      local id = drelk.editor.open(path)
      drelk.editor.set_text(id, "typed here\n")
      local planted = os.execute("setpriv --reuid=1 --regid=1 --clear-groups ln -sfn ')lua" + own.string() +
                                              R"lua(' '" .. path .. "'")
      drelk.log.info("saver planted " .. tostring(planted))
      local ok, err = drelk.editor.save(id)
      drelk.log.info("saver first " .. tostring(ok) .. " [" .. err .. "]")
      ok, err = drelk.editor.save(id)
      drelk.log.info("saver second " .. tostring(ok) .. " [" .. err .. "]")
      drelk.editor.request_close(id, true)  -- the unsaved edit would hold the quit for a prompt
      drelk.quit())lua");
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  const std::string& log = run.log;
  ASSERT_NE(log.find("saver planted 0"), std::string::npos) << log;
  EXPECT_NE(log.find("saver first false [The file changed on disk]"), std::string::npos) << log;
  EXPECT_NE(log.find("saver second false [" + notes.string() + " is a link another user made; not written]"),
            std::string::npos)
      << log;
  EXPECT_EQ(test::ReadFile(own), "alias ll='ls -l'\n");
  EXPECT_TRUE(fs::is_symlink(notes));
}

}  // namespace
}  // namespace drelk
