// The `ui` members for static text, the progress bar, buttons and the checkbox. Plug-in text is
// never a format string: it is drawn unformatted or passed as the argument of "%s".
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "imgui_internal.h"
#include "lua/api/UiFamily.h"
#include "ui/fonts/IconFont.h"
#include "ui/themes/ThemeService.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {
namespace {

// Each handler reads its Lua arguments through UiArgs, issues the ImGui calls for one item, and
// returns how many results it left on the Lua stack: none for text and the progress bar, one
// boolean for the clickable items. ImGui's style, font, wrap and clip stacks are shared with the
// rest of the frame, so what a handler pushes it also pops before it returns. The checkbox keeps
// its value in the plug-in's own table, not here. AddUiTextMembers is the way in: it lists the
// handlers under their Lua names.
constexpr float kMaxBoxSize = 4096.0f;
constexpr float kMaxIconSize = 4096.0f;
// Caps the finished pixel size in text_colored, not the scale the plug-in passes.
constexpr float kMaxFontPixels = 512.0f;

// Both ends are passed, so the view needs no terminating zero.
void DrawText(std::string_view text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

// Pushes the hex colour as the text colour when it parses; answers whether it did.
bool PushTextColor(std::string_view hex) {
  ImVec4 color;
  // On failure nothing is pushed, so a caller must keep the answer and pop only when it is true.
  // The text then shows in the current text colour.
  if (!ParseHexColor(hex, color)) return false;
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  return true;
}

// text(text)
int Text(lua_State* L) {
  const UiArgs args(L, "text", "text: string");
  DrawText(args.String(1));
  return 0;
}

// text_disabled(text)
int TextDisabled(lua_State* L) {
  const UiArgs args(L, "text_disabled", "text: string");
  // Read before the push, so a failure here leaves nothing on the style stack.
  const std::string_view text = args.String(1);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  DrawText(text);
  ImGui::PopStyleColor();
  return 0;
}

// text_colored(color, text, size_scale?)
int TextColored(lua_State* L) {
  const UiArgs args(L, "text_colored", "color: string, text: string, size_scale?: number");
  const std::string_view hex = args.String(1);
  const std::string_view text = args.String(2);
  const std::optional<double> scale = args.OptNumber(3);
  const bool colored = PushTextColor(hex);
  // A zero, negative or NaN scale fails this test and draws at the current size.
  if (scale && *scale > 0.0) {
    // The minimum is taken in double, before narrowing to float. With a base size of 16, scale 1.5
    // gives 24, scale 100 gives 1600 and is cut to 512, and scale 0.01 gives 0.16, which the next
    // line raises to 1. The null font keeps the current face and changes only the size.
    const double size = std::min(*scale * static_cast<double>(GImGui->FontSizeBase), double(kMaxFontPixels));
    ImGui::PushFont(nullptr, std::max(1.0f, static_cast<float>(size)));
    DrawText(text);
    ImGui::PopFont();
  } else {
    DrawText(text);
  }
  if (colored) ImGui::PopStyleColor();
  return 0;
}

// text_wrapped(text, wrap_width)
int TextWrapped(lua_State* L) {
  const UiArgs args(L, "text_wrapped", "text: string, wrap_width: any");
  const std::string_view text = args.String(1);
  // The wrap position is window-local, so the width is added to the cursor: cursor 8 and width 200
  // wrap at 208, while width -20 gives -12 and no wrapping. Without a number the position is 0.
  const std::optional<double> width = args.OptNumber(2);
  // ImGui's own rule on the sum: a negative position turns wrapping off, 0 wraps at the edge.
  ImGui::PushTextWrapPos(width ? ImGui::GetCursorPos().x + static_cast<float>(*width) : 0.0f);
  DrawText(text);
  ImGui::PopTextWrapPos();
  return 0;
}

// text_wrapped_colored(color, text): wraps at the content edge unless an outer wrap position
// is in force, as ImGui's wrapped text does.
int TextWrappedColored(lua_State* L) {
  const UiArgs args(L, "text_wrapped_colored", "color: string, text: string");
  const std::string_view hex = args.String(1);
  const std::string_view text = args.String(2);
  const bool colored = PushTextColor(hex);
  // A negative position means that no wrapping is in force. The answer is stored because the push
  // changes the very value tested; asking again afterwards would skip the pop.
  const bool ownWrap = ImGui::GetCurrentWindowRead()->DC.TextWrapPos < 0.0f;
  if (ownWrap) ImGui::PushTextWrapPos(0.0f);
  DrawText(text);
  if (ownWrap) ImGui::PopTextWrapPos();
  if (colored) ImGui::PopStyleColor();
  return 0;
}

// progress_bar(fraction, overlay, width?)
int ProgressBar(lua_State* L) {
  const UiArgs args(L, "progress_bar", "fraction: number, overlay: string, width?: number");
  const double fraction = args.Number(1);
  const std::string overlay(args.String(2));
  // A fraction of 1.7 shows as full, -0.2 as empty, and NaN or infinity also as empty.
  const float shown = std::isfinite(fraction) ? static_cast<float>(std::clamp(fraction, 0.0, 1.0)) : 0.0f;
  const float avail = std::max(0.0f, ImGui::GetContentRegionAvail().x);
  float width = avail;
  // With 300 available, a width of 120 is used as given and 500 falls back to 300. NaN fails both
  // comparisons and also takes the available width. A negative width draws nothing.
  if (const std::optional<double> given = args.OptNumber(3)) {
    if (*given < 0.0) return 0;
    if (*given <= avail) width = static_cast<float>(*given);
  }
  // Zero must stop here: ImGui reads a zero width as a request for its default width.
  if (!(width > 0.0f)) return 0;
  ImGui::ProgressBar(shown, ImVec2(width, 0.0f), overlay.c_str());
  return 0;
}

// The glyph of an icon name; empty for no icon, an unknown name or no icon font.
std::string IconGlyph(const IconFont* icons, std::string_view name) {
  const std::string key(name);
  // The null test has to come before HasIcon, which is called through the pointer.
  if (key.empty() || icons == nullptr || !icons->HasIcon(key)) return {};
  return icons->IconText(key);
}

// The type is tested first, so a numeric string such as "120" counts as no size, although
// lua_tonumber would convert it. NaN and infinity also become 0.
float SizeArgument(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TNUMBER) return 0.0f;
  const double value = lua_tonumber(L, index);
  return std::isfinite(value) ? static_cast<float>(value) : 0.0f;
}

// button(label, width, height, icon?, icon_gap?, disabled?, icon_size?, line_colors?);
// upvalue 1: the icon font
int Button(lua_State* L) {
  const UiArgs args(L, "button",
                    "label: string, width: any, height: any, icon?: string, icon_gap?: number, disabled?: boolean, "
                    "icon_size?: number, line_colors?: table");
  const std::string label(args.String(1));
  const float width = SizeArgument(L, 2);
  const float height = SizeArgument(L, 3);
  const auto* icons = UpvalueService<const IconFont>(L, 1);
  const std::string icon = IconGlyph(icons, args.OptString(4).value_or(std::string_view()));
  const float gap = static_cast<float>(args.OptNumber(5).value_or(ImGui::GetFontSize() * 0.5f));
  const bool disabled = args.OptBool(6, false);
  // The default icon size follows the font: 13 gives 12 and 16 gives 15. An explicit size replaces
  // it, clamped to 1 through kMaxIconSize.
  float iconSize = std::max(1.0f, std::round(ImGui::GetFontSize() / 1.33f * 1.2307693f));
  if (const std::optional<double> size = args.OptNumber(7))
    iconSize = static_cast<float>(std::clamp(*size, 1.0, double(kMaxIconSize)));
  std::vector<ImVec4> lineColors;
  if (args.IsTable(8)) {
    // Lines are newlines plus one, so "Save\nall" asks for two colours and an empty label for one.
    const std::size_t lines = static_cast<std::size_t>(std::count(label.begin(), label.end(), '\n')) + 1;
    lineColors.reserve(lines);
    for (std::size_t i = 1; i <= lines; ++i) {
      // The style's text colour is the starting value for every line. One colour is pushed per
      // line whatever the table holds, which keeps the vector's index equal to the label's line
      // index.
      ImVec4 color = ImGui::GetStyle().Colors[ImGuiCol_Text];
      lua_rawgeti(L, 8, static_cast<int>(i));
      ReadColor(L, -1, color);
      lua_pop(L, 1);
      lineColors.push_back(color);
    }
  }
  const bool pressed = IconLabelButton(label, width, height, icon, gap, disabled, iconSize, icons, lineColors);
  // A disabled button reports false even if the helper says it was pressed.
  lua_pushboolean(L, pressed && !disabled);
  return 1;
}

// small_button(label)
int SmallButton(lua_State* L) {
  const UiArgs args(L, "small_button", "label: string");
  // The label is also the ImGui ID, so two equal labels in one ID scope collide.
  const std::string label(args.String(1));
  lua_pushboolean(L, ImGui::SmallButton(label.c_str()));
  return 1;
}

// Pops the clip rectangle the checkbox pushed, on whichever path the call leaves.
struct ClipPop {
  ~ClipPop() { ImGui::PopClipRect(); }
};

// Lays out, registers, toggles and paints one row, in that order, and answers whether it was
// pressed in this frame. Expects the state table at stack index 2.
bool CheckboxRow(lua_State* L, const std::string& label, const UiArgs& args) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiStyle& style = ImGui::GetStyle();
  // Kept from before ItemSize, which moves the cursor; all painting below is relative to it.
  const ImVec2 pos = window->DC.CursorPos;
  const float avail = std::max(0.0f, ImGui::GetContentRegionAvail().x);
  float rowWidth = avail;
  if (const std::optional<double> width = args.OptNumber(3)) {
    if (*width < 0.0)
      rowWidth = 0.0f;
    else if (*width <= avail)
      rowWidth = static_cast<float>(*width);
  }
  const float right = pos.x + rowWidth;
  ImGui::PushClipRect(ImVec2(pos.x, window->ClipRect.Min.y), ImVec2(right, window->ClipRect.Max.y), true);
  const ClipPop popClip;

