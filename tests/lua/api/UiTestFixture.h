#pragma once
// One fixture for the tests of the `ui` family: a real window with an ImGui context on the
// GLFW back end and the workbench test fonts, the scripting host with the family installed,
// the log records of the test, and frames in which a Lua draw function runs in a host window
// under the plug-in UI guard. Every frame checks that the host's ImGui stacks and the Lua
// stack are as they were before the plug-in drew. Input goes in through io.Add*Event.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imgui_internal.h"
#include "lua/LuaTestHost.h"
#include "support/TestSupport.h"
#include "ui/ImGuiConfig.h"
#include "ui/ImGuiTestWindow.h"
#include "ui/UiErrorLog.h"
#include "ui/fonts/FontManager.h"
#include "ui/fonts/FontTestSupport.h"
#include "ui/fonts/IconFont.h"
#include "ui/images/TextureCache.h"
#include "ui/workbench/PluginUiGuard.h"

namespace drelk::test {

// The state the host owns around a plug-in render, compared before and after it.
struct UiHostState {
  ImGuiErrorRecoveryState stacks;
  ImGuiWindow* window = nullptr;
  int tabBars = 0;
  int openPopups = 0;  // not compared: a view's popup stays open across frames
  int channels = 0;
  int clipRects = 0;

  static UiHostState Take() {
    ImGuiContext& g = *GImGui;
    UiHostState s;
    ImGui::ErrorRecoveryStoreState(&s.stacks);
    s.window = g.CurrentWindow;
    s.tabBars = g.CurrentTabBarStack.Size;
    s.openPopups = g.OpenPopupStack.Size;
    s.channels = g.CurrentWindow->DrawList->_Splitter._Count;
    s.clipRects = g.CurrentWindow->DrawList->_ClipRectStack.Size;
    return s;
  }
  bool operator==(const UiHostState& o) const {
    return std::memcmp(&stacks, &o.stacks, sizeof(stacks)) == 0 && window == o.window && tabBars == o.tabBars &&
           channels == o.channels && clipRects == o.clipRects;
  }
};

// What test helpers in Lua record for the C++ side of a test.
struct UiProbe {
  std::vector<ImRect> items;  // test_item(): the last item's rectangle, in call order
  ImDrawList* drawList = nullptr;
  int vertexMark = 0;  // test_mark(): where the vertices of interest begin
  std::vector<ImVec2> cursors;
};

inline UiProbe*& CurrentUiProbe() {
  static UiProbe* probe = nullptr;
  return probe;
}

// The X clipboard is shared by every window test on the display; a suite can keep its own.
inline std::string& PrivateClipboard() {
  static std::string text;
  return text;
}
inline void UsePrivateClipboard() {
  ImGuiPlatformIO& io = ImGui::GetPlatformIO();
  io.Platform_SetClipboardTextFn = [](ImGuiContext*, const char* text) { PrivateClipboard() = text ? text : ""; };
  io.Platform_GetClipboardTextFn = [](ImGuiContext*) -> const char* { return PrivateClipboard().c_str(); };
}

class UiFamilyFixture : public ::testing::Test {
 protected:
  static constexpr int kWidth = 800, kHeight = 600;

  void SetUp() override {
    ASSERT_TRUE(window_) << "no window with an OpenGL 3.2 context";
    ASSERT_TRUE(AddWorkbenchTestFonts(ImGui::GetIO(), dir_.path(), icons_));
    // The program's error handling: recovery without asserts, reports logged as errors.
    errorLog_.Install();
    fonts_.uiSize = 15.0f;
    fonts_.editorRegular = ImGui::GetIO().Fonts->AddFontFromFileTTF(kDejaVuSansMono.c_str(), 15);
    host_ = std::make_unique<LuaHost>([this](RegistrarServices& services) {
      services.icon_font = &icons_;
      services.fonts = &fonts_;
      services.textures = textures_;
      MoreServices(services);
    });
    L = host_->lua.raw();
    CurrentUiProbe() = &probe_;
    RegisterHelpers();
  }

  void TearDown() override {
    CurrentUiProbe() = nullptr;
    for (const LogEntry& entry : log_.Records())
      EXPECT_EQ(entry.text.find("Assertion failed"), std::string::npos) << entry.text;
    host_.reset();
  }

