#include "ui/terminal/TerminalCanvasView.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "platform/Utf8.h"
#include "platform/x11/ImeHook.h"
#include "platform/x11/KeySymbols.h"
#include "services/TerminalService.h"
#include "ui/InputQueue.h"
#include "ui/dock/DockTree.h"
#include "ui/ShortcutKeys.h"
#include "ui/layout/MenuWidgets.h"
#include "ui/terminal/TerminalSelection.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {
namespace {

constexpr const char* kNoSession = "No terminal session";
constexpr const char* kQueueFull = "Terminal input queue is full; retry your input.";
constexpr const char* kPasteRejected = "Paste was not sent. The terminal is closed, busy, or the text exceeds 64 KiB.";

ImU32 Rgb(const std::array<uint8_t, 3>& c) { return IM_COL32(c[0], c[1], c[2], 255); }

using platform::AppendUtf8;

float PopupMinimumWidth() {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float scale = ImGui::GetFontSize() * style.FontScaleMain * style.FontScaleDpi / 17.29f;
  const float work = ImGui::GetMainViewport()->WorkSize.x;
  return std::min(std::trunc(160.0f * scale + 0.5f), work);
}

void LimitNextPopup() {
  const ImVec2 work = ImGui::GetMainViewport()->WorkSize;
  ImGui::SetNextWindowSizeConstraints(ImVec2(PopupMinimumWidth(), 0), work);
}

// Indexed by TerminalKey.
constexpr ImGuiKey kKeys[kTerminalKeyCount] = {
    ImGuiKey_Enter,  ImGuiKey_Tab,      ImGuiKey_Backspace, ImGuiKey_Escape, ImGuiKey_UpArrow, ImGuiKey_DownArrow,
    ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_Insert, ImGuiKey_Delete, ImGuiKey_Home, ImGuiKey_End,
    ImGuiKey_PageUp, ImGuiKey_PageDown, ImGuiKey_F1, ImGuiKey_F2, ImGuiKey_F3, ImGuiKey_F4, ImGuiKey_F5,
    ImGuiKey_F6,     ImGuiKey_F7,       ImGuiKey_F8,        ImGuiKey_F9,     ImGuiKey_F10,    ImGuiKey_F11,
    ImGuiKey_F12,    ImGuiKey_KeypadEnter};

// F9 takes the window screenshot wherever the keyboard is.
bool SentToTerminal(ImGuiKey key) { return key != ImGuiKey_F9; }

// The character each key gives on a US keyboard without and with Shift, for presses the
// platform gave no keysym for.
struct CharacterKey {
  ImGuiKey key;
  char plain;
  char shifted;
};
constexpr CharacterKey kCharacterKeys[] = {
    {ImGuiKey_0, '0', ')'},          {ImGuiKey_1, '1', '!'},          {ImGuiKey_2, '2', '@'},
    {ImGuiKey_3, '3', '#'},          {ImGuiKey_4, '4', '$'},          {ImGuiKey_5, '5', '%'},
    {ImGuiKey_6, '6', '^'},          {ImGuiKey_7, '7', '&'},          {ImGuiKey_8, '8', '*'},
    {ImGuiKey_9, '9', '('},          {ImGuiKey_Space, ' ', ' '},      {ImGuiKey_Apostrophe, '\'', '"'},
    {ImGuiKey_Comma, ',', '<'},      {ImGuiKey_Minus, '-', '_'},      {ImGuiKey_Period, '.', '>'},
    {ImGuiKey_Slash, '/', '?'},      {ImGuiKey_Semicolon, ';', ':'},  {ImGuiKey_Equal, '=', '+'},
    {ImGuiKey_LeftBracket, '[', '{'}, {ImGuiKey_Backslash, '\\', '|'}, {ImGuiKey_RightBracket, ']', '}'},
    {ImGuiKey_GraveAccent, '`', '~'}};

// The keypad with NumLock off, as xterm sends it; with NumLock on its keys type digits.
struct KeypadKey {
  ImGuiKey key;
  int terminal;  // a TerminalKey, or -1 for the middle key (Begin)
};
constexpr KeypadKey kKeypadKeys[] = {
    {ImGuiKey_Keypad0, static_cast<int>(TerminalKey::Insert)},   {ImGuiKey_Keypad1, static_cast<int>(TerminalKey::End)},
    {ImGuiKey_Keypad2, static_cast<int>(TerminalKey::Down)},     {ImGuiKey_Keypad3, static_cast<int>(TerminalKey::PageDown)},
    {ImGuiKey_Keypad4, static_cast<int>(TerminalKey::Left)},     {ImGuiKey_Keypad5, -1},
    {ImGuiKey_Keypad6, static_cast<int>(TerminalKey::Right)},    {ImGuiKey_Keypad7, static_cast<int>(TerminalKey::Home)},
    {ImGuiKey_Keypad8, static_cast<int>(TerminalKey::Up)},       {ImGuiKey_Keypad9, static_cast<int>(TerminalKey::PageUp)},
    {ImGuiKey_KeypadDecimal, static_cast<int>(TerminalKey::Delete)}};

// xterm's sequence "CSI code final" for a key libvterm has no name for, with "1;" when the
// code is empty and modifiers are held: Begin is CSI E, Menu CSI 29 ~.
std::string XtermKey(const char* code, char final, int mods) {
  std::string bytes = "\x1b[";
  bytes += code;
  if (mods != 0) {
    if (*code == 0) bytes += "1";
    bytes += ";" + std::to_string(mods + 1);
  }
  bytes += final;
  return bytes;
}

// The modifier keys themselves and the modifier states the platform binding reports as keys.
bool IsModifierKey(ImGuiKey key) {
  return ImGui::IsLRModKey(key) || (key & ImGuiMod_Mask_) != 0 ||
         (key >= ImGuiKey_ReservedForModCtrl && key <= ImGuiKey_ReservedForModSuper);
}

// The TerminalKey of a key, or -1.
int NamedKey(ImGuiKey key) {
  for (int k = 0; k < kTerminalKeyCount; ++k)
    if (kKeys[k] == key) return k;
  return -1;
}

constexpr int kNotKeypad = -2;
// The TerminalKey a keypad key sends with NumLock off, -1 for Begin, kNotKeypad for other keys.
int KeypadKeyOf(ImGuiKey key) {
  for (const KeypadKey& k : kKeypadKeys)
    if (k.key == key) return k.terminal;
  return kNotKeypad;
}

// The character of a key on a US keyboard, for presses the platform told nothing about.
char32_t UsCharacter(ImGuiKey key, bool shift) {
  if (key >= ImGuiKey_A && key <= ImGuiKey_Z) return static_cast<char32_t>((shift ? 'A' : 'a') + (key - ImGuiKey_A));
  for (const CharacterKey& c : kCharacterKeys)
    if (c.key == key) return static_cast<unsigned char>(shift ? c.shifted : c.plain);
  return 0;
}

ImGuiID TypedKeyId(ImGuiID base, ImGuiKey key) { return ImHashData(&key, sizeof key, base); }

// One key press or typed character of the frame, as the terminal reads it.
struct TerminalPress {
  ImGuiKey key = ImGuiKey_None;  // ImGuiKey_None: typed text
  char32_t character = 0;        // typed text; for a press, the character the layout gives the key
  bool ctrl = false, shift = false, alt = false;
  bool text = false;             // a press whose text comes as typed characters (a dead key's later)
};

// The frame's presses and typed text in order, then the repeats of held keys. A press takes its
// character and modifiers from the platform's keysym when it has one (Alt then is the Alt key,
// not AltGr); without, from the US key table, and its text is what follows it in the trail.
// A press that typed text is noted, so its repeats stay text (the platform repeats the text).
std::vector<TerminalPress> FramePresses(ImGuiStorage* store, ImGuiID base, ImGuiID owner) {
  static std::vector<std::pair<bool, platform::KeyPressSymbol>> last(ImGuiKey_NamedKey_COUNT);
  const std::vector<StreamedKey> stream = FrameKeyStream();
  std::vector<TerminalPress> out;
  std::vector<ImGuiKey> seen;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const StreamedKey& e = stream[i];
    TerminalPress p;
    if (e.kind == StreamedKey::Text) {
      p.character = e.character;
      out.push_back(p);
      continue;
    }
    p.key = e.key;
    seen.push_back(e.key);
    platform::KeyPressSymbol symbol;
    const bool known = platform::KeyPressSymbolFor(e.event_id, symbol);
    if (ImGui::IsNamedKey(e.key)) last[e.key - ImGuiKey_NamedKey_BEGIN] = {known, symbol};
    if (known) {
      p.ctrl = symbol.ctrl;
      p.shift = symbol.shift;
      p.alt = symbol.alt;
      p.character = symbol.character;
      p.text = symbol.dead || (!p.ctrl && !p.alt && p.character != 0);
    } else {
      p.ctrl = e.ctrl;
      p.shift = e.shift;
      p.alt = e.alt;
      p.character = UsCharacter(e.key, e.shift);
      p.text = (i + 1 < stream.size() && stream[i + 1].kind == StreamedKey::Text) ||
               (!p.ctrl && !p.alt && p.character != 0);
    }
    store->SetBool(TypedKeyId(base, e.key), p.text);
    out.push_back(p);
  }
  const ImGuiIO& io = ImGui::GetIO();
  for (ImGuiKey key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END; key = static_cast<ImGuiKey>(key + 1)) {
    if (ImGui::IsMouseKey(key) || IsModifierKey(key) || ImGui::IsAliasKey(key)) continue;
    const ImGuiKeyData* data = ImGui::GetKeyData(key);
    if (data->DownDuration <= 0 || std::find(seen.begin(), seen.end(), key) != seen.end() ||
        !ImGui::IsKeyPressed(key, ImGuiInputFlags_Repeat, owner))
      continue;
    TerminalPress p;
    p.key = key;
    p.text = store->GetBool(TypedKeyId(base, key));
    const auto& [known, symbol] = last[key - ImGuiKey_NamedKey_BEGIN];
    p.ctrl = known ? symbol.ctrl : io.KeyCtrl;
    p.shift = known ? symbol.shift : io.KeyShift;
    p.alt = known ? symbol.alt : io.KeyAlt;
    p.character = known ? symbol.character : UsCharacter(key, io.KeyShift);
    out.push_back(p);
  }
  return out;
}

}  // namespace

