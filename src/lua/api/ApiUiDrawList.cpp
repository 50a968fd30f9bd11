// The `ui` members that paint on the current window's draw list and order the painting with
// draw-list channels. Channels are shared with the host's drawing: a view cannot nest a split,
// pick a channel that does not exist, or switch or merge channels the host split.
#include <cmath>
#include <string>

#include "imgui_internal.h"
#include "lua/api/UiFamily.h"
#include "ui/workbench/PluginUiGuard.h"

namespace drelk {
namespace {

constexpr lua_Integer kMaxChannels = 64;

ImDrawList* CurrentDrawList() { return ImGui::GetWindowDrawList(); }

// dl_split(count)
int DlSplit(lua_State* L) {
  const UiArgs args(L, "dl_split", "count: integer");
  const lua_Integer count = args.Integer(1);
  ImDrawList* list = CurrentDrawList();
  if (count < 1 || count > kMaxChannels || list->_Splitter._Count > 1) {
    ImGui::ErrorLog("Invalid or nested plugin draw-channel split; ignored");
    return 0;
  }
  list->_Splitter.Split(list, static_cast<int>(count));
  return 0;
}

// dl_channel(index)
int DlChannel(lua_State* L) {
  const UiArgs args(L, "dl_channel", "index: integer");
  const lua_Integer index = args.Integer(1);
  if (!PluginUiGuard::CanPop(PluginPop_DrawChannels, 1)) return 0;
  ImDrawList* list = CurrentDrawList();
  if (index < 0 || index >= list->_Splitter._Count) {
    ImGui::ErrorLog("Invalid plugin draw-channel index; ignored");
    return 0;
  }
  list->_Splitter.SetCurrentChannel(list, static_cast<int>(index));
  return 0;
}

// dl_merge()
int DlMerge(lua_State*) {
  if (!PluginUiGuard::CanPop(PluginPop_DrawChannels, 1)) return 0;
  ImDrawList* list = CurrentDrawList();
  if (list->_Splitter._Count > 1) list->_Splitter.Merge(list);
  return 0;
}

// A rounding or thickness: a finite number, else the default (NaN would round the rectangle
// into an ellipse, and an infinite thickness draws nothing).
float OptionalNumber(lua_State* L, int index, float fallback) {
  if (lua_type(L, index) != LUA_TNUMBER) return fallback;
  const double value = lua_tonumber(L, index);
  return std::isfinite(value) ? static_cast<float>(value) : fallback;
}

// dl_rect_filled(x1, y1, x2, y2, color, rounding?)
int DlRectFilled(lua_State* L) {
  const UiArgs args(L, "dl_rect_filled",
                    "x1: number, y1: number, x2: number, y2: number, color: any, rounding?: any");
  const ImVec2 min(static_cast<float>(args.Number(1)), static_cast<float>(args.Number(2)));
  const ImVec2 max(static_cast<float>(args.Number(3)), static_cast<float>(args.Number(4)));
  ImVec4 color;
  if (!ReadColor(L, 5, color)) return 0;
  CurrentDrawList()->AddRectFilled(min, max, ImGui::GetColorU32(color), OptionalNumber(L, 6, 0.0f), ImDrawFlags_None);
  return 0;
}

// dl_rect(x1, y1, x2, y2, color, rounding?, thickness?)
int DlRect(lua_State* L) {
  const UiArgs args(L, "dl_rect",
                    "x1: number, y1: number, x2: number, y2: number, color: any, rounding?: any, thickness?: any");
  const ImVec2 min(static_cast<float>(args.Number(1)), static_cast<float>(args.Number(2)));
  const ImVec2 max(static_cast<float>(args.Number(3)), static_cast<float>(args.Number(4)));
  ImVec4 color;
  if (!ReadColor(L, 5, color)) return 0;
  CurrentDrawList()->AddRect(min, max, ImGui::GetColorU32(color), OptionalNumber(L, 6, 0.0f), ImDrawFlags_None,
                             OptionalNumber(L, 7, 1.0f));
  return 0;
}

}  // namespace

void AddUiDrawListMembers(UiMemberDefs& defs) {
  defs.insert(defs.end(), {
                              {"dl_split", &UiEntry<DlSplit>},
                              {"dl_channel", &UiEntry<DlChannel>},
                              {"dl_merge", &UiEntry<DlMerge>},
                              {"dl_rect_filled", &UiEntry<DlRectFilled>},
                              {"dl_rect", &UiEntry<DlRect>},
                          });
}

}  // namespace drelk
