/*
 * Turns the type names and declaration tables of a script into the records a native call needs. A
 * name becomes a one-letter code with size and alignment, and FfiTypeOf maps that code to libffi's
 * description. ParseStructs lays out named structures in the session, where ResolveType later
 * looks, so a structure must be declared before a signature can point to it. ParseFunction builds
 * on ParseSignature, resolves the exports and ends with a prepared call frame. Bad input throws
 * NativeError, and stack guards put the Lua stack back on the way out.
 */
#include "lua/native/NativeTypes.h"

#include <cmath>
#include <cstring>

#include <lua.hpp>

namespace drelk::native {
namespace {

// Restores the stack height when it goes, also when a check throws half-way.
class StackGuard {
 public:
  explicit StackGuard(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
  ~StackGuard() { lua_settop(L_, top_); }
  StackGuard(const StackGuard&) = delete;
  StackGuard& operator=(const StackGuard&) = delete;

 private:
  lua_State* L_;
  int top_;
};

const std::map<std::string, NativeType>& BuiltinTypes() {
  static const std::map<std::string, NativeType> types = [] {
    std::map<std::string, NativeType> table;
    auto add = [&](const char* name, char code, uint64_t size, uint64_t align) {
      table[name] = NativeType{name, code, size, align};
    };
    add("void", 'v', 0, 1);
    add("bool", 'B', 1, 1);
    add("int8", 'c', 1, 1);
    add("uint8", 'C', 1, 1);
    add("int16", 's', 2, 2);
    add("uint16", 'S', 2, 2);
    add("int32", 'i', 4, 4);
    add("uint32", 'I', 4, 4);
    add("int64", 'l', 8, 8);
    add("uint64", 'L', 8, 8);
    add("float", 'f', 4, 4);
    add("double", 'd', 8, 8);
    add("string", 'Z', 8, 8);
    // pointer and callback share a code because both pass as a plain address; checks that must
    // tell them apart compare the name instead.
    add("pointer", 'p', 8, 8);
    add("callback", 'p', 8, 8);
    add("size_t", 'L', 8, 8);
    return table;
  }();
  return types;
}

// Pushes field `name` of the table at `table` and returns its absolute index.
int PushField(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  return lua_gettop(L);
}

// Bool is left out, so it cannot serve as a length argument.
bool IsIntegerCode(char code) { return std::strchr("cCsSiIlL", code) != nullptr; }

// Lua's push functions do not grow the stack themselves, so each parser asks for its slots before
// it pushes.
void Reserve(lua_State* L, int slots) { Require(lua_checkstack(L, slots) != 0, "native operation failed"); }

}  // namespace

ffi_type* FfiTypeOf(char code) {
  switch (code) {
    case 'v': return &ffi_type_void;
    case 'B': return &ffi_type_uint8;  // one byte everywhere
    case 'c': return &ffi_type_sint8;
    case 'C': return &ffi_type_uint8;
    case 's': return &ffi_type_sint16;
    case 'S': return &ffi_type_uint16;
    case 'i': return &ffi_type_sint32;
    case 'I': return &ffi_type_uint32;
    case 'l': return &ffi_type_sint64;
    case 'L': return &ffi_type_uint64;
    case 'f': return &ffi_type_float;
    case 'd': return &ffi_type_double;
    default: return &ffi_type_pointer;  // Z, p
  }
}

NativeType LookupBuiltinType(const std::string& name) {
  const auto& types = BuiltinTypes();
  auto it = types.find(name);
  Require(it != types.end(), "unsupported type: " + name);
  return it->second;
}

// A trailing * makes a pointer to a declared structure or a built-in type: "int32*" keeps its full
// name and gets code 'p'. Only one star is taken off, so "float**" looks up "float*" and fails as
// unsupported. The structure table is searched first, and a bare structure name is refused, as
// structures do not pass by value.
NativeType ResolveType(const Session& session, const std::string& name) {
  if (!name.empty() && name.back() == '*') {
    const std::string base = name.substr(0, name.size() - 1);
    if (session.structures.count(base) == 0) {
      const NativeType builtin = LookupBuiltinType(base);
      Require(builtin.code != 'v' && builtin.name != "string" && builtin.name != "callback",
              "use pointer for opaque native addresses");
    }
    return NativeType{name, 'p', 8, 8};
  }
  Require(session.structures.count(name) == 0, "structures are supported by pointer; use " + name + "*");
  return LookupBuiltinType(name);
}

void RequireTable(lua_State* L, int index) { Require(index != 0 && lua_type(L, index) == LUA_TTABLE, "expected a table"); }

// The index must be absolute, since the walk pushes keys above the table.
void RequireNamedFields(lua_State* L, int index, std::initializer_list<const char*> allowed) {
  StackGuard guard(L);
  Reserve(L, 3);
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    // The type is tested before lua_tolstring, which would turn a number key into a string in
    // place and confuse the next lua_next.
    Require(lua_type(L, -1) == LUA_TSTRING, "expected named fields");
    std::size_t size = 0;
    const char* chars = lua_tolstring(L, -1, &size);
    const std::string key(chars, size);
    bool known = false;
    for (const char* name : allowed) known = known || key == name;
    Require(known, "unknown field: " + key);
  }
}

// Proves that there are no gaps by counting: if every key is a whole number from 1 to count and
// there are exactly count of them, none is missing. With keys 1 and 3, a length of 3 fails on the
// count and a length of 1 fails on key 3. The walk is raw, so a proxy table whose __len reports
// elements it does not hold is refused.
std::size_t DenseArrayLength(lua_State* L, int index, std::size_t maximum) {
  StackGuard guard(L);
  Reserve(L, 3);
  // The length operator, honouring __len.
  double length = 0;
  if (luaL_getmetafield(L, index, "__len") != 0) {
    lua_pushvalue(L, index);
    lua_call(L, 1, 1);
    length = lua_tonumber(L, -1);
    lua_pop(L, 1);
  } else {
    length = static_cast<double>(lua_objlen(L, index));
  }
  // Written as a negation so that a NaN from __len passes here and becomes a count of 0 on the
  // next line.
  Require(!(length > static_cast<double>(maximum)), "array is too large");
  const auto count = static_cast<std::size_t>(length > 0 ? length : 0);
  std::size_t keys = 0;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    bool ok = lua_type(L, -1) == LUA_TNUMBER;
    if (ok) {
      const double key = lua_tonumber(L, -1);
      ok = std::isfinite(key) && std::floor(key) == key && key >= 1 && key <= static_cast<double>(count);
    }
    Require(ok, "expected a dense array");
    ++keys;
  }
  Require(keys == count, "expected a dense array");
  return count;
}

