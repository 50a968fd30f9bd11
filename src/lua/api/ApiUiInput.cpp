// The `ui` members for text entry: the single-line field, keyboard focus, the PIN cells, the
// submit field and the multi-line field. Every field keeps its text in the plug-in's state
// table; ImGui keeps the edit state by identity. Caps on text never split a character: a
// broken sequence would be written back into the plug-in's table.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/FrameScheduler.h"
#include "editor/CodeHighlighter.h"
#include "imgui_internal.h"
#include "lua/api/UiFamily.h"
#include "lua/api/UiState.h"
#include "platform/Utf8.h"
#include "ui/widgets/MultilineField.h"

namespace drelk {
namespace {

constexpr std::size_t kLineBuffer = 1024;  // 1023 bytes of text and the terminator
constexpr std::size_t kCellBuffer = 64;

// Copies at most cap bytes of whole characters into a zero-filled buffer of cap + 1 bytes.
std::vector<char> CutBuffer(std::string_view text, std::size_t capacity) {
  std::vector<char> buffer(capacity, '\0');
  const std::size_t length = platform::Utf8PrefixLength(text, capacity - 1);
  std::memcpy(buffer.data(), text.data(), length);
  return buffer;
}

// input_text(label, state, width, kind?, disabled?)
int InputText(lua_State* L) {
  const UiArgs args(L, "input_text", "label: string, state: table, width: any, kind?: string, disabled?: boolean");
  const std::string label(args.String(1));
  args.Table(2);
  const std::optional<double> width = args.OptNumber(3);
  const bool password = args.OptString(4).value_or("text") == "password";
  const bool disabled = args.OptBool(5, false);
  if (width && *width > 0.0) ImGui::SetNextItemWidth(static_cast<float>(std::clamp(*width, 1.0, kMaxLayoutMagnitude)));
  const std::string text = StateString(L, 2, "text");
  std::vector<char> buffer = CutBuffer(text, kLineBuffer);
  // The plug-in replaced the text while the field is edited: the field shows the new text.
  const ImGuiID id = ImGui::GetID(label.c_str());
  if (ImGuiInputTextState* state = ImGui::GetInputTextState(id);
      state != nullptr && std::string_view(state->TextA.Data, static_cast<std::size_t>(state->TextLen)) !=
                              std::string_view(buffer.data()))
    state->ReloadUserBufAndMoveToEnd();
  if (disabled) ImGui::BeginDisabled();
  const ImGuiInputTextFlags flags =
      ImGuiInputTextFlags_EnterReturnsTrue | (password ? ImGuiInputTextFlags_Password : ImGuiInputTextFlags_None);
  const bool entered = ImGui::InputText(label.c_str(), buffer.data(), buffer.size(), flags);
  const bool active = ImGui::IsItemActive();
  if (disabled) ImGui::EndDisabled();
  const bool changed = !disabled && text != buffer.data();
  SetStateBool(L, 2, "active", active);
  if (changed) SetStateString(L, 2, "text", buffer.data());
  lua_pushboolean(L, entered && !disabled);
  lua_pushboolean(L, changed);
  return 2;
}

// focus_next_item()
int FocusNextItem(lua_State*) {
  ImGui::SetKeyboardFocusHere(0);
  return 0;
}

// The digits a newly focused cell takes over, handed to its callback once.
struct CellInput {
  std::string pending;
};

int CellCallback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) return data->EventChar >= '0' && data->EventChar <= '9' ? 0 : 1;
  auto* input = static_cast<CellInput*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && input != nullptr && !input->pending.empty()) {
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, input->pending.c_str());
    input->pending.clear();
  }
  return 0;
}

