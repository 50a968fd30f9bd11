#pragma once
// What the keyboard layout makes of each key press. GLFW reports a key by its position on a US
// keyboard and types no text while Ctrl or Alt is held, so a chord on another layout (Ctrl+# on
// a German keyboard, Alt+é on a French one) cannot be told from its key; this hook notes the X
// keysym of every press, with the Shift, Lock, NumLock, third-level and group state it was made
// in, under the id of the key event the UI library queued for it. Main thread only.
#include <cstdint>

struct GLFWwindow;

namespace drelk::platform {

struct KeyPressSymbol {
  uint32_t keysym = 0;
  char32_t character = 0;  // the keysym's character; 0 when it has none (a function key)
  bool dead = false;       // a dead key: its text comes with the next key
  // The modifiers of the press. Alt is the Alt key alone: AltGr selects the third level.
  bool ctrl = false, alt = false, shift = false;
};

// Chains the window's key callback after the UI library's; call once its callbacks are in.
void InstallKeySymbolHook(GLFWwindow* window);

// The symbol of the press the UI library queued as the key event `event_id`; false when the
// press did not come through the hook (a synthetic event) or is too old to be kept.
bool KeyPressSymbolFor(uint32_t event_id, KeyPressSymbol& out);

}  // namespace drelk::platform
