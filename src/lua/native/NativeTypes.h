#pragma once
// The declaration language of the native-call bridge: built-in type names, type resolution
// against a library's structures, signature tables, function declarations and structure
// layouts. Every check raises NativeError with the exact message scripts get after "native: ".
// All parsing and export lookup happen here, once; a call works from the FunctionBinding.
#include <ffi.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lua/native/NativeRuntime.h"

namespace drelk::native {

// `code` is the type's character in the classic native signature notation: v B c C s S i I l L
// f d Z p; every typed pointer ("int32*", "Point*") has `p`.
struct NativeType {
  std::string name;
  char code = 'v';
  uint64_t size = 0;
  uint64_t align = 1;
};

struct Signature {
  static constexpr std::size_t kMaxArgs = 32;
  static constexpr uint64_t kDefaultMaxLength = 1048576;
  NativeType returns;
  std::vector<NativeType> args;
  uint32_t mode = 0;  // the default C convention, whichever name was declared
  uint64_t max_length = kDefaultMaxLength;
};

struct Field {
  std::string name;
  NativeType type;
  uint64_t count = 1;
  uint64_t offset = 0;
};

// One declared structure, laid out with natural alignment and no packing.
struct Record {
  static constexpr std::size_t kMaxFields = 128;
  static constexpr uint64_t kMaxSize = 1048576;
  std::vector<Field> fields;
  uint64_t size = 0;
  uint64_t align = 1;
};

// A checked function declaration with its call frame prepared (libffi). Positions count
// from 0.
struct FunctionBinding {
  std::shared_ptr<Session> session;
  Signature signature;
  void* fn = nullptr;
  void* release = nullptr;
  std::map<std::size_t, std::size_t> lengths;
  std::map<std::size_t, Signature> callbacks;
  std::set<std::size_t> nullable;
  std::vector<ffi_type*> ffi_args;
  ffi_cif cif{};
};

// The libffi type of a type code.
ffi_type* FfiTypeOf(char code);

NativeType LookupBuiltinType(const std::string& name);
NativeType ResolveType(const Session& session, const std::string& name);

// Table checkers on the value at stack `index` (absolute; 0: none).
void RequireTable(lua_State* L, int index);
void RequireNamedFields(lua_State* L, int index, std::initializer_list<const char*> allowed);
std::size_t DenseArrayLength(lua_State* L, int index, std::size_t maximum);

// Reads returns, abi, args and max_length of the signature table at `index`; unknown keys
// are the caller's to refuse.
Signature ParseSignature(const Session& session, lua_State* L, int index);
// Checks the function declaration table at `index` (every step but wrapping it into a Lua
// function) and prepares its call frame.
std::unique_ptr<FunctionBinding> ParseFunction(const std::shared_ptr<Session>& session, lua_State* L, int index);
// Adds one Record per entry of the structs table at `index` (0 or nil: none).
void ParseStructs(Session& session, lua_State* L, int index);

}  // namespace drelk::native
