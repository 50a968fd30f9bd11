// The built program in a normal run with user plug-ins that work on documents: typed text
// saved through the plug-in, an untitled buffer saved through the Save As helper, a file
// handler's own view of a picture, and the workspace guard behind a linked parent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/ExampleRun.h"
#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Runs the program with one user plug-in per test and checks what happens to documents from the
// outside: by the log, the files on disk, their modes and a window screenshot. Each test builds a
// workspace, installs its plug-in before the program starts, waits for a line that the plug-in or
// the program logs, then stops the processes and only afterwards asserts on the outcome, since a
// failed ASSERT leaves the test at once. Typing tests have an X server and a window manager of
// their own, and a script named zenity, put first in PATH, answers for the Save As dialog.
void InstallUserPlugin(const fs::path& root, const std::string& name, const std::string& text) {
  const fs::path dir = root / "config/drelk/plugins" / name;
  fs::create_directories(dir);
  test::WriteFile(dir / "plugin.lua", text);
}

// Searches the whole log on each try, so a line written before the call counts too. Gives false
// when the time runs out, which lets the caller stop its processes before it fails.
bool WaitForLog(const fs::path& log, const std::string& text, int seconds = 60) {
  return test::WaitFor([&] { return test::ReadFile(log).find(text) != std::string::npos; }, seconds);
}

// Shows every opened file in an editor-area tab and saves a document on the tick after it
// became unsaved (not inside the change itself, which the editor is still drawing).
constexpr const char* kSaver = R"(local tabs, pending, told = {}, {}, false
return {
  manifest = { display_name = "Saver", version = "1.0.0" },
  activate = function()
    drelk.events.on("file.opened", function(file)
      if file.path == "" or tabs[file.id] then return end
      local id = file.id
      tabs[id] = drelk.views.register({
        title = file.path:match("[^/]+$"), region = "main", mode = "document", path = file.path,
        render = function() drelk.editor.render(id) end,
      })
      drelk.editor.focus()
    end)
    drelk.events.on("editor.dirty_changed", function(change)
      if change.dirty then pending[change.id] = true end
    end)
    drelk.events.on("drelk.tick", function()
      -- Ready once a frame has drawn the active document, which takes the keyboard then.
      local active = drelk.editor.active()
      if active and drelk.editor.scroll(active).available and not told then
        told = true
        drelk.log.info("saver ready")
      end
      for id in pairs(pending) do
        pending[id] = nil
        local ok, why = drelk.editor.save(id)
        drelk.log.info("saver saved " .. tostring(ok) .. " " .. why .. ": " .. drelk.editor.get_text(id))
      end
    end)
  end,
})";

// Gives the keyboard to the program's window and lets the window manager settle.
void ActivateWindowOf(const std::string& display, int pid) {
  test::ActivateProgramWindow(display, pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// Gives the permission bits in octal with the newline that stat prints, for example "640\n".
std::string ModeText(const fs::path& path) {
  return test::RunProgram({"/usr/bin/stat", "-c", "%a", path.string()}).out;
}

TEST(EditorDocumentsProgram, TypedTextIsSavedByThePluginWithTheFileModeKept) {
  test::OwnXServer x;
  ASSERT_FALSE(x.display().empty());
  // A bare X server has no window manager; openbox runs here so that the program's window can be
  // activated and take the keys.
  const int wm = test::SpawnProgram({"/usr/bin/openbox", "--sm-disable"}, {{"DISPLAY", x.display()}});
  test::TempDir root;
  const fs::path ws = root / "W";
  fs::create_directories(ws);
  test::WriteFile(ws / "a.txt", "x\n");
  ::chmod((ws / "a.txt").c_str(), 0640);
  // The caret of a freshly opened document stands at the start, so the typed text lands before the
  // x.
  test::WriteFile(root / "expected.txt", "hellox\n");
  InstallUserPlugin(root.path(), "saver", kSaver);
  const fs::path log = root / "config/drelk/drelk.log";
  auto env = test::IsolatedEnv(root);
  env["DISPLAY"] = x.display();
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string(), "--open", (ws / "a.txt").string()}, env, root.str());
  const bool ready = WaitForLog(log, "saver ready");
  bool saved = false;
  if (ready) {
    auto xdo = [&](std::vector<std::string> args) { return test::Xdotool(x.display(), std::move(args)); };
    ActivateWindowOf(x.display(), pid);
    xdo({"type", "--delay", "80", "hello"});
    // The plug-in saves on the tick after a change, so there may be earlier entries with only part
    // of the word; the wait is for the whole of it. The space before the colon is there because
    // the reason is empty on success.
    saved = WaitForLog(log, "saver saved true : hellox", 30);
  }
  test::StopProgram(pid);
  test::StopProgram(wm);
  const std::string text = test::ReadFile(log);
  ASSERT_TRUE(ready) << text;
  EXPECT_TRUE(saved) << text;
  // Compares the file itself, since the logged text comes from the editor's buffer and not from
  // the disk.
  EXPECT_EQ(test::RunProgram({"/usr/bin/cmp", (ws / "a.txt").string(), (root / "expected.txt").string()}).exitCode, 0);
  // A save that put a new file in place of the old one would leave the default mode, such as 644
  // under a umask of 022, unless it carried the 0640 over.
  EXPECT_EQ(ModeText(ws / "a.txt"), "640\n");
}

