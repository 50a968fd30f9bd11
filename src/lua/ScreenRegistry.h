#pragma once
// The exclusive full-window screens that plug-ins register: while one is active the run
// draws it instead of the workbench and refuses plug-in commands and control calls.
// Main thread only; destroyed before the Lua state its callbacks belong to.
#include <cstdint>
#include <map>
#include <string>

#include "script/LuaRef.h"

namespace drelk {

struct ScreenEntry {
  std::string owner;
  LuaRef render;
  bool active = false;
};

class ScreenRegistry {
 public:
  // Stores the screen inactive under the next id (the first is 1) and returns the id.
  uint32_t Add(std::string owner, LuaRef render) {
    uint32_t id = ++lastId_;
    entries_[id] = ScreenEntry{std::move(owner), std::move(render), false};
    return id;
  }
  void Erase(uint32_t id) { entries_.erase(id); }
  ScreenEntry* Find(uint32_t id) {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
  }
  // The first active screen in id order, or null.
  const ScreenEntry* FirstActive() const {
    for (const auto& [id, entry] : entries_) {
      if (entry.active) return &entry;
    }
    return nullptr;
  }
  bool AnyActive() const { return FirstActive() != nullptr; }
  const std::map<uint32_t, ScreenEntry>& entries() const { return entries_; }

 private:
  uint32_t lastId_ = 0;
  std::map<uint32_t, ScreenEntry> entries_;
};

}  // namespace drelk
