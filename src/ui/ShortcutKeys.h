#pragma once
// The key owner that a host command shortcut leaves on its key once it ran: a widget that reads
// raw keys for itself (a focused terminal) leaves such a key alone, so one press does not both
// run the command and reach the widget.
#include "imgui.h"

namespace drelk {

inline ImGuiID CommandShortcutKeyOwner() { return 0x43534B4Fu; }

}  // namespace drelk
