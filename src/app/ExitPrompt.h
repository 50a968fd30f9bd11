#pragma once
// The modal dialog shown when the window is closed with unsaved documents: save everything,
// discard everything, keep the buffers as drafts in the recovery file, or stay.
namespace drelk {

class EditorService;

// The frame loop's own flags, seen by the prompt.
struct ExitPromptState {
  bool& open_requested;
  bool& exit_confirmed;
  bool& save_failed;
};

namespace ExitPrompt {

// Once a frame, after the workbench. `drafts_enabled` offers "Keep Drafts & Exit";
// `restart_request` is cleared when the user stays.
void Render(ExitPromptState& state, EditorService& editor, bool drafts_enabled, bool* restart_request);
void Finish(ExitPromptState& state, bool exit);

}  // namespace ExitPrompt
}  // namespace drelk