  // What a suite adds to the services the family is installed with.
  virtual void MoreServices(RegistrarServices&) {}

  // The function a chunk returns ("return function() ... end").
  LuaRef Function(const std::string& chunk) {
    std::vector<LuaRef> results;
    std::string error;
    EXPECT_TRUE(host_->lua.RunChunk(chunk, "=uitest", &results, &error)) << error;
    return results.empty() ? LuaRef() : results.front();
  }

  // A Lua expression's value as text.
  std::string Value(const std::string& expression) {
    std::vector<LuaRef> results;
    std::string error;
    EXPECT_TRUE(host_->lua.RunChunk("return tostring(" + expression + ")", "=value", &results, &error)) << error;
    if (results.empty()) return "";
    results.front().Push(L);
    std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return text;
  }

  // Draws `frames` frames of `fn` in the host window under the guard; `before(frame)` runs
  // ahead of each frame (input events), `after()` inside the window after the render. Answers
  // the last frame's Run result.
  bool Frames(const LuaRef& fn, int frames = 1, const std::function<void(int)>& before = {},
              const std::function<void()>& after = {}) {
    bool ok = false;
    for (int frame = 0; frame < frames; ++frame) {
      if (before) before(frame);
      probe_.items.clear();
      probe_.cursors.clear();
      window_.Frame([&] { ok = HostWindow(fn, after); });
    }
    return ok;
  }
  bool Draw(const std::string& chunk, int frames = 1, const std::function<void(int)>& before = {},
            const std::function<void()>& after = {}) {
    return Frames(Function(chunk), frames, before, after);
  }

  // The error `code` raises when it runs inside a view's frame ("" when it does not).
  std::string FailsInFrame(const std::string& code) {
    Draw("return function() local ok, e = pcall(function() " + code +
         " end) frame_error = ok and '' or tostring(e) end");
    lua_getglobal(L, "frame_error");
    std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return error;
  }

  // The pixels of one more frame of `fn`.
  std::vector<uint8_t> Pixels(const LuaRef& fn, const char* shot = nullptr) {
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    window_.Frame([&] { HostWindow(fn, {}); }, [&] { pixels = window_.ReadPixels(w, h); });
    if (shot) SaveTestShot(dir_.path(), shot, w, h, pixels);
    return pixels;
  }

  // A click at (x, y) spread over frames 0 (move), 1 (press) and 2 (release), for `before`.
  static std::function<void(int)> ClickAt(float x, float y, int at = 0) {
    return [x, y, at](int frame) {
      if (frame == at) ImGuiTestWindow::MouseMove(x, y);
      if (frame == at + 1) ImGuiTestWindow::MouseButton(0, true);
      if (frame == at + 2) ImGuiTestWindow::MouseButton(0, false);
    };
  }

  std::vector<LogEntry> Logged(LogLevel level) const {
    std::vector<LogEntry> found;
    for (const LogEntry& entry : log_.Records())
      if (entry.level == level) found.push_back(entry);
    return found;
  }

  ImGuiTestWindow window_{kWidth, kHeight};
  UiErrorLog errorLog_;
  TempDir dir_;
  IconFont icons_;
  FontManager fonts_;
  LogCapture log_;
  PluginUiGuard guard_;
  UiProbe probe_;
  TextureCache* textures_ = nullptr;  // a fixture that shows images sets it before SetUp
  bool hostTabs_ = false;
  bool hostChannels_ = false;  // the host splits its draw list around the view
  std::unique_ptr<LuaHost> host_;
  lua_State* L = nullptr;

