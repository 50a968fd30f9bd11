// Main views without a window system: the answers of a document's close veto, and views
// drawn as plain ImGui windows (no dock tree installed), where the actions button sits in the
// window unless the header is hidden and window names are the bare keys without an icon font.
#include <gtest/gtest.h>

#include <algorithm>
#include <lua.hpp>
#include <string>

#include "../WorkbenchTestSupport.h"
#include "imgui_internal.h"
#include "ui/dock/DockTree.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

using test::HeadlessImGui;
using test::TestLua;

constexpr const char* kFailurePrefix = "lua callback failed [editor:";

long CountErrorsWith(const std::string& text) {
  const std::vector<std::string> errors = test::LogTexts(kLogError);
  return std::count_if(errors.begin(), errors.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(MainAreaViewsTest, TheVetoAnswersWithItsBooleanAndAFailureKeepsTheDocument) {
  TestLua lua;
  PanelRegistry registry;
  struct Case {
    const char* body;
    bool answer;
    const char* logged;  // expected in one error line, or null for none
  } cases[] = {
      {"return false", false, nullptr},
      {"return true", true, nullptr},
      {"", true, nullptr},
      {"return nil", true, nullptr},
      {"return 0", true, nullptr},
      {"return 'no'", true, nullptr},
      {"return false, true", false, nullptr},
      {"error('disk is full')", false, "disk is full"},
      {"error({})", false, "Unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string id = registry.AddMainView("Doc", "", LuaRef(), LuaRef(), false);
    registry.SetViewCloseHandlers(id, lua.Eval(std::string("return function() ") + c.body + " end"), LuaRef());
    const std::string label = "lua callback failed [editor:" + id + " before_close]: ";
    const long before = CountErrorsWith(label);
    const int top = lua_gettop(lua.raw());
    EXPECT_EQ(registry.ConfirmViewClose(lua.state(), registry.main_views.back()), c.answer);
    EXPECT_EQ(lua_gettop(lua.raw()), top);
    EXPECT_EQ(CountErrorsWith(label), before + (c.logged ? 1 : 0));
    if (c.logged) {
      const std::vector<std::string> errors = test::LogTexts(kLogError);
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.back().rfind(label, 0), 0u) << errors.back();
      EXPECT_NE(errors.back().find(c.logged), std::string::npos) << errors.back();
    }
  }
  EXPECT_EQ(CountErrorsWith(kFailurePrefix), 2);
}

class UndockedViews : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DockTree::Current(), nullptr); }
  // One view at a time, sized so that its content has room.
  void Frame() {
    imgui_.Frame([&] {
      ImGui::SetNextWindowSize(ImVec2(300, 200));
      registry_.RenderMainArea(lua_.state(), 0);
    });
  }
  void Click(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(at.x, at.y);
    Frame();
    io.AddMouseButtonEvent(0, true);
    Frame();
    io.AddMouseButtonEvent(0, false);
    Frame();
  }

  HeadlessImGui imgui_;
  TestLua lua_;
  PanelRegistry registry_;
};

TEST_F(UndockedViews, TheActionsButtonIsInTheWindowUnlessTheHeaderIsHidden) {
  lua_.Run("drawn = 0");
  for (const bool header_hidden : {false, true}) {
    SCOPED_TRACE(header_hidden ? "header hidden" : "with header");
    const std::string id =
        registry_.AddMainView("Notes", "", lua_.Eval("return function() drawn = drawn + 1 end"), LuaRef(), header_hidden);
    Frame();
    Frame();
    const std::string key = registry_.main_views.back().window_key;
    ImGuiWindow* window = ImGui::FindWindowByName(key.c_str());
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(window->Name, key.c_str()) << "no icon font: the bare window key";
    EXPECT_EQ((window->Flags & ImGuiWindowFlags_NoTitleBar) != 0, header_hidden);
    // The button comes first in the window, where the content starts.
    Click(ImVec2(window->DC.CursorStartPos.x + 4, window->DC.CursorStartPos.y + 4));
    const ImGuiID popup = ImHashStr("panel-capture-actions", 0, window->ID);
    EXPECT_EQ(ImGui::IsPopupOpen(popup, ImGuiPopupFlags_AnyPopupLevel), !header_hidden);
    ASSERT_TRUE(registry_.RemovePanel(id));
    imgui_.Frame([] { ImGui::ClosePopupsOverWindow(nullptr, false); });
  }
  lua_.Run("assert(drawn >= 4)");
}

}  // namespace
}  // namespace drelk
