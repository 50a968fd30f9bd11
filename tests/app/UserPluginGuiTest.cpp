// The program a user builds, started from its own build folder in a normal run, loads the
// plug-ins of the user root: the README's guide examples and plug-ins that report back. The
// document-view example shows opened files in editor-area tabs that take typing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "ui/codeedit/CodeEditor.h"
#include "support/ProgramCopy.h"
#include "support/ReadmeBlocks.h"
#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Takes the Lua text straight from the README, so the tests run what a reader would copy. Tests
// that depend on the block check first that it is not empty, which tells a lost marker from a
// broken plug-in.
std::string GuideExample(const std::string& marker = "plugin-guide") { return test::ReadmeLuaBlock(marker); }

// Has to run before the program starts. The folder name serves as the plug-in's name in the log,
// as in "hello: activated".
void InstallUserPlugin(const test::TempDir& root, const std::string& name, const std::string& text) {
  const fs::path dir = root / "config/drelk/plugins" / name;
  fs::create_directories(dir);
  test::WriteFile(dir / "plugin.lua", text);
}

// Starts the program with nothing but a workspace and returns when it has ended, so one of the
// installed plug-ins must call drelk.quit(). The log can be read whole afterwards.
test::ProgramResult RunNormally(const test::TempDir& root) {
  fs::create_directories(root / "ws");
  return test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
}

// The plug-in proves that it ran by writing a file at a path spliced into its Lua source, which
// does not depend on the wording of the log. The log is printed only if that file is absent.
TEST(UserPlugins, AUserPluginRunsInANormalStartOfTheBuiltProgram) {
  test::TempDir root;
  const fs::path marker = root / "ran.txt";
  InstallUserPlugin(root, "marker", R"(return {
  manifest = { display_name = "Marker", version = "1.0.0" },
  activate = function()
    local f = assert(io.open(")" + marker.string() + R"(", "w"))
    f:write("ran")
    f:close()
    drelk.quit()
  end,
})");
  const auto r = RunNormally(root);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(fs::exists(marker)) << test::ReadFile(root / "config/drelk/drelk.log");
  // The built program's own plug-in root exists, so the scan reached the user root.
  EXPECT_TRUE(fs::is_directory(fs::path(DRELK_BINARY).parent_path() / "plugins"));
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(log.find("plugins dir missing"), std::string::npos) << log;
}

// Two plug-ins work together: the README's example registers its view and command, and the probe
// writes what the program knows of them to the log. The assertions below read that log after the
// probe has ended the run.
TEST(UserPlugins, TheReadmeGuideExampleActivatesWithItsView) {
  const std::string example = GuideExample();
  ASSERT_FALSE(example.empty()) << "README.md lost its plugin-guide markers";
  test::TempDir root;
  InstallUserPlugin(root, "hello", example);
  // On the first tick after start-up, when every plug-in has activated, it logs what the panel
  // list holds and ends the run.
  InstallUserPlugin(root, "zz-probe", R"(return {
  manifest = { display_name = "Probe", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.panels.bind())
    drelk.events.once("drelk.tick", function() client.read('panel_list', {}, function(answer)
      for _, panel in ipairs(answer.ok and answer.result.panels or {}) do
        drelk.log.info("probe panel: " .. panel.title .. " in " .. panel.region)
      end
      local commands = {}
      for _, entry in ipairs(drelk.commands.list()) do commands[#commands + 1] = entry.id end
      drelk.log.info("probe commands: " .. table.concat(commands, ","))
      drelk.log.info("probe notifications: " .. drelk.notifications.count())
      drelk.quit()
    end) end)
  end,
})");
  const auto r = RunNormally(root);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("[info] hello: activated"), std::string::npos) << log;
  EXPECT_NE(log.find("[info] probe panel: Hello in sidebar"), std::string::npos) << log;
  EXPECT_NE(log.find("hello.greet"), std::string::npos) << log;
  EXPECT_NE(log.find("[info] probe notifications: 1"), std::string::npos) << log;
}

// Reads the whole log again on each poll, so a text written before the call counts too. It suits
// lines that appear once in a run; a second occurrence cannot be told from the first.
bool WaitForLog(const fs::path& log, const std::string& text, int seconds = 60) {
  return test::WaitFor([&] { return test::ReadFile(log).find(text) != std::string::npos; }, seconds);
}