  const float fontSize = ImGui::GetFontSize();
  float d = fontSize;
  if (const std::optional<double> size = args.OptNumber(4)) d = static_cast<float>(std::clamp(*size, 1.0, double(kMaxBoxSize)));
  float gap = 4.0f;
  if (const std::optional<double> given = args.OptNumber(5)) gap = static_cast<float>(std::clamp(*given, 0.0, double(kMaxBoxSize)));

  // With a row of 200, a box of 16 and a gap of 4 the text wraps at 180. A row of 10 would give
  // -10, and ImGui takes a wrap width of zero or less as no wrapping, hence the floor of 1.
  const float wrap = std::max(1.0f, right - pos.x - d - gap);
  const char* begin = label.c_str();
  const char* end = begin + label.size();
  const ImVec2 text = ImGui::CalcTextSize(begin, end, false, wrap);
  // The hit area covers box and text, as tall as the taller one: box 16, gap 4 and text 50 by 32
  // give 70 by 32, cut at the row's right edge.
  const ImRect bb(pos, ImVec2(std::min(right, pos.x + d + gap + text.x), pos.y + std::max(d, text.y)));
  const ImGuiID id = window->GetID(begin, end);
  ImGui::ItemSize(bb.GetSize(), -1.0f);
  // ItemSize has already reserved the space, so a clipped row still takes its place in the layout;
  // its state is neither read nor changed.
  if (!ImGui::ItemAdd(bb, id)) return false;

