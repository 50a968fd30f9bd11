// The `ui` members for choices: the combo (a picker, or a text field whose list fills it in)
// and the selectable row. The choice lives in the plug-in's state table.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imgui_internal.h"
#include "lua/api/UiFamily.h"
#include "lua/api/UiState.h"
#include "platform/Utf8.h"
#include "ui/fonts/IconFont.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {
namespace {

// A byte limit for the editable combo's text, not a character count. The buffer there adds one
// more byte for the terminator that ImGui's text input needs.
constexpr std::size_t kComboText = 32768;
constexpr int kComboRows = 10;

// The index must be an absolute stack position, because each round pushes a key before reading the
// table. The result has one entry per list position, so entry i here is Lua position i + 1.
std::vector<std::string> ReadOptions(lua_State* L, int index) {
  std::vector<std::string> options;
  const auto count = static_cast<int>(lua_objlen(L, index));
  options.reserve(static_cast<std::size_t>(std::max(0, count)));
  for (int i = 1; i <= count; ++i) {
    lua_pushinteger(L, i);
    lua_gettable(L, index);
    std::string option;
    // An entry that is not a string stays in the list as an empty one. Dropping it would shift
    // later options and make the index written to the state point at the wrong Lua entry: {"a", 5,
    // "c"} gives "a", "" and "c", and "c" keeps index 3.
    if (lua_type(L, -1) == LUA_TSTRING) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      option.assign(text, length);
    }
    lua_pop(L, 1);
    options.push_back(std::move(option));
  }
  return options;
}

// The downward V of the drop-down button.
void DrawChevron(ImDrawList* list, ImVec2 centre, const IconFont* icons) {
  const float size = ImGui::GetFontSize();
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  if (icons != nullptr && icons->HasIcon("chevron-down")) {
    DrawIconGlyph(list, icons->IconText("chevron-down"), centre, size, colour, icons);
    return;
  }
  // Without the glyph the V is drawn by hand and scales with the font: at size 20, t is 4.4, so
  // the V is 8.8 wide and 4.4 high.
  const float t = 0.22f * size;
  const ImVec2 points[3] = {ImVec2(centre.x - t, centre.y - t / 2), ImVec2(centre.x, centre.y + t / 2),
                            ImVec2(centre.x + t, centre.y - t / 2)};
  list->AddPolyline(points, 3, colour, ImDrawFlags_None, std::max(size / 12.0f, 1.0f));
}

// One option row of either list: a full-width selectable with the text clipped inside it.
bool OptionRow(int identity, const std::string& text, bool selected, float height) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // All rows share the label "##option", so the identity alone tells them apart. Options with
  // equal or empty text therefore still work as separate rows.
  ImGui::PushID(identity);
  const ImVec2 q = ImGui::GetCursorScreenPos();
  const float available = ImGui::GetContentRegionAvail().x;
  const bool clicked =
      ImGui::Selectable("##option", selected, ImGuiSelectableFlags_NoPadWithHalfSpacing, ImVec2(available, height));
  // The right edge is held at or beyond the left one, so a row narrower than its padding gives an
  // empty clip instead of an inverted one.
  const ImVec4 clip(q.x + style.FramePadding.x, q.y,
                    std::max(q.x + available - style.FramePadding.x, q.x + style.FramePadding.x), q.y + height);
  // The text goes straight to the draw list instead of into the label, so a "##" inside an option
  // is shown and not taken as an ImGui ID marker.
  ImGui::GetWindowDrawList()->AddText(nullptr, 0.0f, q + style.FramePadding, ImGui::GetColorU32(ImGuiCol_Text),
                                      text.data(), text.data() + text.size(), 0.0f, &clip);
  if (selected) ImGui::SetItemDefaultFocus();
  ImGui::PopID();
  return clicked;
}