Signature ParseSignature(const Session& session, lua_State* L, int index) {
  StackGuard guard(L);
  Reserve(L, 8);
  Signature signature;
  signature.returns = ResolveType(session, ReadStringArgument(L, PushField(L, index, "returns"), "returns"));
  const int abi = PushField(L, index, "abi");
  if (!lua_isnil(L, abi)) {
    const std::string name = ReadStringArgument(L, abi, "abi");
    // Both names are accepted and lead to the same mode; an absent field does too.
    Require(name == "cdecl" || name == "stdcall", "abi must be cdecl or stdcall");
  }
  signature.mode = 0;
  const NativeType& returns = signature.returns;
  // A typed pointer such as "int32*" is fine as an argument but not as a result, which must be
  // named plain pointer.
  Require(returns.name != "callback" && (returns.code != 'p' || returns.name == "pointer"),
          "native pointer returns must use pointer");
  const int args = PushField(L, index, "args");
  RequireTable(L, args);
  const std::size_t count = DenseArrayLength(L, args, Signature::kMaxArgs);
  for (std::size_t i = 1; i <= count; ++i) {
    lua_rawgeti(L, args, static_cast<int>(i));
    NativeType type = ResolveType(session, ReadStringArgument(L, lua_gettop(L), "argument type"));
    lua_pop(L, 1);
    Require(type.code != 'v', "void argument");
    signature.args.push_back(std::move(type));
  }
  // Reached with a value only through ParseFunction: the field lists checked before callback
  // signatures are parsed do not allow max_length.
  const int maxLength = PushField(L, index, "max_length");
  if (!lua_isnil(L, maxLength)) {
    signature.max_length = static_cast<uint64_t>(ReadIntegerArgument(L, maxLength, "max_length", 1, 16777216));
  }
  return signature;
}

