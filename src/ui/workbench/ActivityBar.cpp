// The activity bar: a column of icon buttons, an accent bar on the active entry, badges, titles
// in the wide collapsible form, and the bottom group pinned to the window's lower end. The bar
// keeps no state of its own; everything it remembers lives in the registry.
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "imgui_internal.h"
#include "script/LuaCallbackRunner.h"
#include "ui/fonts/IconFont.h"
#include "ui/workbench/PanelRegistry.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {
namespace {

constexpr ImU32 kAccent = IM_COL32(0, 122, 204, 255);

// The icon size for a font size: the UI font's icon cell, one and a half times as large.
float ActivityIconSize(float font_size) {
  const float cell = std::max(1.0f, std::round(font_size / 1.33f * 1.2307693f));
  return std::round(1.5f * cell);
}

void DrawToggle(PanelRegistry& registry, const IconFont* icon_font, float w, float h) {
  ImGui::PushID("activity-presentation");
  if (ImGui::InvisibleButton("toggle", ImVec2(w, h))) registry.ToggleActivityExpanded();
  const std::string glyph = icon_font ? icon_font->Glyph("menu") : std::string("=");
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  if (ImGui::IsItemHovered()) draw_list->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_HeaderHovered));
  if (!glyph.empty()) {
    const ImVec2 size = ImGui::CalcTextSize(glyph.c_str());
    draw_list->AddText(ImVec2(min.x + (h - size.x) * 0.5f, min.y + (h - size.y) * 0.5f),
                       ImGui::GetColorU32(ImGuiCol_Text), glyph.c_str());
  }
  ImGui::PopID();
}

void DrawBadge(ImDrawList* draw_list, int32_t badge, ImVec2 k, float u) {
  const std::string label = std::to_string(std::min(badge, 99));
  ImFont* font = ImGui::GetFont();
  const float fs = ImGui::GetFontSize() * 0.5f;
  const ImVec2 t = font->CalcTextSizeA(fs, FLT_MAX, 0.0f, label.c_str());
  const float bh = 4 * u + t.y;
  const float bw = std::max({6 * u + t.x, 12 * u, bh});
  const ImVec2 corner(k.x - 0.5f * bw, k.y - 0.55f * bh);
  draw_list->AddRectFilled(corner, ImVec2(corner.x + bw, corner.y + bh), kAccent, bh * 0.5f);
  draw_list->AddText(font, fs, ImVec2(corner.x + (bw - t.x) * 0.5f, corner.y + (bh - t.y) * 0.5f), IM_COL32_WHITE,
                     label.c_str());
}

}  // namespace

void PanelRegistry::RenderActivityBar(LuaState& lua_state, float width, float button_height) {
  const float w = width;
  const float h = button_height > 0.0f ? button_height : w;
  const float u = ui_scale;
  const IconFont* font = icon_font;
  // A strip too narrow to hold a button (the frame gives it no width in a tiny window) draws
  // nothing; ImGui does not take empty items.
  const bool room = w > 0.0f && h > 0.0f && std::isfinite(w) && std::isfinite(h);

  if (room && !activity_presentations.empty() && activity_presentations.back().mode == "collapsible")
    DrawToggle(*this, font, w, h);
  if (active_activity.empty() && !activity_entries.empty()) active_activity = activity_entries.front().id;
  ImGui::Dummy(ImVec2(0, 6 * u));
  if (!room) return;

  // Callbacks may add or remove entries; this frame draws what was there when it began.
  const std::vector<ActivityEntry> entries = activity_entries;
  const auto nb = std::count_if(entries.begin(), entries.end(), [](const ActivityEntry& e) { return e.bottom; });
  const float font_size = ImGui::GetFontSize();
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  bool bottom_placed = false;

  for (const ActivityEntry& entry : entries) {
    if (entry.bottom && !bottom_placed) {
      bottom_placed = true;
      const float target = ImGui::GetWindowHeight() - ImGui::GetStyle().WindowPadding.y - static_cast<float>(nb) * h;
      if (target > ImGui::GetCursorPosY()) ImGui::SetCursorPosY(target);
    }
    std::string glyph = font ? font->Glyph(entry.icon) : std::string();
    const bool font_icon = !glyph.empty();
    if (!font_icon) {
      glyph = entry.icon.empty()
                  ? std::string("?")
                  : std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(entry.icon[0]))));
    }

    ImGui::PushID(entry.id.c_str());
    ImGui::InvisibleButton("##hit", ImVec2(w, h));
    const bool hovered = ImGui::IsItemHovered();
    const bool active = entry.id == active_activity;
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
      active_activity = entry.id;
      RunLuaCallback(lua_state, entry.on_activate, "activity:" + entry.id + " on_activate");
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    if (hovered) draw_list->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_HeaderHovered));
    if (active) draw_list->AddRectFilled(min, ImVec2(min.x + 2, max.y), kAccent);
    const ImU32 c = ImGui::GetColorU32(active ? ImGuiCol_Text : ImGuiCol_TextDisabled);

    ImVec2 box;
    if (font_icon) {
      const float s = ActivityIconSize(font_size);
      DrawIconGlyph(draw_list, glyph, ImVec2(min.x + h * 0.5f, (min.y + max.y) * 0.5f), s, c, font);
      box = ImVec2(s, s);
    } else {
      box = ImGui::CalcTextSize(glyph.c_str());
      draw_list->AddText(ImVec2(min.x + (h - box.x) * 0.5f, min.y + (max.y - min.y - box.y) * 0.5f), c,
                         glyph.c_str());
    }

    if (w > h + 1 && !entry.title.empty()) {
      const char* title = entry.title.c_str();
      const char* title_end = title + entry.title.size();
      const ImVec2 title_size = ImGui::CalcTextSize(title, title_end);
      ImGui::PushStyleColor(ImGuiCol_Text, c);
      ImGui::RenderTextEllipsis(draw_list, ImVec2(min.x + h, min.y + (h - title_size.y) * 0.5f),
                                ImVec2(max.x - 8 * u, max.y), max.x - 8 * u, title, title_end, &title_size);
      ImGui::PopStyleColor();
    }

    if (entry.badge > 0) {
      const ImVec2 k(min.x + (h - box.x) * 0.5f + box.x, min.y + (max.y - min.y - box.y) * 0.5f + box.y);
      DrawBadge(draw_list, entry.badge, k, u);
    }
    if (hovered && !entry.title.empty()) ShowTooltip("%s", entry.title.c_str());
    ImGui::PopID();
  }
}

}  // namespace drelk
