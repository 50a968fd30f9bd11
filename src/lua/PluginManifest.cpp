// Loading one "plugin.lua": the module table it returns and every rule of its manifest.
// Fields are read through the Lua value's own indexing inside protected calls, so a module
// whose metatable raises fails its load instead of reaching the panic handler; the arrays
// of the manifest are walked raw.
#include <cmath>
#include <string>

#include <lua.hpp>

#include "base/Logger.h"
#include "base/Trace.h"
#include "script/LuaState.h"
#include "lua/PluginManager.h"

namespace drelk {
namespace {

constexpr std::size_t kMaxLiveFileBytes = 256;

// (object, key) -> object[key]
int IndexThunk(lua_State* L) {
  // lua_gettable may call an __index metamethod that raises. Wrapping it in a C function gives
  // Push something to hand to lua_pcall, which turns the raise into a return code.
  lua_gettable(L, 1);
  return 1;
}

// Restores the stack height when the reader returns, whichever way.
class StackRestore {
 public:
  explicit StackRestore(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
  // The readers leave their values on the stack and may return from the middle of a table walk;
  // cutting back to the height saved by the constructor covers all those exits.
  ~StackRestore() { lua_settop(L_, top_); }
  StackRestore(const StackRestore&) = delete;
  StackRestore& operator=(const StackRestore&) = delete;

 private:
  lua_State* L_;
  int top_;
};

// The readers fill `record` directly and, on a broken rule, return false with the text in `error`.
// `record` is a reference, so fields set before a failure stay set and the caller has to go by the
// result. The manifest is passed as an absolute stack index, since a relative one would shift with
// each push.
struct ManifestReader {
  lua_State* L;
  PluginRecord& record;
  std::string error;

  // Pushes object[key] (object at the absolute index); false with `error` when indexing raised.
  bool Push(int object, const char* key) {
    // Four slots cover the call (function, object, key) and what a reader does next: the pushed
    // value plus the key and value of a lua_next walk. Both peak at three.
    if (!lua_checkstack(L, 4)) {
      error = "stack overflow (not enough Lua stack space to read the manifest)";
      return false;
    }
    lua_pushcfunction(L, &IndexThunk);
    lua_pushvalue(L, object);
    lua_pushstring(L, key);
    if (lua_pcall(L, 2, 1, 0) != 0) {
      // The text is taken before the pop, while the error object is still on the stack.
      error = LuaErrorText(L, -1);
      lua_pop(L, 1);
      return false;
    }
    return true;
  }

  bool Fail(const std::string& message) {
    error = message;
    return false;
  }

  // The value must already be known to be a string. lua_tolstring turns a number into a string in
  // place, which confuses lua_next when that number is the key, and returns null for other types.
  // Using the size keeps embedded zero bytes, so CheckLiveFile gets to see them.
  std::string StringAt(int index) const {
    std::size_t size = 0;
    const char* text = lua_tolstring(L, index, &size);
    return std::string(text, size);
  }