 private:
  bool HostWindow(const LuaRef& fn, const std::function<void()>& after) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(1, 2, 3, 255));
    ImGui::PushID("host");
    // A host tab bar and tab around the view, for the end calls that must leave them alone.
    const bool tabs = hostTabs_ && ImGui::BeginTabBar("host-tabs");
    const bool tab = tabs && ImGui::BeginTabItem("host-tab");
    if (hostChannels_) ImGui::GetWindowDrawList()->ChannelsSplit(2);
    const UiHostState before = UiHostState::Take();
    const int top = lua_gettop(L);
    const bool ok = guard_.Run(host_->lua, fn, "uitest", "uitest");
    EXPECT_TRUE(UiHostState::Take() == before) << "the plug-in changed the host's UI state";
    EXPECT_EQ(lua_gettop(L), top) << "the Lua stack changed";
    if (after) after();
    if (hostChannels_) ImGui::GetWindowDrawList()->ChannelsMerge();
    if (tab) ImGui::EndTabItem();
    if (tabs) ImGui::EndTabBar();
    ImGui::PopID();
    ImGui::PopStyleColor();
    ImGui::End();
    return ok;
  }

  void RegisterHelpers() {
    const luaL_Reg helpers[] = {
        {"test_item",
         [](lua_State* S) {
           const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
           CurrentUiProbe()->items.push_back(r);
           lua_pushnumber(S, r.Min.x);
           lua_pushnumber(S, r.Min.y);
           lua_pushnumber(S, r.GetWidth());
           lua_pushnumber(S, r.GetHeight());
           return 4;
         }},
        {"test_cursor",
         [](lua_State* S) {
           const ImVec2 at = ImGui::GetCursorScreenPos();
           CurrentUiProbe()->cursors.push_back(at);
           lua_pushnumber(S, at.x);
           lua_pushnumber(S, at.y);
           return 2;
         }},
        {"test_open_child",
         [](lua_State* S) {
           ImGui::BeginChild(luaL_checkstring(S, 1), ImVec2(100, 100));
           return 0;
         }},
        {"test_end_child",
         [](lua_State*) {
           ImGui::EndChild();
           return 0;
         }},
        {"test_take_padding",
         [](lua_State* S) {
           const ChildPadding owed = PluginUiGuard::TakeChildPadding();
           lua_pushboolean(S, owed.owed);
           lua_pushnumber(S, owed.padding.x);
           lua_pushnumber(S, owed.padding.y);
           return 3;
         }},
        {"test_mark",
         [](lua_State*) {
           CurrentUiProbe()->drawList = ImGui::GetWindowDrawList();
           CurrentUiProbe()->vertexMark = CurrentUiProbe()->drawList->VtxBuffer.Size;
           return 0;
         }},
        {"test_stacks",
         [](lua_State* S) {
           ImGuiContext& g = *GImGui;
           lua_pushinteger(S, g.ColorStack.Size);
           lua_pushinteger(S, g.StyleVarStack.Size);
           lua_pushinteger(S, g.FontStack.Size);
           lua_pushinteger(S, g.CurrentWindow->IDStack.Size);
           return 4;
         }},
        {"test_window",
         [](lua_State* S) {
           ImGuiWindow* w = ImGui::GetCurrentWindow();
           lua_pushstring(S, w->Name);
           lua_pushnumber(S, w->WindowPadding.x);
           lua_pushnumber(S, w->WindowPadding.y);
           return 3;
         }},
        {"test_channels",
         [](lua_State* S) {
           lua_pushinteger(S, ImGui::GetWindowDrawList()->_Splitter._Count);
           return 1;
         }},
        // The position in the draw order (index buffer) of the first vertex of colour
        // #RRGGBB in the current window's draw list, or -1.
        {"test_draw_order",
         [](lua_State* S) {
           const auto rgb = static_cast<unsigned>(luaL_checkinteger(S, 1));
           const ImU32 want = IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
           const ImDrawList* list = ImGui::GetWindowDrawList();
           int found = -1;
           for (int i = 0; i < list->IdxBuffer.Size && found < 0; ++i)
             if (list->VtxBuffer[list->IdxBuffer[i]].col == want) found = i;
           lua_pushinteger(S, found);
           return 1;
         }},
        {"test_font_size",
         [](lua_State* S) {
           lua_pushnumber(S, ImGui::GetFontSize());
           return 1;
         }},
        {"test_push_font_size",
         [](lua_State* S) {
           ImGui::PushFont(nullptr, static_cast<float>(luaL_checknumber(S, 1)));
           return 0;
         }},
        {"test_pop_font",
         [](lua_State*) {
           ImGui::PopFont();
           return 0;
         }},
    };
    for (const luaL_Reg& helper : helpers) {
      lua_pushcfunction(L, helper.func);
      lua_setglobal(L, helper.name);
    }
  }
};

}  // namespace drelk::test