  bool hovered = false;
  bool held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  lua_getfield(L, 2, "value");
  // Only a boolean true counts as checked. A missing value or the number 1 reads as unchecked, and
  // the first press stores true.
  bool checked = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
  lua_pop(L, 1);
  if (pressed) {
    checked = !checked;
    lua_pushboolean(L, checked);
    lua_setfield(L, 2, "value");
    ImGui::MarkItemEdited(id);
  }
  ImGui::RenderNavCursor(bb, id);

  // A box smaller than the font is centred on the first text line: font 16 and box 10 move it down
  // by 3. For a larger box the text moves instead, by 4 when the box is 24.
  const ImVec2 boxMin(pos.x, pos.y + std::max(0.0f, (fontSize - d) * 0.5f));
  const ImVec2 boxMax(boxMin.x + d, boxMin.y + d);
  // Hover outranks the checked fill, so under the mouse only the check mark tells the two states
  // apart.
  const ImGuiCol fill = held && hovered ? ImGuiCol_FrameBgActive
                        : hovered       ? ImGuiCol_FrameBgHovered
                        : checked       ? ImGuiCol_SliderGrab
                                        : ImGuiCol_FrameBg;
  ImGui::RenderFrame(boxMin, boxMax, ImGui::GetColorU32(fill), true, style.FrameRounding);
  if (checked) {
    const float pad = std::max(1.0f, std::floor(d / 6.0f));
    ImGui::RenderCheckMark(window->DrawList, ImVec2(boxMin.x + pad, boxMin.y + pad), ImGui::GetColorU32(ImGuiCol_CheckMark),
                           d - 2.0f * pad);
  }
  const ImVec2 at(pos.x + d + gap, pos.y + std::max(0.0f, (d - fontSize) * 0.5f));
  // Must use the wrap width that was measured above, or the lines would break differently from the
  // reserved height.
  window->DrawList->AddText(ImGui::GetFont(), fontSize, at, ImGui::GetColorU32(ImGuiCol_Text), begin, end, wrap);
  return pressed;
}

// checkbox(label, state, width?, box_size?, gap?)
int Checkbox(lua_State* L) {
  const UiArgs args(L, "checkbox", "label: string, state: table, width?: number, box_size?: number, gap?: number");
  const std::string label(args.String(1));
  // Checks the state table before CheckboxRow reads and writes its field.
  args.Table(2);
  if (ImGui::GetCurrentWindowRead()->SkipItems) {
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, CheckboxRow(L, label, args));
  return 1;
}

}  // namespace

// The upvalue kind given for `button` must match what Button reads at upvalue 1; the other entries
// read none.
void AddUiTextMembers(UiMemberDefs& defs) {
  defs.insert(defs.end(), {
                              {"text", &UiEntry<Text>},
                              {"text_disabled", &UiEntry<TextDisabled>},
                              {"text_colored", &UiEntry<TextColored>},
                              {"text_wrapped", &UiEntry<TextWrapped>},
                              {"text_wrapped_colored", &UiEntry<TextWrappedColored>},
                              {"progress_bar", &UiEntry<ProgressBar>},
                              {"button", &UiEntry<Button>, UiUpvalue::IconFont},
                              {"small_button", &UiEntry<SmallButton>},
                              {"checkbox", &UiEntry<Checkbox>},
                          });
}

}  // namespace drelk
