#pragma once
// A Lua host whose drelk.editor and drelk.files run over a real editor service, with an ImGui
// context for the calls that need one and a temporary folder (DIR in Lua) for the files.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/EventBus.h"
#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "imgui.h"
#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "support/ImGuiContext.h"
#include "support/TestSupport.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk::test {

class EditorFamilyFixture : public ::testing::Test {
 protected:
  EditorFamilyFixture() : context_(test::CreateImGuiContext()) {
    service.eventBus = &bus;
    service.languages = &languages;
    host = std::make_unique<LuaHost>([this](RegistrarServices& services) {
      services.events = &bus;
      services.panels = &panels;
      services.editor = &service;
      services.languages = &languages;
    });
    host->lua.view()["DIR"] = dir.str();
    host->Run(kLuaCheckHelpers);
  }
  ~EditorFamilyFixture() override {
    host.reset();
    ImGui::DestroyContext(context_);
  }

  std::string Write(const std::string& name, const std::string& text) {
    WriteFile(dir / name, text);
    return (dir / name).string();
  }
  DocumentRecord& Doc(const std::string& id) { return *service.documents.FindById(id); }
  bool Run(const std::string& code) { return host->Run(code); }
  // Runs `code` as the activation of `plugin`.
  bool Activate(const std::string& plugin, const std::string& code) {
    host->registrar->BeginActivation(plugin);
    const bool ok = host->RunAs(plugin, code);
    host->registrar->EndActivation();
    return ok;
  }

  TempDir dir;
  EventBus bus;
  LanguageRegistry languages;
  PanelRegistry panels;
  EditorService service;
  std::unique_ptr<LuaHost> host;

 private:
  ImGuiContext* context_;
};

}  // namespace drelk::test