// The workspace is real/W, and L links to real, so L/W is the same folder under another name. A
// guard that only compared path texts would not recognise it and would let the deletion through.
TEST(EditorDocumentsProgram, AnUntitledBufferIsSavedWhereTheDialogSaysAndTheGuardSeesThroughALink) {
  test::TempDir root;
  const fs::path real = root / "real";
  const fs::path ws = real / "W";
  fs::create_directories(ws);
  fs::create_directory_symlink(real, root / "L");
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  // Prints the chosen path and exits with 0 at once, as the dialog does when a user picks a file.
  test::WriteFile(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' '" + (ws / "new.txt").string() + "'\n");
  ::chmod((bin / "zenity").c_str(), 0755);
  // The flag is set before the work, so the steps run on one tick only, even if one of them
  // raises.
  InstallUserPlugin(root.path(), "maker", R"(return {
  manifest = { display_name = "Maker", version = "1.0.0" },
  activate = function()
    drelk.events.on("drelk.tick", function()
      if done then return end
      done = true
      local id = drelk.editor.new()
      assert(drelk.editor.set_text(id, "made\n"))
      local ok, why = drelk.editor.save()
      local paths = {}
      for _, d in ipairs(drelk.editor.list()) do paths[#paths + 1] = d.path end
      drelk.log.info("maker saved " .. tostring(ok) .. " [" .. why .. "] list: " .. table.concat(paths, ","))
      local gone, message = drelk.editor.delete_path(")" + (root / "L" / "W").string() + R"(")
      drelk.log.info("maker delete " .. tostring(gone) .. " " .. message)
    end)
  end,
})");
  const fs::path log = root / "config/drelk/drelk.log";
  auto env = test::IsolatedEnv(root);
  // The script's folder leads, so it is found before an installed zenity, while the rest of PATH
  // still serves other commands.
  env["PATH"] = bin.string() + ":" + std::getenv("PATH");
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, env, root.str());
  // This is the last line the plug-in logs, so the result of the save is in the log by then as
  // well.
  const bool deleted = WaitForLog(log, "maker delete ");
  test::StopProgram(pid);
  const std::string text = test::ReadFile(log);
  ASSERT_TRUE(deleted) << text;
  // The path in the list shows that the untitled document took on the name that the dialog gave.
  EXPECT_NE(text.find("maker saved true [] list: " + (ws / "new.txt").string()), std::string::npos) << text;
  EXPECT_EQ(test::ReadFile(ws / "new.txt"), "made\n");
  EXPECT_NE(text.find("maker delete false Cannot delete the workspace or its parent."), std::string::npos) << text;
  // The refusal is only a message; this checks that the folder is really still there.
  EXPECT_EQ(test::RunProgram({"/usr/bin/test", "-d", ws.string()}).exitCode, 0);
}

