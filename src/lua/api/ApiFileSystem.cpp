// The global `fs`: synchronous file-system access for any Lua code. Written against the plain
// Lua C API so that argument types are checked strictly (a number is never taken as a path, a
// numeric string never as an offset); failures of the file work come back as values.
#include <cmath>
#include <exception>
#include <string>

#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "services/AtomicSave.h"
#include "services/ByteRange.h"
#include "services/FileSystemOps.h"
#include "services/Reveal.h"
#include "services/TextEncoding.h"

namespace drelk {
namespace {

// Applies to the bytes passed in, not to the decoded text. Exactly 8388608 bytes are still
// accepted.
constexpr std::size_t kDecodeLimit = 8u * 1024u * 1024u;
// This is 2^53 - 1. Above it neighbouring integers share one double, so an offset could point at
// another byte than the script meant.
constexpr double kMaxExactOffset = 9007199254740991.0;

// The type check matters because lua_tolstring alone would accept a number and turn the stack
// value into a string. Copying by size keeps NUL bytes inside the text.
std::string StringArg(lua_State* L, int index) {
  luaL_checktype(L, index, LUA_TSTRING);
  std::size_t size = 0;
  const char* data = lua_tolstring(L, index, &size);
  return std::string(data, size);
}

// Without the check lua_tonumber would read the string "10" as 10.
double NumberArg(lua_State* L, int index) {
  luaL_checktype(L, index, LUA_TNUMBER);
  return lua_tonumber(L, index);
}

// Accepts 0 up to and including high; -1, 1.5, NaN and infinity fail. Callers rely on this to make
// their casts to uint64_t well defined.
bool IsExactWhole(double value, double high) {
  return std::isfinite(value) && value >= 0 && std::floor(value) == value && value <= high;
}

void PushText(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

// Always pushes two values: the value and nil, or nil and the message. The error text alone
// decides, so an empty file read without error gives an empty string, not nil.
int PushValueOrMessage(lua_State* L, const std::string& value, const std::string& error) {
  if (!error.empty()) {
    lua_pushnil(L);
    PushText(L, error);
  } else {
    PushText(L, value);
    lua_pushnil(L);
  }
  return 2;
}

// C++ exceptions (a path that is not UTF-8, memory exhaustion) become Lua errors once every
// C++ object of the call is gone.
template <int (*Body)(lua_State*)>
int Guarded(lua_State* L) {
  {
    std::string message;
    try {
      return Body(L);
    } catch (const std::exception& e) {
      // Copied because the text from what() may die with the exception when the handler ends,
      // before it is pushed.
      message = e.what();
    }
    PushText(L, message);
  }
  return lua_error(L);
}

int Join(lua_State* L) {
  const std::string a = StringArg(L, 1), b = StringArg(L, 2);
  PushText(L, JoinPathText(a, b));
  return 1;
}

int Reveal(lua_State* L) {
  const std::string path = StringArg(L, 1);
  std::string message;
  // RevealInExplorer fills message, so it has to run before the push below. The second value is a
  // string on success too, where most functions here give nil.
  lua_pushboolean(L, RevealInExplorer(path, message));
  PushText(L, message);
  return 2;
}

int Dir(lua_State* L) {
  PushText(L, ParentPathText(StringArg(L, 1)));
  return 1;
}

int Base(lua_State* L) {
  PushText(L, BaseNameText(StringArg(L, 1)));
  return 1;
}

int Ext(lua_State* L) {
  PushText(L, ExtensionText(StringArg(L, 1)));
  return 1;
}

int Normalize(lua_State* L) {
  PushText(L, NormalizePathText(StringArg(L, 1)));
  return 1;
}

int Canonical(lua_State* L) {
  const PathResult result = CanonicalPathText(StringArg(L, 1));
  return PushValueOrMessage(L, result.value, result.error);
}

int MakeUnique(lua_State* L) {
  const std::string parent = StringArg(L, 1), prefix = StringArg(L, 2);
  const UniqueDirectoryResult result = MakeUniqueDirectory(parent, prefix);
  return PushValueOrMessage(L, result.path, result.error);
}

int Exists(lua_State* L) {
  const ExistsResult result = PathExists(StringArg(L, 1));
  lua_pushboolean(L, result.exists);
  // The second value separates a path that is not there, false and nil, from a check that failed,
  // which carries a message.
  if (result.error.empty()) {
    lua_pushnil(L);
  } else {
    PushText(L, result.error);
  }
  return 2;
}

int IsDir(lua_State* L) {
  lua_pushboolean(L, IsDirectory(StringArg(L, 1)));
  return 1;
}

int Read(lua_State* L) {
  const ReadResult result = ReadWholeFile(StringArg(L, 1));
  return PushValueOrMessage(L, result.bytes, result.error);
}

int Same(lua_State* L) {
  const std::string a = StringArg(L, 1), b = StringArg(L, 2);
  lua_pushboolean(L, SameFile(a, b));
  return 1;
}

int DecodeTextFn(lua_State* L) {
  // A wrong type comes back as nil and a message here, whereas StringArg would raise a Lua error.
  if (lua_type(L, 1) != LUA_TSTRING) {
    lua_pushnil(L);
    lua_pushstring(L, "Text bytes must be a string.");
    return 2;
  }
  std::size_t size = 0;
  const char* data = lua_tolstring(L, 1, &size);
  if (size > kDecodeLimit) {
    lua_pushnil(L);
    lua_pushstring(L, "Text decoding is limited to 8 MiB.");
    return 2;
  }
  std::string requested;
  // An encoding argument of any other type is ignored, not refused, and requested stays empty.
  if (lua_type(L, 2) == LUA_TSTRING) {
    std::size_t n = 0;
    const char* r = lua_tolstring(L, 2, &n);
    requested.assign(r, n);
  }
  // The view points straight into the Lua string, which saves a copy of up to 8 MiB. It stays
  // valid because the argument remains at stack index 1 during the call.
  const DecodedText decoded = DecodeText(std::string_view(data, size), requested);
  if (!decoded.error.empty()) {
    lua_pushnil(L);
    PushText(L, decoded.error);
    return 2;
  }
  // Each value is pushed above the table and lua_setfield pops it again, so the table is at -2
  // every time and on top at the end, ready for the nil that follows.
  lua_createtable(L, 0, 4);
  PushText(L, decoded.text);
  lua_setfield(L, -2, "text");
  PushText(L, decoded.encoding);
  lua_setfield(L, -2, "encoding");
  lua_pushboolean(L, decoded.assumed);
  lua_setfield(L, -2, "assumed");
  PushText(L, decoded.eol);
  lua_setfield(L, -2, "eol");
  lua_pushnil(L);
  return 2;
}

int ReadRange(lua_State* L) {
  const std::string path = StringArg(L, 1);
  const double offset = NumberArg(L, 2), size = NumberArg(L, 3);
  // Has to precede the casts below. Arguments of the wrong type have already raised an error; a
  // number out of range, such as -1 or 0.5, is answered with a message.
  if (!IsExactWhole(offset, kMaxExactOffset) || !IsExactWhole(size, kMaxByteRangeLength)) {
    lua_pushnil(L);
    lua_pushstring(L, "Invalid byte range");
    return 2;
  }
  const RangeRead read =
      FileByteRange::ReadRange(path, static_cast<uint64_t>(offset), static_cast<uint64_t>(size));
  if (!read.error.empty()) {
    lua_pushnil(L);
    PushText(L, read.error);
    return 2;
  }
  lua_createtable(L, 0, 3);
  lua_pushnumber(L, offset);
  lua_setfield(L, -2, "offset");
  // Taken from the read, not from the size argument, while offset simply repeats what the script
  // passed.
  lua_pushnumber(L, static_cast<double>(read.size));
  lua_setfield(L, -2, "size");
  PushText(L, read.bytes);
  lua_setfield(L, -2, "bytes");
  lua_pushnil(L);
  return 2;
}

int PatchRange(lua_State* L) {
  const std::string path = StringArg(L, 1);
  const double offset = NumberArg(L, 2);
  // All four arguments are type-checked before the offset's range, so a missing replacement raises
  // an error even when the offset is bad as well.
  const std::string expected = StringArg(L, 3), replacement = StringArg(L, 4);
  if (!IsExactWhole(offset, kMaxExactOffset)) {
    lua_pushboolean(L, false);
    lua_pushstring(L, "Invalid byte offset");
    return 2;
  }
  const std::string error =
      FileByteRange::PatchRange(path, static_cast<uint64_t>(offset), expected, replacement);
  // An empty error text means success. Failure answers false and a message, not nil and a message
  // as read_range does.
  lua_pushboolean(L, error.empty());
  if (error.empty()) {
    lua_pushnil(L);
  } else {
    PushText(L, error);
  }
  return 2;
}

int Write(lua_State* L) {
  const std::string path = StringArg(L, 1), content = StringArg(L, 2);
  // Only a boolean goes back, so a script learns that the write failed but not why.
  lua_pushboolean(L, WriteWholeFile(path, content));
  return 1;
}

int WriteAtomic(lua_State* L) {
  const std::string path = StringArg(L, 1), content = StringArg(L, 2);
  // Kept apart from the tests below because a path that is not UTF-8 ends as a Lua error through
  // Guarded, while an empty path or one with a NUL byte just gives false.
  RequireUtf8Path(path);
  // The conditions short-circuit, so WriteFileViaTemp is not called for an empty path or one with
  // a NUL byte.
  lua_pushboolean(L, !path.empty() && !HasNulByte(path) && WriteFileViaTemp(path, content, true));
  return 1;
}

int RemoveFile(lua_State* L) {
  lua_pushboolean(L, RemoveSingle(StringArg(L, 1)));
  return 1;
}

int Mkdir(lua_State* L) {
  lua_pushboolean(L, MakeDirectories(StringArg(L, 1)));
  return 1;
}

int Remove(lua_State* L) {
  lua_pushboolean(L, RemoveTree(StringArg(L, 1)));
  return 1;
}

int Rename(lua_State* L) {
  const std::string from = StringArg(L, 1), to = StringArg(L, 2);
  lua_pushboolean(L, RenamePath(from, to));
  return 1;
}

int Stat(lua_State* L) {
  const StatResult st = StatPath(StringArg(L, 1));
  if (!st.error.empty()) {
    lua_pushnil(L);
    PushText(L, st.error);
    return 2;
  }
  // From 2^53 on a double can no longer hold every integer; 2^53 + 1 would come out as 2^53. Such
  // a size raises a Lua error, unlike a failed lookup, which returns nil and a message.
  if (st.size >= (int64_t{1} << 53)) throw std::runtime_error("File size is beyond the exact number range");
  lua_createtable(L, 0, 5);
  lua_pushboolean(L, st.is_dir);
  lua_setfield(L, -2, "is_dir");
  lua_pushboolean(L, st.is_file);
  lua_setfield(L, -2, "is_file");
  lua_pushboolean(L, st.is_symlink);
  lua_setfield(L, -2, "is_symlink");
  lua_pushnumber(L, static_cast<double>(st.size));
  lua_setfield(L, -2, "size");
  lua_pushnumber(L, st.mtime);
  lua_setfield(L, -2, "mtime");
  lua_pushnil(L);
  return 2;
}

int List(lua_State* L) {
  const std::string path = StringArg(L, 1);
  const ListResult listed = ListDirectory(path);
  if (!listed.error.empty()) {
    lua_pushnil(L);
    PushText(L, listed.error);
    return 2;
  }
  lua_createtable(L, static_cast<int>(listed.entries.size()), 0);
  int index = 1;
  for (const DirectoryEntry& entry : listed.entries) {
    // One name that fails this check ends the whole call with a Lua error; the entries gathered so
    // far are not returned.
    RequireUtf8Path(entry.name);
    lua_createtable(L, 0, 3);
    PushText(L, entry.name);
    lua_setfield(L, -2, "name");
    lua_pushboolean(L, entry.is_dir);
    lua_setfield(L, -2, "is_dir");
    lua_pushboolean(L, entry.is_symlink);
    lua_setfield(L, -2, "is_symlink");
    // Pops the entry's table after storing it, so the stack does not grow with the number of
    // entries.
    lua_rawseti(L, -2, index++);
  }
  lua_pushnil(L);
  return 2;
}

}  // namespace

// These functions capture nothing, so fs needs no service or context to stay alive. A new entry
// must be wrapped in Guarded as well, or a C++ exception from its body would escape into the
// interpreter.
void InstallFileSystem(sol::state_view lua) {
  lua_State* L = lua.lua_state();
  // The order of the table is the documented one.
  static const luaL_Reg functions[] = {
      {"join", &Guarded<Join>},
      {"reveal", &Guarded<Reveal>},
      {"dir", &Guarded<Dir>},
      {"base", &Guarded<Base>},
      {"ext", &Guarded<Ext>},
      {"normalize", &Guarded<Normalize>},
      {"canonical", &Guarded<Canonical>},
      {"make_unique_directory", &Guarded<MakeUnique>},
      {"exists", &Guarded<Exists>},
      {"is_dir", &Guarded<IsDir>},
      {"read", &Guarded<Read>},
      {"same_file", &Guarded<Same>},
      {"decode_text", &Guarded<DecodeTextFn>},
      {"read_range", &Guarded<ReadRange>},
      {"patch_range", &Guarded<PatchRange>},
      {"write", &Guarded<Write>},
      {"write_atomic", &Guarded<WriteAtomic>},
      {"remove_file", &Guarded<RemoveFile>},
      {"mkdir", &Guarded<Mkdir>},
      {"remove", &Guarded<Remove>},
      {"rename", &Guarded<Rename>},
      {"stat", &Guarded<Stat>},
      {"list", &Guarded<List>},
  };
  // The array has no closing null entry, so it is walked by its real size; luaL_register would run
  // past its end.
  lua_createtable(L, 0, static_cast<int>(std::size(functions)));
  for (const luaL_Reg& fn : functions) {
    lua_pushcfunction(L, fn.func);
    lua_setfield(L, -2, fn.name);
  }
  // Pops the table, leaving the stack as it was found, and replaces any global fs set earlier.
  lua_setglobal(L, "fs");
}

}  // namespace drelk
