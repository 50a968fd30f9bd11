// Editors and diff views drawn inside plug-in views: render, scroll and render_diff of
// drelk.editor, meant for a view's per-frame drawing callback.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "base/FrameScheduler.h"
#include "editor/EditorService.h"
#include "imgui_internal.h"
#include "script/Sol.h"
#include "lua/api/EditorFamily.h"
#include "lua/api/FrameScope.h"
#include "ui/themes/ThemeService.h"

namespace drelk {

// The order of the tests matters: the context must exist before its fields are read. Drawing needs
// a frame in progress and also a current window, since a script may call these functions at any
// time, not just from a drawing callback.
bool InsideFrame() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  return context != nullptr && context->WithinFrameScope && context->CurrentWindow != nullptr;
}

namespace {

constexpr float kMaxDiffExtent = 16384.0f;

// A missing, non-number or non-finite option gives the fallback, while a finite one is clamped.
// For line_height, 5 becomes 3 and the string "2" becomes the fallback 1. The fallback itself is
// not clamped, so callers must pass one that is in range.
float NumberOr(const sol::table& options, const char* key, float fallback, float low, float high) {
  const sol::object value = options[key];
  if (value.get_type() != sol::type::number) return fallback;
  const double number = value.as<double>();
  // Must come before the clamp: NaN compares false with both bounds and would pass through it
  // unchanged.
  if (!std::isfinite(number)) return fallback;
  return static_cast<float>(std::clamp(number, static_cast<double>(low), static_cast<double>(high)));
}

ImU32 ColourOr(const sol::table& options, const char* key, const ImVec4& fallback) {
  const sol::object value = options[key];
  // Starting from the fallback means that a missing or non-string option keeps the style's colour.
  ImVec4 colour = fallback;
  if (value.get_type() == sol::type::string) ParseHexColor(value.as<std::string>(), colour);
  return ImGui::ColorConvertFloat4ToU32(colour);
}

sol::table ScrollTable(sol::this_state state, EditorService& service, FrameScheduler* scheduler,
                       const std::string& buffer, const sol::object& ratio) {
  sol::state_view lua(state);
  // Stays empty unless the ratio is a finite number, which makes the call a mere query. A ratio of
  // 1.7 is taken as 1.0.
  std::optional<float> wanted;
  if (ratio.get_type() == sol::type::number) {
    const double number = ratio.as<double>();
    if (std::isfinite(number)) wanted = static_cast<float>(std::clamp(number, 0.0, 1.0));
  }
  ScrollState scroll;
  if (ImGui::GetCurrentContext() != nullptr) scroll = service.ScrollPosition(buffer, wanted);
  // A redraw is requested only when a position was asked for and the editor is available. A
  // callback that merely reads the position in each frame therefore does not keep the program
  // drawing.
  if (scroll.available && wanted && scheduler != nullptr) scheduler->RequestRedraw();
  // Resets the other fields too, so an unavailable editor reports default values for ratio and
  // maximum.
  if (!scroll.available) scroll = {};
  return lua.create_table_with("available", scroll.available, "ratio", scroll.fraction, "maximum", scroll.maximum);
}

void RenderDiff(EditorService& service, const std::string& patch, const std::string& language,
                const sol::table& options) {
  // Has to stand before the next line, because GetStyle and GetContentRegionAvail need a context
  // and a current window.
  if (!InsideFrame()) return;
  const DiffRequest request = ReadDiffOptions(options, ImGui::GetStyle(), ImGui::GetContentRegionAvail());
  service.RenderDiffEditor(patch, language, request.size, request.options);
}

}  // namespace

// Style and free space come in as parameters, so the options can be read without a current window.
DiffRequest ReadDiffOptions(const sol::table& options, const ImGuiStyle& style, ImVec2 available) {
  DiffRequest request;
  DiffViewOptions& o = request.options;
  o.overview_width = NumberOr(options, "overview_width", 80.0f, 12.0f, 240.0f);
  o.line_height = NumberOr(options, "line_height", 1.0f, 1.0f, 3.0f);
  o.added = ColourOr(options, "added", style.Colors[ImGuiCol_Text]);
  o.removed = ColourOr(options, "removed", style.Colors[ImGuiCol_Text]);
  o.added_bg = ColourOr(options, "added_bg", style.Colors[ImGuiCol_ChildBg]);
  o.removed_bg = ColourOr(options, "removed_bg", style.Colors[ImGuiCol_ChildBg]);
  o.muted = ColourOr(options, "muted", style.Colors[ImGuiCol_TextDisabled]);
  o.selection = ColourOr(options, "selection", style.Colors[ImGuiCol_TextSelectedBg]);
  // The free space can be zero or negative when the layout has run past the window's edge; -20
  // becomes 1 here. This keeps the fallback within the range that NumberOr expects.
  const float width = std::clamp(available.x, 1.0f, kMaxDiffExtent);
  const float height = std::clamp(available.y, 1.0f, kMaxDiffExtent);
  // A size given by the script replaces the free space but has the same limits: a width of 50000
  // becomes 16384.
  request.size = {NumberOr(options, "width", width, 1.0f, kMaxDiffExtent),
                  NumberOr(options, "height", height, 1.0f, kMaxDiffExtent)};
  return request;
}

void InstallEditorDrawing(sol::table& editor, EditorService& service, FrameScheduler* scheduler) {
  EditorService& s = service;
  // Outside a frame the service is not called and the script gets false.
  editor["render"] = [&s](const std::string& buffer) { return InsideFrame() && s.Render(buffer); };
  editor["scroll"] = [&s, scheduler](sol::this_state state, const std::string& buffer, sol::object ratio) {
    return ScrollTable(state, s, scheduler, buffer, ratio);
  };
  editor["render_diff"] = [&s](const std::string& patch, const std::string& language, sol::table options) {
    RenderDiff(s, patch, language, options);
  };
}

}  // namespace drelk