// Returns true in the frame a row is clicked, even if that row was already the current one.
bool SelectCombo(lua_State* L, const std::string& label, const std::vector<std::string>& options,
                 const IconFont* icons) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const auto n = static_cast<lua_Integer>(options.size());
  const std::optional<double> stored = StateNumber(L, 2, "index");
  const double index = stored && std::isfinite(*stored) ? std::trunc(*stored) : 1.0;
  // The state counts from 1 and the vector from 0: a stored 2.7 is cut to 2 and selects
  // options[1]. A missing or out-of-range index shows the first option, but the state is not
  // corrected until the user picks a row. With no options this gives 0, which is why the preview
  // checks n first.
  lua_Integer current = index < 1.0 || index > double(n) ? 0 : static_cast<lua_Integer>(index) - 1;
  const std::string preview = n >= 1 ? options[static_cast<std::size_t>(current)] : std::string();

  const float fontSize = ImGui::GetFontSize();
  const float frameHeight = ImGui::GetFrameHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImRect r(p, p + ImVec2(ImGui::CalcItemWidth(), frameHeight));
  // Taken before BeginCombo, since an open combo makes its popup the current window and the
  // preview and chevron belong on the parent's list.
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, style.FramePadding.y));
  // The built-in preview and arrow are left out because both are painted below. The pushed
  // paddings are popped at once so that the rows and the code below see the normal style again.
  const bool open = ImGui::BeginCombo(label.c_str(), "", ImGuiComboFlags_NoArrowButton);
  ImGui::PopStyleVar(2);
  // The chevron's centre lies half a font size inside the padding, and the text stops a quarter of
  // a font size before the icon. With a right edge of 200, padding 4 and font size 16, cx is 188,
  // the icon starts at 180 and the text ends at 176.
  const float cx = r.Max.x - style.FramePadding.x - 0.5f * fontSize;
  const ImVec4 clip(p.x + style.FramePadding.x, p.y, std::max(cx - 0.75f * fontSize, p.x + style.FramePadding.x),
                    r.Max.y);
  list->AddText(nullptr, 0.0f, p + style.FramePadding, ImGui::GetColorU32(ImGuiCol_Text), preview.data(),
                preview.data() + preview.size(), 0.0f, &clip);
  list->PushClipRect(r.Min, r.Max, true);
  DrawChevron(list, ImVec2(cx, (r.Min.y + r.Max.y) * 0.5f), icons);
  list->PopClipRect();
  bool picked = false;
  if (open) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    for (lua_Integer i = 0; i < n; ++i) {
      if (OptionRow(static_cast<int>(i), options[static_cast<std::size_t>(i)], i == current, frameHeight)) {
        SetStateInteger(L, 2, "index", i + 1);
        current = i;
        picked = true;
      }
    }
    ImGui::PopStyleVar();
    ImGui::EndCombo();
  }
  return picked;
}