// pin_input(label, state, width, spacing, focus_request, length?)
int PinInput(lua_State* L) {
  const UiArgs args(L, "pin_input",
                    "label: string, state: table, width: number, spacing: number, focus_request: integer, "
                    "length?: integer");
  const std::string label(args.String(1));
  args.Table(2);
  const double width = args.Number(3);
  const double spacing = args.Number(4);
  const double focusRequest = args.Number(5);
  const std::optional<double> length = args.OptNumber(6);
  const int n = length && *length == 8.0 ? 8 : 6;

  const std::string text = StateString(L, 2, "text");
  std::string cells = StateString(L, 2, "_cells");
  bool resync = false;
  if (cells.size() != static_cast<std::size_t>(n) || StateString(L, 2, "_value") != text) {
    cells.assign(static_cast<std::size_t>(n), ' ');
    for (std::size_t i = 0; i < cells.size() && i < text.size(); ++i)
      if (text[i] >= '0' && text[i] <= '9') cells[i] = text[i];
    resync = true;
  }
  int next = -1;
  if (const std::optional<double> stored = StateNumber(L, 2, "_next_cell");
      stored && std::isfinite(*stored) && std::trunc(*stored) == *stored && std::fabs(*stored) < 1e9)
    next = static_cast<int>(*stored);
  SetStateInteger(L, 2, "_next_cell", -1);
  const double honoured = StateNumber(L, 2, "_focus_request").value_or(0.0);
  if (focusRequest > 0.0 && focusRequest != honoured) {
    next = 0;
    lua_pushnumber(L, focusRequest);
    lua_setfield(L, 2, "_focus_request");
  }

  const float W = std::isfinite(width) ? static_cast<float>(std::clamp(width, double(n), kMaxLayoutMagnitude))
                                       : static_cast<float>(n);
  const float S = std::isfinite(spacing)
                      ? std::min(static_cast<float>(std::clamp(spacing, 0.0, kMaxLayoutMagnitude)), (W - n) / (n - 1))
                      : 0.0f;
  const float C = (W - (n - 1) * S) / n;

  ImGuiContext& g = *GImGui;
  ImGui::PushID(label.c_str());
  CellInput input;
  if (next >= 0 && next < n) {
    if (!g.IO.KeyCtrl && !g.IO.KeySuper)
      for (const ImWchar c : g.IO.InputQueueCharacters)
        if (c >= '0' && c <= '9') input.pending += static_cast<char>(c);
    g.IO.InputQueueCharacters.resize(0);
    ImGui::ClearActiveID();
    ImGui::PushID(next);
    const ImGuiID target = ImGui::GetID("##digit");
    ImGui::PopID();
    g.NavActivateId = target;
    g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
  }
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(std::max(0.0f, (C - ImGui::CalcTextSize("*").x) * 0.5f), g.Style.FramePadding.y));
  bool active = false;
  bool submitted = false;
  for (int i = 0; i < n; ++i) {
    if (i > 0) ImGui::SameLine(0.0f, S);
    ImGui::PushID(i);
    char buffer[kCellBuffer] = {};
    if (cells[static_cast<std::size_t>(i)] != ' ') buffer[0] = cells[static_cast<std::size_t>(i)];
    const ImGuiID id = ImGui::GetID("##digit");
    if (resync && g.InputTextDeactivatedState.ID == id) g.InputTextDeactivatedState.ID = 0;
    if (ImGuiInputTextState* state = ImGui::GetInputTextState(id);
        state != nullptr &&
        std::string_view(state->TextA.Data, static_cast<std::size_t>(state->TextLen)) != std::string_view(buffer))
      state->ReloadUserBufAndSelectAll();
    ImGui::SetNextItemWidth(C);
    bool entered = ImGui::InputText("##digit", buffer, sizeof buffer,
                                    ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_Password |
                                        ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_CallbackAlways |
                                        ImGuiInputTextFlags_CallbackCharFilter,
                                    CellCallback, i == next ? &input : nullptr);
    const bool cellActive = ImGui::IsItemActive();
    const bool edited = ImGui::IsItemEdited();
    active = active || cellActive;
    if (cellActive && !entered)
      entered = ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false);
    if (edited) {
      const std::size_t k = std::strlen(buffer);
      cells[static_cast<std::size_t>(i)] = k == 0 ? ' ' : buffer[0];
      for (std::size_t j = 1; j < k && i + static_cast<int>(j) < n; ++j) cells[static_cast<std::size_t>(i) + j] = buffer[j];
      if (k > 0) SetStateInteger(L, 2, "_next_cell", std::min<lua_Integer>(i + static_cast<lua_Integer>(k), n - 1));
    }
    if (cellActive) {
      if (ImGui::IsKeyPressed(ImGuiKey_Backspace, true) && buffer[0] == '\0' && i > 0 && !edited) {
        cells[static_cast<std::size_t>(i) - 1] = ' ';
        SetStateInteger(L, 2, "_next_cell", i - 1);
      } else if (ImGui::IsKeyPressed(ImGuiKey_LeftArrow, true) && i > 0) {
        SetStateInteger(L, 2, "_next_cell", i - 1);
      } else if (ImGui::IsKeyPressed(ImGuiKey_RightArrow, true) && i < n - 1) {
        SetStateInteger(L, 2, "_next_cell", i + 1);
      }
    }
    ImGui::PopID();
    submitted = submitted || entered;
  }
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  ImGui::PopID();

  std::string value;
  for (const char c : cells)
    if (c != ' ') value += c;
  SetStateString(L, 2, "_cells", cells);
  SetStateString(L, 2, "_value", value);
  SetStateString(L, 2, "text", value);
  SetStateBool(L, 2, "active", active);
  lua_pushboolean(L, submitted);
  lua_pushboolean(L, value != text);
  return 2;
}