// The window screenshot the run logged, decoded; empty when there is none.
DecodedImage LoggedScreenshot(const std::string& log, std::string& path) {
  // The first screenshot line in the log decides. Without one, path keeps its old value and the
  // image has no pixels and no error set, which is why callers check the width besides the error.
  const std::string saved = "window screenshot saved: ";
  const std::size_t at = log.find(saved);
  if (at == std::string::npos) return {};
  path = log.substr(at + saved.size(), log.find('\n', at) - at - saved.size());
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(path, fs::path(keep) / ("docview-" + fs::path(path).filename().string()),
                  fs::copy_options::overwrite_existing);
  }
  return DecodeImageFile(path, 8192, 1 << 26);
}

// Pixels near a palette colour: text is drawn with subpixel coverage, so few are exact.
int CountColour(const DecodedImage& image, uint32_t packed) {
  // Compares one channel with the low byte of b. The packed colour holds red lowest, so 0xFF8040
  // is red 0x40, green 0x80 and blue 0xFF, reached by shifts of 0, 8 and 16. The casts keep the
  // difference signed; in unsigned arithmetic a channel darker than the target would wrap around.
  auto near = [](uint8_t a, uint32_t b) { return std::abs(static_cast<int>(a) - static_cast<int>(b & 0xFF)) <= 24; };
  int n = 0;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    if (near(image.pixels[i], packed) && near(image.pixels[i + 1], packed >> 8) && near(image.pixels[i + 2], packed >> 16))
      ++n;
  }
  return n;
}

// Logs the caret once a document is active and drawn, and from the first change of its dirty state on,
// every new text of that document.
constexpr const char* kEditorProbe = R"(return {
  manifest = { display_name = "Editor probe", version = "1.0.0" },
  activate = function()
    local told, watched, last = false, nil, nil
    drelk.events.on("editor.dirty_changed", function(change) watched = change.id end)
    drelk.events.on("drelk.tick", function()
      local here, active = drelk.editor.location(), drelk.editor.active()
      -- Told once a frame has drawn the active document, which takes the keyboard then.
      if here and not told and active and drelk.editor.scroll(active).available then
        told = true
        drelk.log.info(string.format("probe location: %s line %d column %d", here.path, here.line, here.column))
      end
      if watched then
        local text = drelk.editor.get_text(watched)
        if text ~= last then
          last = text
          drelk.log.info("probe text: " .. text:gsub("\n", "|"))
        end
      end
    end)
  end,
})";

// Lays out a workspace with one C file and installs the README's document view together with the
// probe. The order of the members matters: ws and log are built from root, so root must be
// declared first. The temporary folder belongs to this object, so tests stop the program before it
// goes out of scope.
struct DocviewRun {
  test::TempDir root;
  fs::path ws = root / "ws";
  fs::path log = root / "config/drelk/drelk.log";

  DocviewRun() {
    fs::create_directories(ws);
    // Tests rely on this exact text: caret positions count lines from zero, so 1:0 stands before
    // "int main" and 2:4 before "return".
    test::WriteFile(ws / "a.c", "/* a.c */\nint main(void) {\n    return 0;\n}\n");
    InstallUserPlugin(root, "docview", GuideExample("plugin-guide-docview"));
    InstallUserPlugin(root, "probe", kEditorProbe);
  }
};

// The caret given on the command line must come back through the probe's log line, and the colours
// are then looked for in the screenshot. The program does not end by itself here, so the test
// waits for the screenshot and stops it.
TEST(UserPlugins, TheReadmeDocumentViewShowsAnOpenedFileColouredWithItsCaret) {
  ASSERT_FALSE(GuideExample("plugin-guide-docview").empty()) << "README.md lost its docview markers";
  DocviewRun run;
  const int pid = test::SpawnProgram({DRELK_BINARY, run.ws.string(), "--open", (run.ws / "a.c").string(), "--shot-caret",
                                      "2:4", "--shot-delay", "3000"},
                                     test::IsolatedEnv(run.root), run.root.str());
  const bool shot = WaitForLog(run.log, "window screenshot saved: ");
  // Stopped before the first assertion on the outcome, because a failing ASSERT returns at once
  // and would leave the program running.
  test::StopProgram(pid);
  const std::string log = test::ReadFile(run.log);
  ASSERT_TRUE(shot) << log;
  EXPECT_NE(log.find("probe location: " + (run.ws / "a.c").string() + " line 2 column 4"), std::string::npos) << log;
  std::string path;
  const DecodedImage image = LoggedScreenshot(log, path);
  ASSERT_TRUE(image.error.empty() && image.width == 1280) << path << " " << image.error;
  // "int", "void" and "return" in the keyword colour, the comment in the comment colour.
  const Palette palette = CodeEditor::DefaultPalette();
  EXPECT_GT(CountColour(image, palette[1]), 30) << path;
  EXPECT_GT(CountColour(image, palette[11]), 20) << path;
}