TerminalGrid TerminalGridFor(float width, float height, float cell_width, float cell_height) {
  const int32_t c = static_cast<int32_t>(std::min(width / cell_width, 1e6f));
  const int32_t columns = std::clamp(c, 1, 500);
  const int32_t r = static_cast<int32_t>(std::min(height / cell_height, 1e6f));
  const int32_t limit = c < 132 ? 500 : 65536 / columns;
  return {columns, std::clamp(r, 1, limit)};
}

float TerminalTextSize(float requested, float own) {
  return requested > 0 && std::isfinite(requested) ? std::clamp(requested, 1.0f, 1024.0f) : own;
}

void TerminalCanvasView(TerminalService& service, const std::string& owner, uint64_t id, float width, float height,
                        ImFont* font, float font_size, bool focus_request, ImFont* bold, ImFont* italic,
                        ImFont* bold_italic) {
  TerminalSession* session = service.Find(owner, id);
  if (session == nullptr) {
    ImGui::TextDisabled("%s", kNoSession);
    return;
  }
  if (!std::isfinite(width) || !std::isfinite(height)) return;
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const ImVec2 size(std::min(width > 0 ? width : available.x, available.x),
                    std::min(height > 0 ? height : available.y, available.y));
  if (size.x < 1 || size.y < 1) return;
  const bool pushedFont = font != nullptr;
  if (pushedFont) ImGui::PushFont(font, TerminalTextSize(font_size, font->LegacySize));
  const float cellW = std::max(1.0f, ImGui::CalcTextSize("M").x);
  const float cellH = ImGui::GetFontSize();
  const TerminalGrid grid = TerminalGridFor(size.x, size.y, cellW, cellH);
  service.Resize(owner, id, grid.rows, grid.columns);
  TerminalScreen& screen = session->screen;

  ImGui::PushID(static_cast<int>(id & 0x7FFFFFFF));
  const ImGuiID canvasId = ImGui::GetID("terminal-canvas");
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImRect rect(origin, ImVec2(origin.x + size.x, origin.y + size.y));
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(rect, canvasId)) {
    ImGui::PopID();
    if (pushedFont) ImGui::PopFont();
    return;
  }
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiIO& io = ImGui::GetIO();
  const bool hovered = ImGui::ItemHoverable(rect, canvasId, 0);
  // The canvas stays the active item while it has the keyboard. Items drawn before it in the
  // frame must still see the mouse, or the click that leaves the terminal (on a file of the
  // tree, into the editor) would be lost: the canvas lets go of the keyboard only as it is
  // drawn, after them.
  auto hold = [&] {
    ImGui::SetActiveID(canvasId, ImGui::GetCurrentWindow());
    g.ActiveIdAllowOverlap = true;
  };
  auto activate = [&] {
    hold();
    ImGui::SetFocusID(canvasId, ImGui::GetCurrentWindow());
    ImGui::FocusWindow(ImGui::GetCurrentWindow());
  };
  ImGuiStorage* store = ImGui::GetStateStorage();
  // A tab's close button clicked while the canvas had the keyboard lends it the active item
  // only while it is held: the keyboard comes back once it lets go.
  const ImGuiID hadKey = ImGui::GetID("terminal-had-keyboard"), lentKey = ImGui::GetID("terminal-keyboard-lent");
  bool lent = store->GetBool(lentKey);
  if (DockTree::ActiveItemKeepsKeyboard()) lent = lent || store->GetBool(hadKey);
  else if (g.ActiveId != 0 || ImGui::IsMouseClicked(ImGuiMouseButton_Left)) lent = false;
  // As the frame found it: a click elsewhere clears the active item below, before the button
  // that takes it may be drawn.
  store->SetBool(hadKey, g.ActiveId == canvasId && ImGui::IsWindowFocused());
  if (focus_request || (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left))) activate();
  else if (!hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && g.ActiveId == canvasId) ImGui::ClearActiveID();
  else if (lent && g.ActiveId == 0 && ImGui::IsWindowFocused()) activate();
  if (g.ActiveId == canvasId) lent = false;
  const bool focused = g.ActiveId == canvasId && ImGui::IsWindowFocused();
  store->SetBool(lentKey, lent);

  const int32_t history = SelectableHistory(screen);
  int32_t offset = store->GetInt(canvasId, 0);
  const ImGuiID countKey = ImGui::GetID("terminal-history-count");
  const ImGuiID discardedKey = ImGui::GetID("terminal-history-discarded");
  const int32_t discardedNow = static_cast<int32_t>(screen.DiscardedLines() & 0x7FFFFFFF);
  const int32_t discarded = (discardedNow - store->GetInt(discardedKey, discardedNow)) & 0x7FFFFFFF;
  store->SetInt(discardedKey, discardedNow);
  if (offset >= 1) offset += std::max(0, history + discarded - store->GetInt(countKey, history));
  store->SetInt(countKey, history);

  // Wheel.
  const bool shift = io.KeyShift;
  const bool mouseRoute = !shift && screen.MouseReporting();
  const bool arrowRoute = !shift && screen.AltScreen();
  const int32_t route = mouseRoute ? 2 : arrowRoute ? 1 : 0;
  const ImGuiID routeKey = ImGui::GetID("terminal-wheel-route");
  const ImGuiID remainderKey = ImGui::GetID("terminal-wheel-remainder");
  float remainder = store->GetInt(routeKey, route) == route ? store->GetFloat(remainderKey, 0) : 0;
  store->SetInt(routeKey, route);
  if (!hovered) {
    remainder = 0;
  } else if (history > 0 || route != 0) {
    ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelY);
    const float acc = remainder + (mouseRoute ? 1.0f : 3.0f) * io.MouseWheel;
    float clamped = std::clamp(acc, -64.0f, 64.0f);
    const float rounded = std::round(clamped);
    if (std::fabs(clamped - rounded) < 0.00001f) clamped = rounded;
    const int32_t n = static_cast<int32_t>(std::trunc(clamped));
    remainder = acc - static_cast<float>(n);
    if (std::fabs(remainder) < 0.00001f) remainder = 0;
    if (n != 0) {
      if (mouseRoute) {
        const int row = std::clamp(static_cast<int>((io.MousePos.y - origin.y) / cellH), 0, grid.rows - 1);
        const int col = std::clamp(static_cast<int>((io.MousePos.x - origin.x) / cellW), 0, grid.columns - 1);
        service.SendWheel(owner, id, row, col, n, (io.KeyCtrl ? 4 : 0) | (io.KeyAlt ? 2 : 0));
      } else if (arrowRoute) {
        for (int i = 0; i < std::abs(n); ++i)
          service.SendKey(owner, id, static_cast<int>(n > 0 ? TerminalKey::Up : TerminalKey::Down), 0);
      } else {
        offset += n;
      }
    }
  }
  store->SetFloat(remainderKey, remainder);
  offset = std::clamp(offset, 0, history);

  // Selection maintenance.
  TerminalSelection selection{store->GetInt(ImGui::GetID("selection-anchor-row"), -1),
                              store->GetInt(ImGui::GetID("selection-anchor-column"), 0),
                              store->GetInt(ImGui::GetID("selection-end-row"), -1),
                              store->GetInt(ImGui::GetID("selection-end-column"), 0)};
  const ImGuiID colsKey = ImGui::GetID("selection-columns"), rowsKey = ImGui::GetID("selection-rows"),
                altKey = ImGui::GetID("selection-alternate");
  const int32_t alternate = screen.AltScreen() ? 1 : 0;
  if (store->GetInt(colsKey, grid.columns) != grid.columns || store->GetInt(rowsKey, grid.rows) != grid.rows ||
      store->GetInt(altKey, alternate) != alternate)
    selection.Clear();
  store->SetInt(colsKey, grid.columns);
  store->SetInt(rowsKey, grid.rows);
  store->SetInt(altKey, alternate);
  selection.ShiftHistory(discarded);
  const TerminalGeometry geometry{origin.x, origin.y, cellW, cellH, grid.rows, grid.columns, history, offset};
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    const TerminalPosition p = TerminalPositionAt(io.MousePos.x, io.MousePos.y, geometry);
    selection = {p.line, p.column, p.line, p.column};
  } else if (g.ActiveId == canvasId && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    const TerminalPosition p = TerminalPositionAt(io.MousePos.x, io.MousePos.y, geometry);
    selection.end_row = p.line;
    selection.end_column = p.column;
  }

  bool refocus = false, rejected = false;
  const bool running = session->info.state == TerminalSessionInfo::Running;
  const TerminalPasteTarget paste{&refocus, &service, owner, id, &rejected, &offset, &selection};

  // Keyboard.
  if (focused) {
    hold();
    // A key that ran a host command stays the command's while it is held. The mouse buttons
    // stay everyone's: a click elsewhere must reach what it lands on.
    for (ImGuiKey key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END; key = static_cast<ImGuiKey>(key + 1)) {
      if (ImGui::IsMouseKey(key) || ImGui::GetKeyOwner(key) == CommandShortcutKeyOwner()) continue;
      ImGui::SetKeyOwner(key, canvasId);
    }
    io.WantCaptureKeyboard = true;
    io.WantTextInput = true;
    // The input method's window sits at the cursor cell.
    const TerminalCursor cursor = screen.Cursor();
    g.PlatformImeData.WantVisible = true;
    g.PlatformImeData.ViewportId = ImGui::GetMainViewport()->ID;
    g.PlatformImeData.InputPos = ImVec2(origin.x + cursor.col * cellW, origin.y + cursor.row * cellH);
    g.PlatformImeData.InputLineHeight = cellH;
    // The composition is the canvas's to draw; while one runs, its keys are the input method's.
    platform::ClaimImeComposition(true);
    const bool imeBusy = platform::IsImeComposing();
    TakeEveryQueuedKey();
    const ImGuiID typedBase = ImGui::GetID("terminal-typed-keys");
    const std::vector<TerminalPress> presses = FramePresses(store, typedBase, canvasId);
    int typed = 0;
    bool enter = false;
    for (const TerminalPress& p : presses) {
      typed += p.key == ImGuiKey_None ? 1 : 0;
      enter = enter || p.key == ImGuiKey_Enter || p.key == ImGuiKey_KeypadEnter;
    }
    service.SetFocus(owner, id, true, static_cast<uint64_t>(presses.size()));
    if (typed > 0 || enter) offset = 0;
    bool refused = false, copied = false, pasted = false;
    for (const TerminalPress& p : presses) {
      if (p.key == ImGuiKey_None) {
        // Typed text is the layout's own character: sent as it is, without an Alt prefix.
        if (!copied && !pasted && p.character >= 0x20 && p.character != 0x7F)
          refused |= !service.SendChar(owner, id, p.character, 0);
        continue;
      }
      if (imeBusy || !SentToTerminal(p.key) || ImGui::GetKeyOwner(p.key) == CommandShortcutKeyOwner()) continue;
      const int mods = (p.shift ? 1 : 0) | (p.alt ? 2 : 0) | (p.ctrl ? 4 : 0);
      const bool command = p.ctrl && p.shift && !p.alt;
      if (command && p.key == ImGuiKey_C) {
        CopyTerminalSelection(selection, screen);
        copied = true;
      } else if ((command && p.key == ImGuiKey_V) || (p.shift && !p.ctrl && !p.alt && p.key == ImGuiKey_Insert)) {
        PasteIntoTerminal(paste);
        pasted = true;
      } else if (p.shift && (p.key == ImGuiKey_PageUp || p.key == ImGuiKey_PageDown)) {
        offset = std::clamp(offset + (p.key == ImGuiKey_PageUp ? grid.rows : -grid.rows), 0, history);
      } else if (const int k = NamedKey(p.key); k >= 0) {
        refused |= !service.SendKey(owner, id, k, mods);
      } else if (p.key == ImGuiKey_Menu) {
        refused |= !service.Write(owner, id, XtermKey("29", '~', mods));
      } else if (p.text) {
        // Its text follows as typed characters.
      } else if (const int keypad = KeypadKeyOf(p.key); keypad != kNotKeypad) {
        refused |= keypad >= 0 ? !service.SendKey(owner, id, keypad, mods)
                               : !service.Write(owner, id, XtermKey("", 'E', mods));
      } else if (p.character != 0 && (p.ctrl || p.alt)) {
        refused |= !service.SendChar(owner, id, p.character, mods);
      }
    }
    // Typed characters belong to the terminal alone.
    io.InputQueueCharacters.resize(0);
    if (refused && running) ShowTooltip("%s", kQueueFull);
  } else {
    service.SetFocus(owner, id, false, 0);
  }

  // Context menu.
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("terminal-context");
  float unit = 1;
  PushMenuStyle(unit);
  LimitNextPopup();
  if (ImGui::BeginPopup("terminal-context")) {
    if (WorkbenchMenuItem("Copy", "Ctrl+Shift+C", false, !selection.Text(screen).empty(), nullptr))
      CopyTerminalSelection(selection, screen);
    if (WorkbenchMenuItem("Paste", "Ctrl+Shift+V", false, running, nullptr)) PasteIntoTerminal(paste);
    ImGui::EndPopup();
  }
  PopMenuStyle();
  if (refocus) activate();
  if (rejected) ImGui::OpenPopup("terminal-paste-rejected");
  LimitNextPopup();
  if (ImGui::BeginPopup("terminal-paste-rejected")) {
    ImGui::TextUnformatted(kPasteRejected);
    ImGui::EndPopup();
  }

  store->SetInt(ImGui::GetID("selection-anchor-row"), selection.anchor_row);
  store->SetInt(ImGui::GetID("selection-anchor-column"), selection.anchor_column);
  store->SetInt(ImGui::GetID("selection-end-row"), selection.end_row);
  store->SetInt(ImGui::GetID("selection-end-column"), selection.end_column);
  store->SetInt(canvasId, offset);

  // Cells.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(rect.Min, rect.Max, true);
  const ImU32 background = ImGui::GetColorU32(ImGuiCol_WindowBg);
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  draw->AddRectFilled(rect.Min, rect.Max, background);
  const int rows = std::min(screen.Rows(), grid.rows), cols = std::min(screen.Columns(), grid.columns);
  ImFont* current = ImGui::GetFont();
  const float fontSize = ImGui::GetFontSize();
  std::string glyph;
  for (int i = 0; i < rows; ++i) {
    const int32_t line = history + i - offset;
    for (int j = 0; j < cols; ++j) {
      TerminalCell cell;
      const bool read = line < history ? screen.HistoryCellAt(static_cast<std::size_t>(line), j, cell)
                                       : screen.CellAt(i - offset, j, cell);
      if (!read || cell.width == 0) continue;
      ImU32 fg = cell.fg_default ? text : Rgb(cell.fg);
      ImU32 bg = cell.bg_default ? background : Rgb(cell.bg);
      if (cell.reverse) std::swap(fg, bg);
      const ImVec2 a(origin.x + j * cellW, origin.y + i * cellH);
      const ImVec2 b(a.x + cellW * static_cast<float>(std::max(1, cell.width)), a.y + cellH);
      // The canvas is already filled with the window background: a cell of that colour, and a
      // blank without marks, add nothing to it. A flooded terminal is drawn many times a
      // second, and a full screen holds some 15,000 cells.
      if (bg != background) draw->AddRectFilled(a, b, bg);
      if (selection.Contains(line, j, std::max(1, cell.width)))
        draw->AddRectFilled(a, b, ImGui::GetColorU32(ImGuiCol_TextSelectedBg));
      if (!cell.conceal && cell.chars[0] != 0 && (cell.chars[0] != ' ' || cell.chars[1] != 0)) {
        ImFont* face = cell.bold && cell.italic ? bold_italic : cell.bold ? bold : cell.italic ? italic : nullptr;
        if (face == nullptr) face = current;
        // Every code point starts at the cell's origin, so combining marks land on their base.
        const ImVec4 clip(a.x, a.y, b.x, b.y);
        for (uint32_t c : cell.chars) {
          if (c == 0) break;
          glyph.clear();
          AppendUtf8(glyph, c);
          draw->AddText(face, fontSize, a, fg, glyph.data(), glyph.data() + glyph.size(), 0, &clip);
        }
      }
      if (cell.underline != 0) draw->AddLine(ImVec2(a.x, b.y - 1), ImVec2(b.x, b.y - 1), fg, 1);
      if (cell.strike) draw->AddLine(ImVec2(a.x, a.y + cellH / 2), ImVec2(b.x, a.y + cellH / 2), fg, 1);
    }
  }
  const TerminalCursor cursor = screen.Cursor();
  if (offset == 0 && cursor.visible && running) {
    const ImVec2 a(origin.x + cursor.col * cellW, origin.y + cursor.row * cellH);
    if (focused)
      draw->AddLine(ImVec2(a.x, a.y + cellH - 2), ImVec2(a.x + cellW, a.y + cellH - 2), text, 2);
    else
      draw->AddRect(a, ImVec2(a.x + cellW, a.y + cellH), ImGui::GetColorU32(ImGuiCol_TextDisabled), 0, 0, 1);
  }
  if (focused) {
    const std::string composition = platform::ImeCompositionText();
    if (!composition.empty()) {
      const ImVec2 a(origin.x + cursor.col * cellW, origin.y + cursor.row * cellH);
      const float w = ImGui::CalcTextSize(composition.c_str()).x;
      draw->AddRectFilled(a, ImVec2(a.x + w, a.y + cellH), background);
      draw->AddText(a, text, composition.c_str());
      draw->AddLine(ImVec2(a.x, a.y + cellH - 1), ImVec2(a.x + w, a.y + cellH - 1), text, 1);
    }
  }
  draw->PopClipRect();
  ImGui::PopID();
  if (pushedFont) ImGui::PopFont();
}

}  // namespace drelk