// window_focused()
int WindowFocused(lua_State* L) {
  lua_pushboolean(L, ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows));
  return 1;
}

// clear_input_focus()
int ClearInputFocus(lua_State*) {
  ImGui::ClearActiveID();
  return 0;
}

// input_text_enter(label, state)
int InputTextEnter(lua_State* L) {
  const UiArgs args(L, "input_text_enter", "label: string, state: table");
  const std::string label(args.String(1));
  args.TableLike(2);
  std::vector<char> buffer = CutBuffer(StateString(L, 2, "text"), kLineBuffer);
  const bool entered = ImGui::InputText(label.c_str(), buffer.data(), buffer.size(), ImGuiInputTextFlags_EnterReturnsTrue);
  SetStateString(L, 2, "text", buffer.data());
  lua_pushboolean(L, entered);
  return 1;
}

// Puts the previous text-draw hook back however the call ends.
class HookScope {
 public:
  explicit HookScope(TextDrawHook hook) : saved_(ThreadTextDrawHook()) { ThreadTextDrawHook() = hook; }
  ~HookScope() { ThreadTextDrawHook() = saved_; }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;

 private:
  TextDrawHook saved_;
};

float SizeArgument(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TNUMBER ? UiLayoutClamp(lua_tonumber(L, index), 0.0f) : 0.0f;
}