// The Save As helper keeps the frame loop waiting; what reaches the window meanwhile is queued.
// Keys typed into the window then must not land in the document once the dialog is gone, while
// typing after it still does.
TEST(EditorDocumentsProgram, KeysTypedWhileTheSaveAsDialogIsUpDoNotReachTheDocument) {
  test::OwnXServer x;
  ASSERT_FALSE(x.display().empty());
  const int wm = test::SpawnProgram({"/usr/bin/openbox", "--sm-disable"}, {{"DISPLAY", x.display()}});
  test::TempDir root;
  const fs::path ws = root / "W";
  fs::create_directories(ws);
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  // These two files link the test and the script. The script creates dialog-up when it starts,
  // then waits for dialog-done, at most 600 rounds of 0.1 s or about a minute, and prints the
  // path.
  const fs::path up = root / "dialog-up";
  const fs::path done = root / "dialog-done";
  // A dialog without a window of its own: the program's window keeps the keyboard.
  test::WriteFile(bin / "zenity", "#!/bin/sh\ntouch '" + up.string() + "'\ni=0\nwhile [ ! -e '" + done.string() +
                                      "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\nprintf '%s\\n' '" +
                                      (ws / "typed.txt").string() + "'\n");
  ::chmod((bin / "zenity").c_str(), 0755);
  // The save runs inside the tick and holds it until the script ends. The text is read before the
  // save, so the first entry is the "ab" that was handed over; after that an entry is written only
  // when the text differs from the last one. Keys that slipped through would therefore show up as
  // an entry of their own.
  InstallUserPlugin(root.path(), "asker", R"(local id, ticks, asked, last, ready = nil, 0, false, nil, false
return {
  manifest = { display_name = "Asker", version = "1.0.0" },
  activate = function()
    drelk.events.on("drelk.tick", function()
      ticks = ticks + 1
      if not id then
        id = drelk.editor.new()
        local view = drelk.views.register({ title = "untitled", region = "main", mode = "document",
                                            render = function() drelk.editor.render(id) end })
        view.focus()
        drelk.editor.focus()
        return
      end
      -- Typing may start once a frame has drawn the document, which takes the keyboard then.
      if not ready and drelk.editor.scroll(id).available then
        ready = true
        drelk.log.info("asker ready")
      end
      local text = drelk.editor.get_text(id)
      if text == "ab" and not asked then
        asked = true
        local ok, why = drelk.editor.save(id)
        drelk.log.info("asker saved " .. tostring(ok) .. " [" .. why .. "]")
      end
      if asked and text ~= last then
        last = text
        drelk.log.info("asker text [" .. text .. "]")
      end
    end)
  end,
})");
  const fs::path log = root / "config/drelk/drelk.log";
  auto env = test::IsolatedEnv(root);
  env["DISPLAY"] = x.display();
  env["PATH"] = bin.string() + ":" + std::getenv("PATH");
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, env, root.str());
  const bool ready = WaitForLog(log, "asker ready");
  bool asked = false;
  bool saved = false;
  bool typedAfter = false;
  if (ready) {
    auto xdo = [&](std::vector<std::string> args) { return test::Xdotool(x.display(), std::move(args)); };
    ActivateWindowOf(x.display(), pid);
    xdo({"type", "--delay", "80", "ab"});
    asked = test::WaitFor([&] { return fs::exists(up); }, 30);
    if (asked) {
      xdo({"type", "--delay", "80", "cd"});
      // The keys do not cancel each other out: let through, they would turn ab into abcd and a new
      // line, and the two BackSpaces would leave abc.
      xdo({"key", "--delay", "80", "Return", "BackSpace", "BackSpace"});
      // Gives the keys time to reach the window's queue while the dialog is still up.
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    // Written even when the script was never seen to start, so that a late one does not go on
    // waiting.
    test::WriteFile(done, "");
    saved = WaitForLog(log, "asker saved true []", 30);
    if (saved) {
      // Leaves a gap after the dialog, so that the next key counts as typed after it and not
      // during it.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      xdo({"type", "--delay", "80", "e"});
      typedAfter = WaitForLog(log, "asker text [abe]", 30);
    }
  }
  test::StopProgram(pid);
  test::StopProgram(wm);
  const std::string text = test::ReadFile(log);
  ASSERT_TRUE(ready) << text;
  ASSERT_TRUE(asked) << text;
  EXPECT_TRUE(saved) << text;
  EXPECT_TRUE(typedAfter) << text;
  EXPECT_EQ(test::ReadFile(ws / "typed.txt"), "ab");
  // The document went from what was saved straight to what was typed after the dialog.
  const std::size_t first = text.find("asker text [");
  ASSERT_NE(first, std::string::npos) << text;
  // Fifteen characters are the length of "asker text [ab]", closing bracket included, so a longer
  // text such as abc does not pass.
  EXPECT_EQ(text.compare(first, 15, "asker text [ab]"), 0) << text;
  // The second entry must be the one with abe. A leaked key would put another entry between them,
  // and the two positions would differ.
  EXPECT_EQ(text.find("asker text [", first + 1), text.find("asker text [abe]")) << text;
}

// Counts pixels of exactly this colour: the view fills a square with it.
int CountExact(const DecodedImage& image, uint8_t r, uint8_t g, uint8_t b) {
  int n = 0;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    if (image.pixels[i] == r && image.pixels[i + 1] == g && image.pixels[i + 2] == b) ++n;
  return n;
}

