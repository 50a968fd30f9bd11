#pragma once
// The commands that plug-ins contribute: unique ids, titles, owners, Lua callbacks and
// keyboard shortcuts parsed into Dear ImGui key chords. Runs a command by id and, once per
// frame, the commands whose shortcut was just pressed. Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/LuaRef.h"

namespace drelk {

class LuaState;

struct CommandInfo {
  std::string id;
  std::string title;
  std::string owner;
};

class CommandRegistry {
 public:
  // False while commands must not run (an exclusive plug-in screen is shown).
  using Gate = std::function<bool()>;

  explicit CommandRegistry(LuaState& lua, Gate gate = {});
  CommandRegistry(const CommandRegistry&) = delete;
  CommandRegistry& operator=(const CommandRegistry&) = delete;

  // Refusals are logged as warnings and answered with false; the registry is then unchanged.
  bool Register(const std::string& id, const std::string& title, LuaRef callback, const std::string& owner,
                const std::string& shortcut);
  bool Unregister(const std::string& id);
  bool Contains(const std::string& id) const;
  // Runs the callback under the label "command:" + id; true when it ran without an error.
  bool Run(const std::string& id);
  std::vector<CommandInfo> List() const;
  // After the UI frame has begun: runs, in ascending id order, the commands whose chord
  // Dear ImGui reports pressed this frame (exact modifiers, no key repeat).
  void DispatchShortcuts();

  // 0 for the empty text, the chord (key | modifier flags) for a valid text, -1 otherwise.
  static int32_t ParseShortcut(std::string_view text);

 private:
  struct Command {
    std::string id;
    std::string title;
    std::string owner;
    LuaRef callback;
    int32_t chord = 0;
  };

  LuaState& lua_;
  Gate gate_;
  std::unordered_map<std::string, Command> commands_;
};

}  // namespace drelk
