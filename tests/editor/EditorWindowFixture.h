#pragma once
// An editor service drawn into a real window, with the C++ languages registered and a
// temporary root folder: the set-up the editor's window tests share.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../ui/ImGuiTestWindow.h"
#include "LanguageFixtures.h"
#include "support/TestSupport.h"

namespace drelk::test {

class EditorWindowFixture : public ::testing::Test {
 protected:
  static constexpr int kWidth = 640;

  explicit EditorWindowFixture(int height = 200) : height_(height), window{kWidth, height} {}
  void SetUp() override {
    ASSERT_TRUE(window) << "no display: " << GlTestWindow::LastError();
    AddCppLanguage(registry);
    AddCppLanguage(registry, ".h");
    service.languages = &registry;
  }
  // One frame of the document `id` (the active one while `id` is empty) filling the window,
  // read back into `pixels`.
  void Frame() {
    window.Frame(
        [&] {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(kWidth, height_));
          ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
          service.Render(id.empty() ? service.documents.ActiveId() : id);
          ImGui::End();
        },
        [&] { pixels = window.ReadPixels(fbWidth, fbHeight); });
  }
  // Draws frames until `done` holds, for up to a minute.
  bool FrameUntil(const std::function<bool()>& done) {
    return WaitFor(
        [&] {
          Frame();
          return done();
        },
        60);
  }
  DocumentRecord& Record(const std::string& document) { return *service.documents.FindById(document); }
  // True once the document's analysis is of its current text.
  bool Analysed(const std::string& document) {
    const DocumentRecord& record = Record(document);
    return record.language.completedRevision == static_cast<int64_t>(record.editor->text_revision);
  }

  const int height_;
  ImGuiTestWindow window;
  TempDir root;
  LanguageRegistry registry;
  EditorService service;
  std::string id;
  std::vector<uint8_t> pixels;
  int fbWidth = 0, fbHeight = 0;
};

}  // namespace drelk::test