TEST(EditorDocumentsProgram, AGalleryHandlerShowsAPictureInItsOwnEditorAreaView) {
  test::TempDir root;
  const fs::path ws = root / "W";
  fs::create_directories(ws);
  // The content does not matter: the handler is chosen by the .png extension and draws a square of
  // its own without reading the file.
  test::WriteFile(ws / "p.png", "not really a picture");
  test::WriteFile(ws / "n.txt", "text\n");
  // The handler claims only .png. The tick then opens n.txt as text, so the same run also covers a
  // file that the handler has no part in.
  InstallUserPlugin(root.path(), "gallery", R"(return {
  manifest = { display_name = "Gallery", version = "1.0.0" },
  activate = function()
    assert(drelk.files.register_handler({ id = "viewer", label = "Pictures", extensions = { ".png" },
      open = function(request)
        drelk.views.register({
          title = "Picture " .. request.path:match("[^/]+$"), region = "main", mode = "document", path = request.path,
          render = function()
            local x, y = ui.get_cursor_screen_pos()
            ui.dl_rect_filled(x, y, x + 120, y + 120, "#00ff00")
            ui.dummy(120, 120)
            ui.text("GALLERY " .. request.path)
          end,
        })
        drelk.log.info("gallery opened " .. request.path .. " focus " .. request.focus)
      end }))
    drelk.events.on("drelk.tick", function()
      if done then return end
      done = true
      local r = drelk.files.open(")" + (ws / "n.txt").string() + R"(", "text")
      drelk.log.info("gallery text open kind " .. r.kind .. " ok " .. tostring(r.ok) .. " handler [" .. r.handler .. "]")
    end)
  end,
})");
  const fs::path log = root / "config/drelk/drelk.log";
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string(), "--open", (ws / "p.png").string(), "--shot-delay", "3000"},
                                     test::IsolatedEnv(root), root.str());
  const bool shot = WaitForLog(log, "window screenshot saved: ");
  test::StopProgram(pid);
  const std::string text = test::ReadFile(log);
  ASSERT_TRUE(shot) << text;
  EXPECT_NE(text.find("gallery opened " + (ws / "p.png").string() + " focus activate"), std::string::npos) << text;
  // The empty brackets show that no handler took the text file.
  EXPECT_NE(text.find("gallery text open kind text ok true handler []"), std::string::npos) << text;
  const std::string saved = "window screenshot saved: ";
  const std::size_t at = text.find(saved);
  // Takes the rest of the log line after the label, up to its newline, as the path of the
  // screenshot.
  const std::string path = text.substr(at + saved.size(), text.find('\n', at) - at - saved.size());
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(path, fs::path(keep) / "gallery.png", fs::copy_options::overwrite_existing);
  }
  const DecodedImage image = DecodeImageFile(path, 8192, 1 << 26);
  ASSERT_TRUE(image.error.empty()) << path << " " << image.error;
  // The square has 120 x 120 = 14400 pixels; more than 10000 leaves room for a part that is
  // covered or cut off.
  EXPECT_GT(CountExact(image, 0, 255, 0), 100 * 100) << path;
}

// A file named on the command line is opened outside any Lua call: an answer whose fields
// raise when read must not end the program.
TEST(EditorDocumentsProgram, AHandlerAnswerThatRaisesWhenReadLeavesTheProgramRunning) {
  test::TempDir root;
  const fs::path ws = root / "W";
  fs::create_directories(ws);
  test::WriteFile(ws / "x.lens", "lens bytes");
  // The returned table is empty, so reading any field of it goes to __index, which raises.
  InstallUserPlugin(root.path(), "lens", R"(return {
  manifest = { display_name = "Lens", version = "1.0.0" },
  activate = function()
    assert(drelk.files.register_handler({ id = "viewer", extensions = { ".lens" }, open = function(request)
      drelk.log.info("lens opened " .. request.path)
      return setmetatable({}, { __index = function() error("lens answer has no fields") end })
    end }))
    drelk.events.on("drelk.tick", function()
      if done then return end
      done = true
      drelk.log.info("lens still running")
    end)
  end,
})");
  const fs::path log = root / "config/drelk/drelk.log";
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string(), "--open", (ws / "x.lens").string()},
                                     test::IsolatedEnv(root), root.str());
  const bool running = WaitForLog(log, "lens still running");
  test::StopProgram(pid);
  const std::string text = test::ReadFile(log);
  ASSERT_TRUE(running) << text;
  // Shows that the handler really ran and returned its raising answer; without this, a program
  // that never opened the file would pass too.
  EXPECT_NE(text.find("lens opened " + (ws / "x.lens").string()), std::string::npos) << text;
  // Lua calls its panic function for an error that no protected call catches, and ends the process
  // if that function returns.
  EXPECT_EQ(text.find("lua panic"), std::string::npos) << text;
}

}  // namespace
}  // namespace drelk
