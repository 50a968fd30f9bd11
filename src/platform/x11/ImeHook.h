#pragma once
// Input-method composition for the text widgets. The widget that has the keyboard focus
// claims the composition every frame; a composition that starts while a claim is fresh is
// the program's to draw inline at its caret (the server then shows no window of its own),
// one that starts later stays in the server's window. Committed text reaches Dear ImGui as
// typed characters either way.
//
// GLFW opens the X input method itself, with an input context that reports no composition,
// and commits through its character callback; the events below are what an X input context
// with composition callbacks reports, and losing the focus is reported by the window's focus
// callback. Main thread only.
#include <string>

struct GLFWwindow;

namespace drelk::platform {

// Does nothing when `installed` is set; sets it once the window is hooked.
void InstallImeHook(bool& installed, GLFWwindow* window);
// Forgets the window and resets the composition; does nothing unless `installed` is set.
void RemoveImeHook(bool& installed);

// The text being composed while the program draws it; empty otherwise.
std::string ImeCompositionText();
// A text widget with the keyboard focus calls this every frame with true.
void ClaimImeComposition(bool claim);
// A composition is in progress, or an input-method event arrived since the last frame began.
bool IsImeComposing();

// Input-method events. Each returns true when the program handles the event itself, so
// the server must not (draw its composition window, or deliver the text again).
bool ImeSetContext();                                // false: the server shows its window
bool ImeStartComposition();
bool ImeCompositionChanged(const std::string& text);  // the composition string, UTF-8
bool ImeCancelComposition();
bool ImeCommit(const std::string& text);              // the committed string, UTF-8
void ImeEndComposition();
void ImeFocusLost();

}  // namespace drelk::platform
