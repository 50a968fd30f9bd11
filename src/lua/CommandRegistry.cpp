/*
 * Stores commands by id and turns shortcut text into an integer chord once, at registration, so
 * that each frame only has to test key codes. Register refuses an id or a chord that is already in
 * use. DispatchShortcuts first gathers the pressed ids and then sends each through Run, the same
 * path as a call by id. The gate is therefore asked again before each command, and a callback that
 * closes it stops the rest.
 */
#include "lua/CommandRegistry.h"

#include <algorithm>

#include "base/Logger.h"
#include "imgui_internal.h"
#include "script/LuaCallbackRunner.h"
#include "script/LuaState.h"
#include "ui/ShortcutKeys.h"

namespace drelk {
namespace {

// KeyCode finds letters, digits and function keys by adding an offset to the first key of each
// range, so a renumbering must fail the build.
static_assert(ImGuiKey_Tab == 512 && ImGuiKey_0 == 536 && ImGuiKey_A == 546 && ImGuiKey_F1 == 572 &&
                  ImGuiKey_F12 == 583 && ImGuiKey_Apostrophe == 596 && ImGuiKey_GraveAccent == 606,
              "shortcut texts are stored as Dear ImGui key codes of the 1.92 numbering");
// The flags lie above the key codes, so a chord can be joined with OR and split with a mask.
// Ctrl+A is 0x1000 | 546 = 4642.
static_assert(ImGuiMod_Ctrl == 0x1000 && ImGuiMod_Shift == 0x2000 && ImGuiMod_Alt == 0x4000 &&
              ImGuiMod_Super == 0x8000);

int32_t ModifierFlag(std::string_view token) {
  if (token == "Ctrl") return ImGuiMod_Ctrl;
  if (token == "Shift") return ImGuiMod_Shift;
  if (token == "Alt") return ImGuiMod_Alt;
  if (token == "Super") return ImGuiMod_Super;
  return 0;
}

struct NamedKey {
  std::string_view name;
  ImGuiKey key;
};

// The plus sign has no entry because it separates tokens. Letters and digits are computed in
// KeyCode.
constexpr NamedKey kNamedKeys[] = {
    {"Tab", ImGuiKey_Tab},           {"Left", ImGuiKey_LeftArrow},
    {"Right", ImGuiKey_RightArrow},  {"Up", ImGuiKey_UpArrow},
    {"Down", ImGuiKey_DownArrow},    {"PageUp", ImGuiKey_PageUp},
    {"PageDown", ImGuiKey_PageDown}, {"Home", ImGuiKey_Home},
    {"End", ImGuiKey_End},           {"Insert", ImGuiKey_Insert},
    {"Delete", ImGuiKey_Delete},     {"Backspace", ImGuiKey_Backspace},
    {"Space", ImGuiKey_Space},       {"Enter", ImGuiKey_Enter},
    {"Escape", ImGuiKey_Escape},     {"'", ImGuiKey_Apostrophe},
    {",", ImGuiKey_Comma},           {"-", ImGuiKey_Minus},
    {".", ImGuiKey_Period},          {"/", ImGuiKey_Slash},
    {";", ImGuiKey_Semicolon},       {"=", ImGuiKey_Equal},
    {"[", ImGuiKey_LeftBracket},     {"\\", ImGuiKey_Backslash},
    {"]", ImGuiKey_RightBracket},    {"`", ImGuiKey_GraveAccent},
};

// The key code a token names, or 0.
int32_t KeyCode(std::string_view token) {
  if (token.size() == 1) {
    char c = token[0];
    // "C" gives 546 + 2 = 548. Lower case matches nothing here or in the table, so "Ctrl+a" is
    // refused.
    if (c >= 'A' && c <= 'Z') return ImGuiKey_A + (c - 'A');
    if (c >= '0' && c <= '9') return ImGuiKey_0 + (c - '0');
  }
  for (const NamedKey& named : kNamedKeys) {
    if (named.name == token) return named.key;
  }
  // "F12" gives 572 + 11 = 583, while "F0", "F01" and "F13" end up as 0. A lone "F" was already
  // taken as a letter.
  if (token.size() >= 2 && token.size() <= 3 && token[0] == 'F') {
    int number = 0;
    for (char c : token.substr(1)) {
      if (c < '0' || c > '9') return 0;
      number = number * 10 + (c - '0');
    }
    if (token[1] != '0' && number >= 1 && number <= 12) return ImGuiKey_F1 + (number - 1);
  }
  return 0;
}

}  // namespace

CommandRegistry::CommandRegistry(LuaState& lua, Gate gate) : lua_(lua), gate_(std::move(gate)) {}

int32_t CommandRegistry::ParseShortcut(std::string_view text) {
  if (text.empty()) return 0;
  if (text.back() == '+') return -1;
  int32_t modifiers = 0;
  int32_t key = 0;
  std::size_t start = 0;
  // Takes one token per round. "Ctrl+Shift+P" collects 0x1000 and 0x2000, then key 546 + 15 = 561,
  // and returns 0x3000 | 561 = 12849.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    std::string_view token = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (token.empty()) return -1;
    if (int32_t flag = ModifierFlag(token)) {
      // Modifiers must come before the key and may not repeat: "A+Ctrl" and "Ctrl+Ctrl+A" are both
      // refused.
      if (key != 0 || (modifiers & flag)) return -1;
      modifiers |= flag;
    } else {
      int32_t code = KeyCode(token);
      if (code == 0 || key != 0) return -1;
      key = code;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers alone, such as "Ctrl+Shift", are no shortcut.
  if (key == 0) return -1;
  return key | modifiers;
}

bool CommandRegistry::Register(const std::string& id, const std::string& title, LuaRef callback,
                               const std::string& owner, const std::string& shortcut) {
  if (id.empty() || !callback.valid()) {
    LogWarn("command register rejected: empty id or invalid callback");
    return false;
  }
  if (commands_.count(id)) {
    LogWarn("command id already registered: " + id);
    return false;
  }
  int32_t chord = ParseShortcut(shortcut);
  if (chord == -1) {
    LogWarn("command register rejected: invalid shortcut");
    return false;
  }
  // Chord 0 means no shortcut, so many commands may have it. Comparing parsed chords makes
  // "Ctrl+Shift+A" and "Shift+Ctrl+A" collide.
  if (chord != 0) {
    bool taken = std::any_of(commands_.begin(), commands_.end(),
                             [chord](const auto& entry) { return entry.second.chord == chord; });
    if (taken) {
      LogWarn("command register rejected: duplicate shortcut");
      return false;
    }
  }
  commands_.emplace(id, Command{id, title, owner, std::move(callback), chord});
  return true;
}

bool CommandRegistry::Unregister(const std::string& id) { return commands_.erase(id) > 0; }

bool CommandRegistry::Contains(const std::string& id) const { return commands_.count(id) > 0; }

bool CommandRegistry::Run(const std::string& id) {
  if (gate_ && !gate_()) return false;
  auto it = commands_.find(id);
  if (it == commands_.end()) {
    LogWarn("unknown command: " + id);
    return false;
  }
  // A copy: the callback may unregister its own command while it runs.
  LuaRef callback = it->second.callback;
  return RunLuaCallback(lua_, callback, "command:" + id);
}

// The order is that of the hash map and so unspecified; a caller that needs a stable order must
// sort.
std::vector<CommandInfo> CommandRegistry::List() const {
  std::vector<CommandInfo> list;
  list.reserve(commands_.size());
  for (const auto& [id, command] : commands_) list.push_back({command.id, command.title, command.owner});
  return list;
}

namespace {

// A widget that holds the keyboard exclusively (a focused plug-in canvas) locks its keys until
// they are released, so their presses are its own, not a command's. Plain ownership, as a focused
// terminal takes it, keeps navigation off the keys but leaves the host's shortcuts working.
bool KeyLockedByWidget(ImGuiKeyChord chord) {
  // Ownership is kept per key, so the modifier bits are removed first.
  const auto key = static_cast<ImGuiKey>(chord & ~ImGuiMod_Mask_);
  if (!ImGui::IsNamedKey(key)) return false;
  const ImGuiKeyOwnerData* owner = ImGui::GetKeyOwnerData(ImGui::GetCurrentContext(), key);
  return owner->OwnerCurr != ImGuiKeyOwner_NoOwner && owner->LockUntilRelease;
}

}  // namespace

void CommandRegistry::DispatchShortcuts() {
  if (ImGui::GetCurrentContext() == nullptr) return;
  if (gate_ && !gate_()) return;
  // Ids are copied before anything runs, because a callback may register or unregister commands
  // and so invalidate an iterator into the map. Chords are unique, so several ids here mean that
  // different keys were pressed in one frame.
  std::vector<std::string> pressed;
  for (const auto& [id, command] : commands_) {
    if (command.chord != 0 && ImGui::IsKeyChordPressed(command.chord) && !KeyLockedByWidget(command.chord))
      pressed.push_back(id);
  }
  std::sort(pressed.begin(), pressed.end());
  for (const std::string& id : pressed) {
    const auto it = commands_.find(id);
    // An earlier callback in this loop may have removed the command.
    if (it == commands_.end()) continue;
    const auto key = static_cast<ImGuiKey>(it->second.chord & ~ImGuiMod_Mask_);
    // Claimed before the callback runs, so widgets that check key ownership later in the frame see
    // the key as taken.
    if (ImGui::IsNamedKey(key)) ImGui::SetKeyOwner(key, CommandShortcutKeyOwner());
    Run(id);
  }
}

}  // namespace drelk
