#pragma once
// Fixtures for the workbench tests: an ImGui context driven without a window (with dynamic
// font sizes, so any pixel size can be baked), a Lua interpreter whose chunks yield host
// references, and the log records written during a test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Logger.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "script/LuaRef.h"
#include "script/LuaState.h"

namespace drelk::test {

class HeadlessImGui {
 public:
  HeadlessImGui() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    // Textures are never uploaded here; claiming support lets the atlas bake sizes on demand.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  }
  ~HeadlessImGui() { ImGui::DestroyContext(context_); }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  void NewFrame() { ImGui::NewFrame(); }
  void EndFrame() {
    ImGui::Render();
    // Marks every texture request as served, as a renderer would.
    for (ImTextureData* texture : ImGui::GetPlatformIO().Textures) {
      if (texture->Status == ImTextureStatus_WantCreate || texture->Status == ImTextureStatus_WantUpdates)
        texture->SetStatus(ImTextureStatus_OK), texture->SetTexID(static_cast<ImTextureID>(1));
      else if (texture->Status == ImTextureStatus_WantDestroy)
        texture->SetStatus(ImTextureStatus_Destroyed);
    }
  }
  template <typename Body>
  void Frame(Body body) {
    NewFrame();
    body();
    EndFrame();
  }
  ImGuiContext* context() const { return context_; }

 private:
  ImGuiContext* context_ = nullptr;
};

// A Lua interpreter for tests; Eval returns the first value a chunk returns.
class TestLua {
 public:
  TestLua() : lua_("/nonexistent-program-folder") {}
  LuaRef Eval(const std::string& code) {
    std::vector<LuaRef> results;
    std::string error;
    EXPECT_TRUE(lua_.RunChunk(code, "test", &results, &error)) << error;
    return results.empty() ? LuaRef() : results.front();
  }
  void Run(const std::string& code) {
    std::string error;
    EXPECT_TRUE(lua_.RunChunk(code, "test", nullptr, &error)) << error;
  }
  LuaState& state() { return lua_; }
  lua_State* raw() { return lua_.raw(); }

 private:
  LuaState lua_;
};

inline std::vector<std::string> LogTexts(LogLevel level) {
  std::vector<std::string> texts;
  for (const LogEntry& entry : Logger::Instance().Recent()) {
    if (entry.level == level) texts.push_back(entry.text);
  }
  return texts;
}

}  // namespace drelk::test
