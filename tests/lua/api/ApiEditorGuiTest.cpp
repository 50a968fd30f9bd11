// drelk.editor drawing in a real GLFW window: render and scroll in one frame, the right click,
// render_diff's options and patch limit, and cut and paste through the X clipboard of a server
// of the test's own.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "imgui_internal.h"
#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "lua/api/EditorFamily.h"
#include "support/TestSupport.h"
#include "ui/ImGuiTestWindow.h"

namespace drelk {
namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 400;

// The window, an editor service with the family installed, and frames drawn in a host window.
struct EditorFamilyWindow {
  EditorFamilyWindow() {
    // Without a display the constructor stops here and host stays null, so a test must assert
    // w.window before it uses w.host or calls Frame.
    if (!window) return;
    // By default ImGui may spread queued input events over several frames. With that off, a press
    // queued before a frame counts in that very frame, which the right-click checks rely on.
    ImGui::GetIO().ConfigInputTrickleEventQueue = false;
    service.eventBus = &bus;
    service.languages = &languages;
    host = std::make_unique<test::LuaHost>([this](RegistrarServices& services) {
      services.events = &bus;
      services.editor = &service;
      services.languages = &languages;
    });
    host->lua.view()["DIR"] = dir.str();
    host->Run(test::kLuaCheckHelpers);
  }
  // The Lua host holds pointers to bus, service and languages, so it goes first, while they still
  // exist.
  ~EditorFamilyWindow() { host.reset(); }

  // Runs the chunk between Begin and End of an undecorated window that fills the GLFW window, so
  // screen positions such as (200, 100) fall inside it. Only a capturing frame replaces pixels;
  // other frames leave the last capture in place.
  void Frame(const std::string& chunk, bool capture = false) {
    window.Frame(
        [&] {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
          ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
          host->Run(chunk);
          ImGui::End();
        },
        [&] {
          if (capture) pixels = window.ReadPixels(fbWidth, fbHeight);
        });
  }

  test::TempDir dir;
  test::ImGuiTestWindow window{kWidth, kHeight};
  EventBus bus;
  LanguageRegistry languages;
  EditorService service;
  std::unique_ptr<test::LuaHost> host;
  std::vector<uint8_t> pixels;
  int fbWidth = 0, fbHeight = 0;
};

TEST(ApiEditorGui, RenderThenScrollInOneFrameReachesTheLastLine) {
  EditorFamilyWindow w;
  ASSERT_TRUE(w.window) << "no display";
  std::string text;
  // With the last line the file has 121 lines, far more than a window 400 pixels high can show, so
  // the region has to scroll.
  for (int i = 1; i <= 120; ++i) text += "line " + std::to_string(i) + "\n";
  text += "THE LAST LINE";
  test::WriteFile(w.dir / "long.txt", text);
  w.host->Run(R"(
    ID = assert(drelk.editor.open(DIR .. '/long.txt'))
    local s = drelk.editor.scroll(ID, 0.5)
    assert(s.available == false and s.ratio == 0 and s.maximum == 0, 'never rendered')
    eq(drelk.editor.render('buf:404'), false, 'unknown buffer')
  )");
  w.Frame("drelk.editor.render(ID)");  // the region learns its content size
  // ImGui takes a window's scroll range from the content size of the frame before, hence the frame
  // above. The ratio 2 lies past the end and has to come back as 1.
  w.Frame(R"(
    drelk.editor.render(ID)
    S = drelk.editor.scroll(ID, 2)
  )");
  w.host->Run(R"(
    assert(S.available, 'drawn this frame'); eq(S.ratio, 1, 'clamped to the bottom'); assert(S.maximum > 0)
  )");
  // In Lua 0 / 0 is NaN. The position is read one frame later without a ratio, so a move that took
  // effect only with the next frame would show up too.
  w.Frame("drelk.editor.render(ID); S = drelk.editor.scroll(ID, 0 / 0)");
  w.Frame("drelk.editor.render(ID); S = drelk.editor.scroll(ID)", true);
  w.host->Run("assert(S.available); eq(S.ratio, 1, 'a NaN only reads')");
  test::SaveTestShot(w.dir.path(), "editor-scrolled", w.fbWidth, w.fbHeight, w.pixels);
  const std::string id = w.host->lua.view()["ID"];
  // Looks at ImGui's own window, so the bottom position is proved apart from the numbers the Lua
  // call reported.
  ImGuiWindow* child = ImGui::FindWindowByID(w.service.documents.FindById(id)->scrollWindowId);
  ASSERT_NE(child, nullptr);
  EXPECT_GT(child->ScrollMax.y, 0.0f);
  EXPECT_FLOAT_EQ(child->Scroll.y, child->ScrollMax.y);

  // A right click reports once, on the frame of the press.
  w.Frame("R = drelk.editor.render(ID)");
  // Hovering alone has to give false; the later frames then separate the press of button 1, the
  // right one, from its release.
  test::ImGuiTestWindow::MouseMove(200, 100);
  w.Frame("R = drelk.editor.render(ID)");
  w.host->Run("eq(R, false, 'hover')");
  test::ImGuiTestWindow::MouseButton(1, true);
  w.Frame("R = drelk.editor.render(ID)");
  w.host->Run("eq(R, true, 'press')");
  test::ImGuiTestWindow::MouseButton(1, false);
  w.Frame("R = drelk.editor.render(ID)");
  w.host->Run("eq(R, false, 'after the press')");
}

TEST(ApiEditorGui, RenderDiffReadsItsOptionsAndCutsThePatch) {
  EditorFamilyWindow w;
  ASSERT_TRUE(w.window) << "no display";
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  sol::state_view lua = w.host->lua.view();
  struct Case {
    const char* options;
    float overview;
    float lineHeight;
    std::optional<ImU32> added;
    ImVec2 size;
  };
  const ImU32 text = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Text]);
  // Out-of-range numbers are clamped: an overview width of 5 becomes 12 and 1000 becomes 240, a
  // line height of 10 becomes 3, a height of 99999 becomes 16384. NaN, infinity and strings given
  // for numbers fall back to the defaults. In '#f00' each digit is doubled, giving 255, 0, 0; the
  // last pair of '#00FF0080' is the alpha, 128. A colour name is not read, so the text colour
  // stays.
  for (const Case& c : {
           Case{"{}", 80, 1, text, {300, 200}},
           Case{"{overview_width = 5, line_height = 10}", 12, 3, text, {300, 200}},
           Case{"{overview_width = 1000, line_height = 0, width = 0, height = 99999}", 240, 1, text, {1, 16384}},
           Case{"{overview_width = 0/0, line_height = '2', width = 1/0}", 80, 1, text, {300, 200}},
           Case{"{added = '#f00'}", 80, 1, IM_COL32(255, 0, 0, 255), {300, 200}},
           Case{"{added = '#00FF0080'}", 80, 1, IM_COL32(0, 255, 0, 128), {300, 200}},
           Case{"{added = 'red'}", 80, 1, text, {300, 200}},
       }) {
    const sol::table options = lua.script(std::string("return ") + c.options).get<sol::table>();
    const DiffRequest r = ReadDiffOptions(options, style, ImVec2(300, 200));
    EXPECT_EQ(r.options.overview_width, c.overview) << c.options;
    EXPECT_EQ(r.options.line_height, c.lineHeight) << c.options;
    EXPECT_EQ(r.options.added, *c.added) << c.options;
    EXPECT_EQ(r.size.x, c.size.x) << c.options;
    EXPECT_EQ(r.size.y, c.size.y) << c.options;
  }
  // The size passed in is bounded as well: a negative width of -5 ends as 1.
  EXPECT_EQ(ReadDiffOptions(lua.create_table(), style, ImVec2(-5, 0)).size.x, 1.0f);

  std::string patch = "--- a/x.c\n+++ b/x.c\n@@ -1,1 +1,1 @@\n-int a;\n+int b;\n";
  while (patch.size() < 1572864) patch += "+int filler_line_of_the_patch;\n";
  lua["PATCH"] = patch;
  w.host->Run("drelk.editor.render_diff(PATCH, 'c', {})");  // outside a frame: nothing drawn
  EXPECT_TRUE(w.service.diffViews.empty());
  w.Frame("drelk.editor.render_diff(PATCH, 'c', {added = '#f00', overview_width = 40})", true);
  ASSERT_EQ(w.service.diffViews.size(), 1u);
  EXPECT_EQ(w.service.diffViews.begin()->second.text().size(), 1048576u);
  EXPECT_EQ(w.service.diffViews.begin()->second.text(), patch.substr(0, 1048576));
  test::SaveTestShot(w.dir.path(), "editor-diff", w.fbWidth, w.fbHeight, w.pixels);
}

