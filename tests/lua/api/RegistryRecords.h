#pragma once
// The workbench family tests keep a panel registry beside their interpreter: its records hold
// Lua references, which have to go before the interpreter does.
#include <string>

#include "ui/workbench/PanelRegistry.h"

namespace drelk::test {

inline void DropRegistryRecords(PanelRegistry& panels) {
  panels.sidebar_panels.clear();
  panels.right_panels.clear();
  panels.bottom_panels.clear();
  panels.console_panels.clear();
  panels.main_views.clear();
  panels.status_items.clear();
  panels.overlays.clear();
  panels.activity_entries.clear();
}

// The message of a Lua error without the traceback that follows it.
inline std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace drelk::test
