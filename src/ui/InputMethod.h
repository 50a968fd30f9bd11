#pragma once
// The main window's input-method state as the editor reads it. GLFW on X11 delivers no
// preedit text, so there is never a composition in progress here; the claim is still kept so
// that the editor's side stays the same where one exists.
#include <string>

namespace drelk {

// The composition string as UTF-8; always empty on this desktop.
std::string ImeCompositionText();
// True while a composition is in progress; never on this desktop.
bool ImeComposing();
// The editor wants text input this frame: notes the frame number.
void ClaimImeForFrame(bool wantsTextInput);
// The frame of the last claim, -1 before any.
int ImeClaimedFrame();

}  // namespace drelk