// The clipboard is shared by every window of a display, so the round trip runs on a server
// no other test draws on.
TEST(ApiEditorGui, CutThenPasteRoundTripsThroughTheClipboard) {
  // Declared before the window, so the X server outlives everything drawn on it.
  const test::ProcessDisplay x;
  ASSERT_FALSE(x.display().empty());
  {
    EditorFamilyWindow w;
    ASSERT_TRUE(w.window) << "no window on " << x.display();
    test::WriteFile(w.dir / "c.txt", "hello world");
    // The search selects its first match, and that selection is what cut removes; without it there
    // would be nothing to cut.
    w.host->Run(R"(
      ID = assert(drelk.editor.open(DIR .. '/c.txt'))
      eq(drelk.editor.search('hello', 1, true).current, 1)
      eq(drelk.editor.edit_state().can_cut, true)
      drelk.editor.cut()
      eq(drelk.editor.get_text(ID), ' world')
      eq(drelk.editor.edit_state().can_paste, true)
    )");
    // GLFW owns this string and it lasts only until the next clipboard call, so it is compared at
    // once and fetched anew after the copy below.
    const char* clip = glfwGetClipboardString(w.window.window());
    ASSERT_NE(clip, nullptr);
    EXPECT_STREQ(clip, "hello");
    EXPECT_TRUE(w.service.documents.FindById(w.service.documents.ActiveId())->dirty);
    // Column 6 is the end of ' world', so the paste appends. One undo takes back the whole paste
    // but not the cut before it.
    w.host->Run(R"(
      drelk.editor.reveal_location({buffer = ID, path = '', line = 0, column = 6})
      drelk.editor.paste()
      eq(drelk.editor.get_text(ID), ' worldhello')
      drelk.editor.undo()
      eq(drelk.editor.get_text(ID), ' world')
      drelk.editor.select_all(); drelk.editor.copy()
    )");
    EXPECT_STREQ(glfwGetClipboardString(w.window.window()), " world");
  }
}

}  // namespace
}  // namespace drelk
