#include "app/ExitPrompt.h"

#include <string>
#include <vector>

#include "base/UiLanguage.h"
#include "editor/EditorService.h"
#include "imgui.h"

namespace drelk::ExitPrompt {
namespace {

// More names than this make the prompt a list to scroll through; the rest is counted.
constexpr int kListedDocuments = 10;

}  // namespace

void Finish(ExitPromptState& state, bool exit) {
  state.exit_confirmed = state.exit_confirmed || exit;
  state.open_requested = false;
  if (!exit) state.save_failed = false;
  ImGui::CloseCurrentPopup();
}

void Render(ExitPromptState& state, EditorService& editor, bool drafts_enabled, bool* restart_request) {
  const char* title = Translate("exit.title");
  if (state.open_requested) ImGui::OpenPopup(title);
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted(Translate("exit.prompt"));
  // The documents the answer is about, by the names their tabs show.
  int listed = 0, more = 0;
  for (const DocumentSummary& document : editor.ListDocuments()) {
    if (!document.dirty) continue;
    if (listed == kListedDocuments) {
      ++more;
      continue;
    }
    ImGui::BulletText("%s", document.title.c_str());
    ++listed;
  }
  if (more > 0) ImGui::Text("\xE2\x80\xA6 (+%d)", more);
  if (state.save_failed) ImGui::TextUnformatted(Translate("exit.failed"));
  if (ImGui::Button(Translate("exit.save"))) {
    editor.SaveAll();
    state.save_failed = editor.HasUnsavedChanges();
    if (!state.save_failed) Finish(state, true);
  }
  ImGui::SameLine();
  if (ImGui::Button(Translate("exit.discard"))) {
    // By identifier: untitled buffers have no path to close them by.
    std::vector<std::string> ids;
    for (const DocumentSummary& document : editor.ListDocuments()) ids.push_back(document.id);
    for (const std::string& id : ids) editor.ForceCloseDocument(id);
    Finish(state, true);
  }
  if (drafts_enabled) {
    ImGui::SameLine();
    if (ImGui::Button("Keep Drafts & Exit")) {
      if (editor.SaveRecovery())
        Finish(state, true);
      else
        state.save_failed = true;
    }
  }
  ImGui::SameLine();
  // Escape answers as Cancel does, as in any dialog.
  if (ImGui::Button(Translate("exit.cancel")) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
    if (restart_request) *restart_request = false;
    Finish(state, false);
  }
  ImGui::EndPopup();
}

}  // namespace drelk::ExitPrompt
