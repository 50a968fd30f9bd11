#pragma once
// A window manager that takes a chord (Alt+F4, Alt+Tab) keeps the keyboard until its keys are
// up, so the window saw Alt go down and never up; GLFW ignores the focus changes of such a grab
// and goes on holding Alt, and every later chord arrives with Alt added (Ctrl+S as
// Ctrl+Alt+S). Main thread only.
struct GLFWwindow;

namespace drelk::platform {

// Releases, through the window's own event queue, each modifier key the window holds pressed
// while the X server has it up. Once no event is waiting, so a release on its way is not doubled
// and a press on its way is not undone.
void ReleaseModifiersNotHeld(GLFWwindow* window);

}  // namespace drelk::platform