  bool ReadLiveFiles(int manifest);
  bool ReadDisplayName(int manifest);
  bool ReadKind(int manifest);
  bool ReadDescription(int manifest);
  bool ReadEnablement(int manifest);
  bool ReadActivation(int manifest);
  bool ReadIdentity(int manifest);
  bool ReadDependencies(int manifest);
};

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

enum class LivePath { Ok, NotLuaFile, NotRelative };

// Judges the text alone, without looking at the disk. `lib/util.lua` passes; `lib//util.lua`,
// `../util.lua` and `C:/util.lua` are NotRelative; `.lua` and `util.txt` are NotLuaFile.
LivePath CheckLiveFile(const std::string& path) {
  if (path.empty() || path.size() > kMaxLiveFileBytes) return LivePath::NotLuaFile;
  // The explicit length 3 is needed: built from the bare literal, the set would end at its leading
  // zero byte and match nothing.
  if (path.find_first_of(std::string("\0\\:", 3)) != std::string::npos) return LivePath::NotRelative;
  if (path[0] == '/') return LivePath::NotRelative;
  if (path.size() < 5 || path.compare(path.size() - 4, 4, ".lua") != 0) return LivePath::NotLuaFile;
  // Compared in lower case because `PLUGIN.lua` names the same file on a case-insensitive file
  // system. Only the top-level file is meant; `lib/plugin.lua` passes.
  if (AsciiLower(path) == "plugin.lua") return LivePath::NotRelative;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return LivePath::NotRelative;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return LivePath::Ok;
}

// Lua may report any border as the length of a table with holes, so two passes are needed. For
// {[1]="a.lua", [3]="b.lua"} the length may be 1, and the walk refuses key 3, or it may be 3, and
// the indexed loop refuses the nil at 2.
bool ManifestReader::ReadLiveFiles(int manifest) {
  record.live_files.clear();
  if (!Push(manifest, "live_files")) return false;
  const int list = lua_gettop(L);
  if (lua_isnil(L, list)) return true;
  if (!lua_istable(L, list)) return Fail("manifest.live_files must be an array");
  const std::size_t length = lua_objlen(L, list);
  // Tested before the walk, which stops at the first key outside 1..length and so passes over 64
  // entries at most.
  if (length > PluginManager::kMaxLiveFiles) return Fail("manifest.live_files: too many files");
  lua_pushnil(L);
  while (lua_next(L, list) != 0) {
    bool dense = false;
    if (lua_type(L, -2) == LUA_TNUMBER) {
      const double key = lua_tonumber(L, -2);
      dense = key >= 1 && key <= static_cast<double>(length) && std::floor(key) == key;
    }
    if (!dense) return Fail("manifest.live_files must be a dense array");
    // Drops the value but leaves the key, which lua_next needs to find the next entry.
    lua_pop(L, 1);
  }
  for (std::size_t i = 1; i <= length; ++i) {
    lua_rawgeti(L, list, static_cast<int>(i));
    if (lua_type(L, -1) != LUA_TSTRING) return Fail("manifest.live_files: expected a relative Lua file");
    const std::string path = StringAt(-1);
    lua_pop(L, 1);
    switch (CheckLiveFile(path)) {
      case LivePath::Ok:
        record.live_files.push_back(path);
        break;
      case LivePath::NotLuaFile:
        return Fail("manifest.live_files: expected a relative Lua file");
      case LivePath::NotRelative:
        return Fail("manifest.live_files: only relative Lua paths except plugin.lua are allowed");
    }
  }
  return true;
}

bool ManifestReader::ReadDisplayName(int manifest) {
  record.display_name.clear();
  if (!Push(manifest, "display_name")) return false;
  // An absent name is fine and stays empty, while one that is present but blank is an error.
  // Blanks around a real name are kept as written.
  if (lua_isnil(L, -1)) return true;
  if (lua_type(L, -1) != LUA_TSTRING || IsBlank(StringAt(-1))) {
    return Fail("manifest.display_name must be a nonempty string");
  }
  record.display_name = StringAt(-1);
  return true;
}

bool ManifestReader::ReadKind(int manifest) {
  record.kind.clear();
  if (!Push(manifest, "kind")) return false;
  if (lua_isnil(L, -1)) return true;
  static const char* const kKinds[] = {"app", "tool", "service", "theme", "language", "example"};
  if (lua_type(L, -1) == LUA_TSTRING) {
    const std::string kind = StringAt(-1);
    for (const char* known : kKinds) {
      if (kind == known) {
        record.kind = kind;
        return true;
      }
    }
  }
  return Fail("manifest.kind must be app, tool, service, theme, language or example");
}

bool ManifestReader::ReadDescription(int manifest) {
  static const char* const kShape = "manifest.description must be a string or a table of en/ko/zh strings";
  record.description.clear();
  if (!Push(manifest, "description")) return false;
  const int value = lua_gettop(L);
  if (lua_isnil(L, value)) return true;
  if (lua_type(L, value) == LUA_TSTRING) {
    // A blank string is not stored, so it fails at the check for `en` below, as do an empty table,
    // a table with `ko` alone and a value of another type.
    if (!IsBlank(StringAt(value))) record.description["en"] = StringAt(value);
  } else if (lua_istable(L, value)) {
    lua_pushnil(L);
    while (lua_next(L, value) != 0) {
      if (lua_type(L, -2) != LUA_TSTRING) return Fail(kShape);
      const std::string language = StringAt(-2);
      if (language != "en" && language != "ko" && language != "zh") return Fail(kShape);
      if (lua_type(L, -1) != LUA_TSTRING || IsBlank(StringAt(-1))) return Fail(kShape);
      record.description[language] = StringAt(-1);
      lua_pop(L, 1);
    }
  }
  if (record.description.count("en") == 0) return Fail(std::string(kShape) + " with en");
  return true;
}

bool ManifestReader::ReadEnablement(int manifest) {
  if (!Push(manifest, "enablement")) return false;
  // Nothing is reset here: an absent field leaves enabled_by_default as the record came in, which
  // is true for a fresh one.
  if (lua_isnil(L, -1)) return true;
  const std::string value = lua_type(L, -1) == LUA_TSTRING ? StringAt(-1) : std::string();
  if (value == "enabled") {
    record.enabled_by_default = true;
  } else if (value == "disabled") {
    record.enabled_by_default = false;
  } else {
    return Fail("manifest.enablement must be enabled or disabled");
  }
  return true;
}

bool ManifestReader::ReadActivation(int manifest) {
  if (!Push(manifest, "activation")) return false;
  const int activation = lua_gettop(L);
  record.activation = LuaRef::FromStack(L, activation);
  if (lua_isnil(L, activation)) return true;
  if (!lua_istable(L, activation)) return Fail("manifest.activation must be a table");
  if (!Push(activation, "mode")) return false;
  // A table has to name this one mode; a plug-in that does not want to be deferred leaves
  // `activation` out altogether.
  if (lua_type(L, -1) != LUA_TSTRING || StringAt(-1) != "deferred") return Fail("activation.mode must be deferred");
  record.deferred = true;
  if (!Push(activation, "priority")) return false;
  if (lua_isnil(L, -1)) return true;
  // NAN stands in for a value of another type, so a quoted "10" is refused together with real NaN
  // and infinity. 2.5 fails the floor comparison, 0 and 50 both pass. The cast to int32_t below
  // relies on this check.
  const double priority = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : NAN;
  if (!std::isfinite(priority) || priority < 0 || priority > 50 || std::floor(priority) != priority) {
    return Fail("background activation priority must be an integer from 0 to 50");
  }
  record.background_priority = static_cast<int32_t>(priority);
  return true;
}

bool ManifestReader::ReadIdentity(int manifest) {
  if (!Push(manifest, "name")) return false;
  // A missing, empty or non-string name is no error: the record keeps the folder name ScanPlugins
  // gave it.
  if (lua_type(L, -1) == LUA_TSTRING && lua_objlen(L, -1) > 0) {
    const std::string name = StringAt(-1);
    // The name becomes a folder name under --plugins and a settings key: one rule for all.
    if (!IsPluginDirectoryName(name)) {
      return Fail("manifest.name must be a plugin directory name (letters, digits, -, _ and .)");
    }
    record.name = name;
  }
  if (!Push(manifest, "version")) return false;
  // Numbers are not converted: `version = 1.2` without quotes is recorded as "0.0.0".
  record.version = lua_type(L, -1) == LUA_TSTRING ? StringAt(-1) : std::string("0.0.0");
  if (!Push(manifest, "min_drelk")) return false;
  // Left empty for anything but a string, in which case LoadManifest makes no host version check.
  record.min_host_version = lua_type(L, -1) == LUA_TSTRING ? StringAt(-1) : std::string();
  return true;
}

// More lenient than the other readers: a value that is not a table counts as no dependencies, and
// list items that are not strings are passed over. Names are appended to what the record already
// holds. Version bounds are dropped, so "core >= 1.2" is stored as "core".
bool ManifestReader::ReadDependencies(int manifest) {
  if (!Push(manifest, "dependencies")) return false;
  const int list = lua_gettop(L);
  if (!lua_istable(L, list)) return true;
  const std::size_t length = lua_objlen(L, list);
  for (std::size_t i = 1; i <= length; ++i) {
    lua_rawgeti(L, list, static_cast<int>(i));
    if (lua_type(L, -1) == LUA_TSTRING) record.dependencies.push_back(DependencyName(StringAt(-1)));
    lua_pop(L, 1);
  }
  return true;
}

}  // namespace

// Runs the file, then reads the returned module: menus and contributes, the manifest's fields, the
// host version, the two functions. The first failure ends the load with record.error set, and
// ScanPlugins turns the false into load_failed. The plug-in's top-level code has run by then, so a
// later refusal does not undo what it did in the Lua state.
bool PluginManager::LoadManifest(PluginRecord& record) {
  lua_State* L = lua_.raw();
  TraceLuaNamespace(L, "before load " + record.manifest_path);
  std::vector<LuaRef> results;
  std::string runError;
  const bool ran = lua_.RunFile(record.manifest_path, &results, &runError);
  TraceLuaNamespace(L, "after load " + record.manifest_path);
  if (!ran) {
    record.error = runError;
    return false;
  }
  // Userdata is let through because the module is read by indexing, which an __index metamethod
  // can serve; without one, the first Push fails and its error is reported.
  if (results.empty() || (results[0].type() != LUA_TTABLE && results[0].type() != LUA_TUSERDATA)) {
    record.error = "plugin.lua must return a table";
    LogError("plugin " + record.dir + ": " + record.error);
    return false;
  }

  StackRestore restore(L);
  if (!lua_checkstack(L, 8)) {
    record.error = "stack overflow (not enough Lua stack space to read the manifest)";
    return false;
  }
  results[0].Push(L);
  const int module = lua_gettop(L);
  ManifestReader reader{L, record, {}};
  auto fail = [&] {
    record.error = reader.error;
    return false;
  };

  // `menus` and `contributes` are stored as they come; neither type nor shape is checked here.
  if (!reader.Push(module, "menus")) return fail();
  record.menus = LuaRef::Pop(L);
  if (!reader.Push(module, "contributes")) return fail();
  record.contributes = LuaRef::Pop(L);
  if (!reader.Push(module, "manifest")) return fail();
  const int manifest = lua_gettop(L);
  if (!lua_istable(L, manifest)) {
    record.error = "missing manifest table";
    LogError("plugin " + record.dir + ": " + record.error);
    return false;
  }

  if (!reader.ReadLiveFiles(manifest) || !reader.ReadDisplayName(manifest) || !reader.ReadKind(manifest) ||
      !reader.ReadDescription(manifest) || !reader.ReadEnablement(manifest) || !reader.ReadActivation(manifest) ||
      !reader.ReadIdentity(manifest) || !reader.ReadDependencies(manifest)) {
    return fail();
  }

  // Comes after the readers, so a manifest that breaks a rule reports that rule rather than the
  // version. Against host "0.1.0", "0.2" is refused because 2 > 1 in the second component, while
  // "0.1" compares equal and loads.
  if (!record.min_host_version.empty() && CompareVersions(record.min_host_version, kHostVersion) > 0) {
    record.error = "requires drelk >= " + record.min_host_version + " (host is " + kHostVersion + ")";
    LogWarn("plugin " + record.name + " skipped: " + record.error);
    return false;
  }

  if (!reader.Push(module, "activate")) return fail();
  // Both functions are optional, and a value of another type is ignored without an error.
  // FromStack leaves the value on the stack, hence the pop.
  if (lua_isfunction(L, -1)) record.activate = LuaRef::FromStack(L, -1);
  lua_pop(L, 1);
  if (!reader.Push(module, "deactivate")) return fail();
  if (lua_isfunction(L, -1)) record.deactivate = LuaRef::FromStack(L, -1);
  lua_pop(L, 1);
  return true;
}

}  // namespace drelk