// The signature is parsed before the other fields because these name arguments by position and are
// checked against its argument list. With no arguments the allowed range is 1 to 0, so any entry
// in lengths, callbacks or nullable fails.
std::unique_ptr<FunctionBinding> ParseFunction(const std::shared_ptr<Session>& session, lua_State* L, int index) {
  StackGuard guard(L);
  Reserve(L, 8);
  RequireUsable(*session);
  RequireNamedFields(L, index,
                     {"symbol", "returns", "args", "abi", "release", "max_length", "lengths", "callbacks", "nullable"});
  auto binding = std::make_unique<FunctionBinding>();
  binding->session = session;
  binding->signature = ParseSignature(*session, L, index);
  const Signature& signature = binding->signature;
  const auto argCount = static_cast<int64_t>(signature.args.size());

  binding->fn = LookupExport(*session->module, ReadStringArgument(L, PushField(L, index, "symbol"), "symbol"));

  const int release = PushField(L, index, "release");
  if (!lua_isnil(L, release)) {
    Require(signature.returns.name == "string" || signature.returns.name == "pointer",
            "release requires a pointer or string return");
    // Looked up while binding, so a misspelt release name fails here and not after a call has
    // already returned memory.
    binding->release = LookupExport(*session->module, ReadStringArgument(L, release, "release"));
  }

  const int lengths = PushField(L, index, "lengths");
  if (!lua_isnil(L, lengths)) {
    RequireTable(L, lengths);
    lua_pushnil(L);
    while (lua_next(L, lengths) != 0) {
      const int value = lua_gettop(L);
      const int64_t buffer = ReadIntegerArgument(L, value - 1, "buffer argument", 1, argCount);
      const int64_t length = ReadIntegerArgument(L, value, "length argument", 1, argCount);
      const NativeType& pointer = signature.args[static_cast<std::size_t>(buffer - 1)];
      Require(pointer.code == 'p' && pointer.name != "callback", "lengths requires a pointer argument");
      Require(IsIntegerCode(signature.args[static_cast<std::size_t>(length - 1)].code),
              "length argument must be an integer");
      // Lua positions count from 1 and the stored ones from 0: lengths = {[1] = 2} is kept as
      // lengths[0] = 1, meaning that argument 2 gives the length for pointer argument 1.
      binding->lengths[static_cast<std::size_t>(buffer - 1)] = static_cast<std::size_t>(length - 1);
      // Pops the value but leaves the key, which lua_next needs to go on.
      lua_pop(L, 1);
    }
  }

  const int callbacks = PushField(L, index, "callbacks");
  if (!lua_isnil(L, callbacks)) {
    RequireTable(L, callbacks);
    lua_pushnil(L);
    while (lua_next(L, callbacks) != 0) {
      const int value = lua_gettop(L);
      const int64_t position = ReadIntegerArgument(L, value - 1, "callback argument", 1, argCount);
      Require(signature.args[static_cast<std::size_t>(position - 1)].name == "callback",
              "callback signature assigned to a non-callback argument");
      RequireTable(L, value);
      RequireNamedFields(L, value, {"returns", "args", "abi"});
      binding->callbacks[static_cast<std::size_t>(position - 1)] = ParseSignature(*session, L, value);
      lua_pop(L, 1);
    }
  }
  // Runs after the table is read, so it also catches a callback argument when the callbacks field
  // is absent altogether.
  for (std::size_t i = 0; i < signature.args.size(); ++i) {
    Require(signature.args[i].name != "callback" || binding->callbacks.count(i) != 0,
            "callback arguments require a callbacks signature declaration");
  }

  const int nullable = PushField(L, index, "nullable");
  if (!lua_isnil(L, nullable)) {
    RequireTable(L, nullable);
    lua_pushnil(L);
    while (lua_next(L, nullable) != 0) {
      const int value = lua_gettop(L);
      const int64_t position = ReadIntegerArgument(L, value - 1, "nullable argument", 1, argCount);
      // A false value is an error, not a way to switch the entry off. Callback arguments qualify
      // as well, since they share code 'p'.
      Require(signature.args[static_cast<std::size_t>(position - 1)].code == 'p' && lua_type(L, value) == LUA_TBOOLEAN &&
                  lua_toboolean(L, value),
              "nullable requires pointer arguments and true values");
      binding->nullable.insert(static_cast<std::size_t>(position - 1));
      lua_pop(L, 1);
    }
  }

  // The cif stores the address of this list's elements, so the list must be complete before
  // ffi_prep_cif and unchanged afterwards. Handing on the unique_ptr moves neither.
  for (const NativeType& type : signature.args) binding->ffi_args.push_back(FfiTypeOf(type.code));
  Require(ffi_prep_cif(&binding->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(binding->ffi_args.size()),
                       FfiTypeOf(signature.returns.code), binding->ffi_args.data()) == FFI_OK,
          "unsupported calling convention");
  return binding;
}