// Typing goes to the focused window of the display, so the run has an X server and a window
// manager of its own.
TEST(UserPlugins, TypingReachesTheFocusedDocumentViewAndMarksItUnsaved) {
  test::OwnXServer x;
  ASSERT_FALSE(x.display().empty());
  // xdotool's windowactivate asks the window manager to activate a window, so it needs one on this
  // display.
  const int wm = test::SpawnProgram({"/usr/bin/openbox", "--sm-disable"}, {{"DISPLAY", x.display()}});
  DocviewRun run;
  auto env = test::IsolatedEnv(run.root);
  env["DISPLAY"] = x.display();
  const std::string file = (run.ws / "a.c").string();
  // Kept to show at the end that typing changed the document in memory and not the file.
  const std::string before = test::ReadFile(file);
  // The screenshot delay is three times that of the other runs, which leaves room for the typing
  // before the picture is taken.
  const int pid = test::SpawnProgram({DRELK_BINARY, run.ws.string(), "--open", file, "--shot-caret", "1:0",
                                      "--shot-delay", "9000"},
                                     env, run.root.str());
  // The probe logs the location only after a frame has drawn the active document. Keys sent
  // earlier could arrive before the view has the keyboard.
  const bool ready = WaitForLog(run.log, "probe location: ");
  auto xdo = [&](std::vector<std::string> args) { return test::Xdotool(x.display(), std::move(args)); };
  bool typed = false;
  if (ready) {
    const auto found = xdo({"search", "--sync", "--pid", std::to_string(pid)});
    // The search prints one window id per line and may find several for the process; the first is
    // used.
    const std::string window = found.out.substr(0, found.out.find('\n'));
    xdo({"windowactivate", "--sync", window});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    xdo({"type", "--delay", "60", "int x;"});
    // The probe writes line breaks as "|", so this is the file's first line followed by "int x;"
    // inserted at the caret, directly before "int main".
    typed = WaitForLog(run.log, "probe text: /* a.c */|int x;int main", 20);
  }
  const bool shot = WaitForLog(run.log, "window screenshot saved: ");
  // Both processes are stopped before the results are asserted, so that neither survives a failed
  // check.
  test::StopProgram(pid);
  test::StopProgram(wm);
  const std::string log = test::ReadFile(run.log);
  ASSERT_TRUE(ready) << log;
  EXPECT_TRUE(typed) << log;
  EXPECT_TRUE(shot) << log;
  EXPECT_EQ(test::ReadFile(file), before) << "typing must not save";
  std::string path;
  const DecodedImage image = LoggedScreenshot(log, path);
  EXPECT_TRUE(image.error.empty() && image.width > 0) << path;
}

// The comparer plug-in answers compare.open by opening both sides, and the document view installed
// by DocviewRun shows them. The a.c of the workspace is not opened in this run.
TEST(UserPlugins, ACompareRequestShowsBothFilesInTwoTabs) {
  DocviewRun run;
  test::WriteFile(run.ws / "left.c", "int left;\n");
  test::WriteFile(run.ws / "right.c", "int right;\n");
  InstallUserPlugin(run.root, "comparer", R"(return {
  manifest = { display_name = "Comparer", version = "1.0.0" },
  activate = function()
    drelk.events.on("compare.open", function(pair)
      for _, side in ipairs({ pair.left, pair.right }) do
        local id, err = drelk.editor.open(side)
        drelk.log.info("comparer opened " .. side .. ": " .. tostring(id) .. " " .. tostring(err))
      end
    end)
  end,
})");
  const int pid = test::SpawnProgram({DRELK_BINARY, run.ws.string(), "--compare", (run.ws / "left.c").string(),
                                      (run.ws / "right.c").string(), "--shot-delay", "3000"},
                                     test::IsolatedEnv(run.root), run.root.str());
  const bool shot = WaitForLog(run.log, "window screenshot saved: ");
  test::StopProgram(pid);
  const std::string log = test::ReadFile(run.log);
  ASSERT_TRUE(shot) << log;
  // The ids follow the order of opening, left before right, and show that no other document was
  // opened first. The closing "nil" is the error value, so the call reported none.
  EXPECT_NE(log.find("comparer opened " + (run.ws / "left.c").string() + ": buf:1 nil"), std::string::npos) << log;
  EXPECT_NE(log.find("comparer opened " + (run.ws / "right.c").string() + ": buf:2 nil"), std::string::npos) << log;
  std::string path;
  const DecodedImage image = LoggedScreenshot(log, path);
  ASSERT_TRUE(image.error.empty() && image.width == 1280) << path;
  EXPECT_GT(CountColour(image, CodeEditor::DefaultPalette()[1]), 10) << path;
}

}  // namespace
}  // namespace drelk