// Returns true when the text was edited or a row was clicked. Both paths write "text" and "index"
// together, so the two stay in step.
bool EditableCombo(lua_State* L, const std::string& label, const std::vector<std::string>& options,
                   const IconFont* icons) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float w = ImGui::CalcItemWidth();
  const float h = ImGui::GetFrameHeight();
  // The button is square unless that would take over half the width: with h = 20, a width of 200
  // gives 20, and a width of 30 gives 15.
  const float b = std::min(0.5f * w, h);
  ImGui::PushID(label.c_str());
  // The group makes the field and its button count as one item for the layout that follows.
  ImGui::BeginGroup();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(p, p + ImVec2(w, h), ImGui::GetColorU32(ImGuiCol_FrameBg),
                                            style.FrameRounding);
  const std::string text = StateString(L, 2, "text");
  // The cap never splits a character: the cut text is written back on the first edit.
  std::vector<char> buffer(kComboText + 1, '\0');
  std::memcpy(buffer.data(), text.data(), platform::Utf8PrefixLength(text, kComboText));
  bool result = false;
  ImGui::SetNextItemWidth(std::max(1.0f, w - b));
  if (ImGui::InputText("##text", buffer.data(), buffer.size(), ImGuiInputTextFlags_None)) {
    SetStateString(L, 2, "text", buffer.data());
    // Typed text belongs to no row, so the index becomes 0 even if the text happens to equal an
    // option.
    SetStateInteger(L, 2, "index", 0);
    result = true;
  }
  // Must stay directly after the text field, because IsItemActive asks about the last item and the
  // button would replace it.
  const bool openList = ImGui::IsItemActive() && ImGui::IsKeyPressed(ImGuiKey_DownArrow, true);
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_FrameBg]);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, style.Colors[ImGuiCol_FrameBgHovered]);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, style.Colors[ImGuiCol_FrameBgActive]);
  const bool pressed = ImGui::Button("##arrow", ImVec2(b, h));
  ImGui::PopStyleColor(3);
  const ImRect button(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(button.Min, button.Max, true);
  DrawChevron(list, button.GetCenter(), icons);
  list->PopClipRect();
  ImGui::EndGroup();
  // OpenPopup and BeginPopup must run under the same ID stack, so both sit inside the PushID of
  // the label.
  if (pressed || openList) ImGui::OpenPopup("options");

  ImGui::SetNextWindowPos(ImVec2(p.x, p.y + h));
  // The list is exactly as wide as the combo and scrolls beyond kComboRows rows: with h = 20 and
  // vertical padding 3 it grows to at most 206.
  ImGui::SetNextWindowSizeConstraints(ImVec2(w, 0.0f), ImVec2(w, kComboRows * h + 2.0f * style.FramePadding.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  const bool open = ImGui::BeginPopup("options");
  ImGui::PopStyleVar();
  if (open) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    for (std::size_t i = 0; i < options.size(); ++i) {
      // Compares with the text read at the start of this call, so an edit moves the highlight one
      // frame later. Duplicate options are all highlighted.
      if (OptionRow(static_cast<int>(i) + 1, options[i], options[i] == text, h)) {
        SetStateString(L, 2, "text", options[i]);
        SetStateInteger(L, 2, "index", static_cast<lua_Integer>(i) + 1);
        result = true;
      }
    }
    ImGui::PopStyleVar();
    ImGui::EndPopup();
  }
  ImGui::PopID();
  return result;
}

// combo(label, state, options, width, mode?, disabled?); upvalue 1: the icon font
int Combo(lua_State* L) {
  const UiArgs args(L, "combo",
                    "label: string, state: table, options: table, width: any, mode?: string, disabled?: boolean");
  const std::string label(args.String(1));
  args.TableLike(2);
  args.TableLike(3);
  const std::optional<double> width = args.OptNumber(4);
  // Any mode other than "editable" falls back to the plain picker.
  const bool editable = args.OptString(5).value_or("select") == "editable";
  const bool disabled = args.OptBool(6, false);
  const auto* icons = UpvalueService<const IconFont>(L, 1);
  const std::vector<std::string> options = ReadOptions(L, 3);
  // Must precede the combo functions, whose CalcItemWidth picks up this width. The minimum of 1
  // matters because ImGui gives zero and negative widths meanings of their own.
  if (width) ImGui::SetNextItemWidth(static_cast<float>(std::clamp(*width, 1.0, kMaxLayoutMagnitude)));
  if (disabled) ImGui::BeginDisabled();
  const bool result = editable ? EditableCombo(L, label, options, icons) : SelectCombo(L, label, options, icons);
  if (disabled) ImGui::EndDisabled();
  lua_pushboolean(L, result);
  return 1;
}

// Zero stands for "not given": ImGui then fills the available width or uses the label's height.
float RowSize(const UiArgs& args, int index) {
  const std::optional<double> value = args.OptNumber(index);
  return value ? static_cast<float>(std::clamp(*value, 0.0, kMaxLayoutMagnitude)) : 0.0f;
}

// selectable(label, selected, width?, height?)
int Selectable(lua_State* L) {
  const UiArgs args(L, "selectable", "label: string, selected: any, width?: number, height?: number");
  const std::string label(args.String(1));
  // Only a real true selects the row; other values that Lua treats as true, such as 1 or "yes", do
  // not.
  const bool selected = lua_type(L, 2) == LUA_TBOOLEAN && lua_toboolean(L, 2) != 0;
  const float width = RowSize(args, 3);
  const float height = RowSize(args, 4);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const float available = ImGui::GetContentRegionAvail().x;
  const float clipWidth = width > 0.0f ? std::min(width, available) : available;
  // Cuts the row off sideways only; the vertical limits remain those of the window. A width of 500
  // with 300 available is clipped at 300.
  ImGui::PushClipRect(ImVec2(cursor.x, window->ClipRect.Min.y), ImVec2(cursor.x + clipWidth, window->ClipRect.Max.y),
                      true);
  ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.0f, 0.5f));
  const bool clicked =
      ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_NoPadWithHalfSpacing, ImVec2(width, height));
  ImGui::PopStyleVar();
  ImGui::PopClipRect();
  lua_pushboolean(L, clicked);
  return 1;
}

}  // namespace

// The upvalue named here must match what the function fetches: Combo reads an icon font from
// upvalue 1, while Selectable reads none.
void AddUiChoiceMembers(UiMemberDefs& defs) {
  defs.insert(defs.end(), {
                              {"combo", &UiEntry<Combo>, UiUpvalue::IconFont},
                              {"selectable", &UiEntry<Selectable>},
                          });
}

}  // namespace drelk