void ParseStructs(Session& session, lua_State* L, int index) {
  // Declaring no structures is allowed: index 0 and nil both leave the session as it is.
  if (index == 0 || lua_isnil(L, index)) return;
  StackGuard guard(L);
  Reserve(L, 8);
  RequireTable(L, index);
  std::size_t count = 0;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    const int value = lua_gettop(L);
    Require(++count <= 64, "too many structures");
    const std::string name = ReadStringArgument(L, value - 1, "structure name");
    // Only ASCII letters, digits and underscores pass, so a name can never end in the * that
    // ResolveType reads as the pointer mark.
    bool valid = !name.empty() && name.size() <= 63;
    for (char c : name) {
      valid = valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    }
    Require(valid, "invalid structure name");
    // ResolveType looks at structures before built-in types, so a structure named int32 would make
    // the plain int32 unusable.
    Require(BuiltinTypes().count(name) == 0, "structure shadows a built-in type");
    RequireTable(L, value);
    const std::size_t fields = DenseArrayLength(L, value, Record::kMaxFields);
    Require(fields > 0, "empty structure");
    auto record = std::make_shared<Record>();
    std::set<std::string> names;
    for (std::size_t i = 1; i <= fields; ++i) {
      lua_rawgeti(L, value, static_cast<int>(i));
      const int element = lua_gettop(L);
      RequireTable(L, element);
      RequireNamedFields(L, element, {"name", "type", "count"});
      Field field;
      field.name = ReadStringArgument(L, PushField(L, element, "name"), "field name");
      Require(!field.name.empty() && names.insert(field.name).second, "duplicate/empty field name");
      // Only built-in types are looked up, so structures cannot nest, and the unspecified order in
      // which lua_next visits them does not matter.
      field.type = LookupBuiltinType(ReadStringArgument(L, PushField(L, element, "type"), "field type"));
      Require(field.type.code != 'Z' && field.type.code != 'p' && field.type.code != 'v',
              "structure fields require numeric types");
      const int countField = PushField(L, element, "count");
      if (!lua_isnil(L, countField)) {
        field.count = static_cast<uint64_t>(ReadIntegerArgument(L, countField, "field count", 1, 65536));
      }
      record->align = std::max(record->align, field.type.align);
      // Rounds the offset up to the field's alignment: an int32 after one uint8 starts at (1 + 3)
      // / 4 * 4 = 4, which makes the size 8.
      field.offset = (record->size + field.type.align - 1) / field.type.align * field.type.align;
      record->size = field.offset + field.count * field.type.size;
      Require(record->size <= Record::kMaxSize, "structure too large");
      record->fields.push_back(std::move(field));
      // Drops the element and the fields pushed from it, so the stack does not grow with the
      // number of fields.
      lua_settop(L, element - 1);
    }
    // Pads the tail so that elements of an array stay aligned: an int32 followed by a uint8 takes
    // 5 bytes and is rounded up to 8.
    record->size = (record->size + record->align - 1) / record->align * record->align;
    // Stored only when the layout is complete, so a failed check never leaves a half-built record
    // under this name.
    session.structures[name] = std::move(record);
    lua_settop(L, value - 1);
  }
}

}  // namespace drelk::native