// input_text_multiline(label, state, width, height, disabled?, submit?, language?, read_only?, wrap?);
// upvalue 1: the code highlighter handle, upvalue 2: the frame scheduler
int InputTextMultiline(lua_State* L) {
  const UiArgs args(L, "input_text_multiline",
                    "label: string, state: table, width: any, height: any, disabled?: boolean, submit?: string, "
                    "language?: string, read_only?: boolean, wrap?: string");
  const std::string label(args.String(1));
  args.TableLike(2);
  const ImVec2 size(SizeArgument(L, 3), SizeArgument(L, 4));
  const bool disabled = args.OptBool(5, false);
  const bool enterSubmits = args.OptString(6).value_or("submit") != "newline";
  const std::string language(args.OptString(7).value_or(""));
  const bool readOnly = args.OptBool(8, false);
  const std::string_view wrapMode = args.OptString(9).value_or("auto");
  const bool wrap = wrapMode == "word" || (wrapMode == "auto" && !language.empty());
  auto* highlighter = UiHighlighterUpvalue(L, 1);
  auto* scheduler = UpvalueService<FrameScheduler>(L, 2);

  const std::string text = StateString(L, 2, "text");
  // The field grows the buffer as the text does.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');

  markdown::FieldColouring colouring{highlighter, language};
  HookScope hook(language.empty() || highlighter == nullptr
                     ? TextDrawHook{}
                     : TextDrawHook{&markdown::RecolourRenderedText, &colouring});
  const int flags = kFieldEnterSubmits * enterSubmits | kFieldReadOnly * readOnly | kFieldWordWrap * wrap;
  if (disabled) ImGui::BeginDisabled();
  const ImGuiID id = ImGui::GetID(label.c_str());
  const MultilineFieldResult field = MultilineField(label.c_str(), buffer, size, flags);
  const bool active = ImGui::IsItemActive();
  if (disabled) ImGui::EndDisabled();
  SetStateBool(L, 2, "active", active);

  if (field.visible) {
    const VisualLines& lines = LastFieldLines();
    SetStateInteger(L, 2, "visual_lines", static_cast<lua_Integer>(lines.starts.size()));
    SetStateString(L, 2, "layout_text", buffer.data());
    if (ImGuiWindow* region = field.region) {
      const float fontSize = ImGui::GetFontSize();
      const std::size_t count = std::max<std::size_t>(lines.starts.size(), 1);
      const auto first = static_cast<std::size_t>(
          std::clamp(std::trunc(region->Scroll.y / fontSize), 0.0f, static_cast<float>(count - 1)));
      SetStateInteger(L, 2, "visible_offset",
                      lines.starts.empty() ? 0 : static_cast<lua_Integer>(lines.starts[first]));
      if (const std::optional<double> request = StateNumber(L, 2, "scroll_to")) {
        const double clamped = std::isfinite(*request) ? std::clamp(*request, 0.0, double(text.size())) : 0.0;
        const auto target = static_cast<std::size_t>(clamped);
        const VisualLines walk = LayoutVisualLines(ImGui::GetFont(), fontSize, text, field.wrapWidth);
        std::size_t above = 0;
        for (std::size_t i = 0; i < walk.starts.size(); ++i) {
          const std::size_t end = i + 1 < walk.starts.size() ? walk.starts[i + 1] : walk.end;
          if (end > target || end <= walk.starts[i]) break;
          ++above;
        }
        ImGui::SetScrollY(region, std::round(fontSize * static_cast<float>(above)));
        if (GImGui->ActiveId == id) SuspendFieldCaretFollow(id);
        SetStateInteger(L, 2, "visible_offset", static_cast<lua_Integer>(target));
        SetStateNil(L, 2, "scroll_to");
        if (scheduler != nullptr) scheduler->RequestRedraw();
      }
    }
  }
  if (disabled) {
    lua_pushboolean(L, 0);
    return 1;
  }
  if (!readOnly) SetStateString(L, 2, "text", buffer.data());
  lua_pushboolean(L, !readOnly && field.submitted);
  return 1;
}

}  // namespace

void AddUiInputMembers(UiMemberDefs& defs) {
  defs.insert(defs.end(), {
                              {"input_text", &UiEntry<InputText>},
                              {"focus_next_item", &UiEntry<FocusNextItem>},
                              {"pin_input", &UiEntry<PinInput>},
                              {"window_focused", &UiEntry<WindowFocused>},
                              {"clear_input_focus", &UiEntry<ClearInputFocus>},
                              {"input_text_enter", &UiEntry<InputTextEnter>},
                              {"input_text_multiline", &UiEntry<InputTextMultiline>,
                               UiUpvalue::HighlighterAndScheduler},
                          });
}

}  // namespace drelk
