// The native-call bridge's records and declaration language on a real LuaJIT state and the
// fixture library (fx.c), loaded by absolute path.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <functional>
#include <thread>

#include <lua.hpp>

#include "lua/native/NativeRuntime.h"
#include "lua/native/NativeTypes.h"

namespace drelk::native {
namespace {

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const NativeError& ex) {
    return ex.what();
  }
  return {};
}

struct NativeHost {
  NativeHost() {
    luaL_openlibs(L);
    session = std::make_shared<Session>(L, std::make_shared<Runtime>(), std::make_shared<Module>(DRELK_FX_LIBRARY));
  }
  ~NativeHost() { lua_close(L); }
  // Pushes the value of a Lua expression and returns its stack index.
  int Push(const std::string& expression) {
    const std::string chunk = "return " + expression;
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
      ADD_FAILURE() << lua_tostring(L, -1);
    }
    return lua_gettop(L);
  }
  lua_State* L = luaL_newstate();
  std::shared_ptr<Session> session;
};

TEST(native_runtime, ArgumentReaders) {
  NativeHost host;
  struct Case {
    const char* value;
    std::string error;
  };
  const std::vector<Case> integers = {
      {"3.0", ""},
      {"2.5", "out of range: n"},
      {"0/0", "out of range: n"},
      {"1e300", "out of range: n"},
      {"1/0", "out of range: n"},
      {"-1", "out of range: n"},
      {"'3'", "expected integer: n"},
      {"nil", "expected integer: n"},
      {"true", "expected integer: n"},
  };
  for (const Case& c : integers) {
    const int index = host.Push(c.value);
    int64_t result = -5;
    EXPECT_EQ(ErrorOf([&] { result = ReadIntegerArgument(host.L, index, "n", 0, 67108864); }), c.error) << c.value;
    if (c.error.empty()) {
      EXPECT_EQ(result, 3);
    }
    lua_settop(host.L, 0);
  }
  const std::vector<Case> strings = {
      {"string.rep('x', 16777216)", ""},
      {"string.rep('x', 16777217)", "invalid string: s"},
      {"'a\\0b'", "invalid string: s"},
      {"''", ""},
      {"'\\255\\254 not utf-8'", ""},
      {"5", "expected string: s"},
      {"{}", "expected string: s"},
  };
  for (const Case& c : strings) {
    const int index = host.Push(c.value);
    EXPECT_EQ(ErrorOf([&] { ReadStringArgument(host.L, index, "s"); }), c.error) << c.value;
    lua_settop(host.L, 0);
  }
  EXPECT_EQ(ErrorOf([&] { ReadIntegerArgument(host.L, 0, "absent", 0, 1); }), "expected integer: absent");
}

TEST(native_runtime, ModulesAndExports) {
  EXPECT_EQ(ErrorOf([] { Module(""); }), "empty library path");
  for (const char* relative : {"libfx.so", "./libfx.so", "sub/libfx.so"}) {
    EXPECT_EQ(ErrorOf([&] { Module{relative}; }), "library path must be absolute") << relative;
  }
  const std::string missing = ErrorOf([] { Module("/nonexistent/libfx.so"); });
  EXPECT_EQ(missing.rfind("dlopen failed: /nonexistent/libfx.so", 0), 0u) << missing;

  Module module(DRELK_FX_LIBRARY);
  EXPECT_NE(LookupExport(module, "fx_echo_int32"), nullptr);
  EXPECT_EQ(ErrorOf([&] { LookupExport(module, ""); }), "invalid symbol name");
  EXPECT_EQ(ErrorOf([&] { LookupExport(module, std::string(257, 'f')); }), "invalid symbol name");
  EXPECT_EQ(ErrorOf([&] { LookupExport(module, std::string(256, 'f')); }), "missing export: " + std::string(256, 'f'));
  EXPECT_EQ(ErrorOf([&] { LookupExport(module, "fx_nothing"); }), "missing export: fx_nothing");
  // Two modules of one file are one loaded image: its constructor ran once.
  Module again(DRELK_FX_LIBRARY);
  EXPECT_EQ(*static_cast<int*>(LookupExport(again, "fx_loads")), 1);
}

TEST(native_runtime, SessionsAreForTheirThreadAndUntilClosed) {
  NativeHost host;
  RequireUsable(*host.session);
  std::string fromThread;
  std::thread([&] { fromThread = ErrorOf([&] { RequireUsable(*host.session); }); }).join();
  EXPECT_EQ(fromThread, "Lua is restricted to the main thread");
  host.session->open = false;
  EXPECT_EQ(ErrorOf([&] { RequireUsable(*host.session); }), "library is disposed");
}

TEST(native_decl, FunctionDeclarations) {
  NativeHost host;
  ParseStructs(*host.session, host.L, host.Push("{ Point = { { name = 'x', type = 'double' }, { name = 'y', type = 'double' } } }"));
  lua_settop(host.L, 0);
  struct Case {
    std::string declaration;
    std::string error;
  };
  auto decl = [](const std::string& fields) { return "{ symbol = 'fx_echo_int32', " + fields + " }"; };
  std::string args32, args33;
  for (int i = 0; i < 32; ++i) args32 += "'int32',";
  args33 = args32 + "'int32'";
  const std::string sym256(256, 's');
  const std::vector<Case> cases = {
      {decl("returns = 'int32', args = { 'int32' }, name = 'x'"), "unknown field: name"},
      {"{ [1] = 'fx_echo_int32' }", "expected named fields"},
      {decl("args = {}"), "expected string: returns"},
      {decl("returns = 'int32'"), "expected a table"},
      {decl("returns = 'int32', args = {}"), ""},
      {decl("returns = 'int32', args = { " + args32 + " }"), ""},
      {decl("returns = 'int32', args = { " + args33 + " }"), "array is too large"},
      {decl("returns = 'int32', args = { [1] = 'int32', [3] = 'int32' }"), "expected a dense array"},
      {decl("returns = 'Point', args = {}"), "structures are supported by pointer; use Point*"},
      {decl("returns = 'void', args = { 'Point*' }"), ""},
      {decl("returns = 'void', args = { 'Point**' }"), "unsupported type: Point*"},
      {decl("returns = 'void', args = { 'Qoint*' }"), "unsupported type: Qoint"},
      {decl("returns = 'int32*', args = {}"), "native pointer returns must use pointer"},
      {decl("returns = 'callback', args = {}"), "native pointer returns must use pointer"},
      {decl("returns = 'Point*', args = {}"), "native pointer returns must use pointer"},
      {decl("returns = 'pointer', args = {}"), ""},
      {decl("returns = 'string', args = {}"), ""},
      {decl("returns = 'size_t', args = {}"), ""},
      {decl("returns = 'void', args = { 'void' }"), "void argument"},
      {decl("returns = 'void', args = { 'void*' }"), "use pointer for opaque native addresses"},
      {decl("returns = 'void', args = { 'string*' }"), "use pointer for opaque native addresses"},
      {decl("returns = 'void', args = { 'callback*' }"), "use pointer for opaque native addresses"},
      {decl("returns = 'void', args = { 'int32*', 'bool*', 'size_t*', 'pointer*' }"), ""},
      {decl("returns = 'void', args = { 'Int32' }"), "unsupported type: Int32"},
      {decl("returns = 'int32', args = {}, abi = 'stdcall'"), ""},
      {decl("returns = 'int32', args = {}, abi = 'fastcall'"), "abi must be cdecl or stdcall"},
      {decl("returns = 'int32', args = {}, abi = 5"), "expected string: abi"},
      {decl("returns = 'string', args = {}, max_length = 0"), "out of range: max_length"},
      {decl("returns = 'string', args = {}, max_length = 16777217"), "out of range: max_length"},
      {decl("returns = 'string', args = {}, max_length = 16777216"), ""},
      {"{ symbol = '', returns = 'int32', args = {} }", "invalid symbol name"},
      {"{ symbol = string.rep('s', 257), returns = 'int32', args = {} }", "invalid symbol name"},
      {"{ symbol = string.rep('s', 256), returns = 'int32', args = {} }", "missing export: " + sym256},
      {"{ symbol = 'fx_nothing', returns = 'int32', args = {} }", "missing export: fx_nothing"},
      {"{ returns = 'int32', args = {} }", "expected string: symbol"},
      {decl("returns = 'int32', args = {}, release = 'fx_add'"), "release requires a pointer or string return"},
      {decl("returns = 'int32', args = {}, release = 5"), "release requires a pointer or string return"},
      {decl("returns = 'pointer', args = {}, release = 'fx_gone'"), "missing export: fx_gone"},
      {decl("returns = 'string', args = {}, release = 'fx_add'"), ""},
      {decl("returns = 'void', args = { 'pointer', 'size_t' }, lengths = { [1] = 2 }"), ""},
      {decl("returns = 'void', args = { 'pointer', 'size_t' }, lengths = { [2] = 1 }"),
       "lengths requires a pointer argument"},
      {decl("returns = 'void', args = { 'pointer', 'double' }, lengths = { [1] = 2 }"),
       "length argument must be an integer"},
      {decl("returns = 'void', args = { 'pointer', 'size_t' }, lengths = { [3] = 1 }"), "out of range: buffer argument"},
      {decl("returns = 'void', args = { 'callback' }"), "callback arguments require a callbacks signature declaration"},
      {decl("returns = 'void', args = { 'callback' }, callbacks = { [1] = { returns = 'void', args = {} } }"), ""},
      {decl("returns = 'void', args = { 'pointer' }, callbacks = { [1] = { returns = 'void', args = {} } }"),
       "callback signature assigned to a non-callback argument"},
      {decl("returns = 'void', args = { 'callback' }, callbacks = { [1] = { returns = 'void', args = {}, max_length = 5 } }"),
       "unknown field: max_length"},
      {decl("returns = 'void', args = { 'pointer' }, nullable = { [1] = true }"), ""},
      {decl("returns = 'void', args = { 'callback' }, callbacks = { { returns = 'void', args = {} } }, nullable = { true }"),
       ""},
      {decl("returns = 'void', args = { 'string' }, nullable = { [1] = true }"),
       "nullable requires pointer arguments and true values"},
      {decl("returns = 'void', args = { 'pointer' }, nullable = { [1] = false }"),
       "nullable requires pointer arguments and true values"},
      {decl("returns = 'void', args = { 'pointer' }, nullable = { [1] = 1 }"),
       "nullable requires pointer arguments and true values"},
  };
  for (const Case& c : cases) {
    const int index = host.Push(c.declaration);
    std::unique_ptr<FunctionBinding> binding;
    EXPECT_EQ(ErrorOf([&] { binding = ParseFunction(host.session, host.L, index); }), c.error) << c.declaration;
    EXPECT_EQ(binding != nullptr, c.error.empty()) << c.declaration;  // a failed declaration leaves nothing
    EXPECT_EQ(lua_gettop(host.L), index) << c.declaration;
    lua_settop(host.L, 0);
  }

  const int index = host.Push(
      "{ symbol = 'fx_echo_int32', returns = 'int32', args = { 'pointer', 'size_t', 'int32*' }, "
      "lengths = { [1] = 2 }, nullable = { [3] = true }, abi = 'stdcall' }");
  const auto binding = ParseFunction(host.session, host.L, index);
  EXPECT_EQ(binding->fn, dlsym(host.session->module->handle(), "fx_echo_int32"));
  EXPECT_EQ(binding->signature.args.size(), 3u);
  EXPECT_EQ(binding->signature.args[2].name, "int32*");
  EXPECT_EQ(binding->signature.args[2].code, 'p');
  EXPECT_EQ(binding->signature.max_length, 1048576u);
  EXPECT_EQ(binding->lengths.at(0), 1u);
  EXPECT_EQ(binding->nullable.count(2), 1u);
  EXPECT_EQ(binding->cif.nargs, 3u);

  host.session->open = false;
  EXPECT_EQ(ErrorOf([&] { ParseFunction(host.session, host.L, index); }), "library is disposed");
}

TEST(native_decl, StructureDeclarations) {
  NativeHost host;
  struct Case {
    std::string structs;
    std::string error;
  };
  std::string many, fields128, fields129;
  for (int i = 0; i < 64; ++i) many += "s" + std::to_string(i) + " = { { name = 'a', type = 'int8' } }, ";
  for (int i = 0; i < 128; ++i) fields128 += "{ name = 'f" + std::to_string(i) + "', type = 'uint8' }, ";
  fields129 = fields128 + "{ name = 'last', type = 'uint8' }";
  const std::string field = "{ { name = 'a', type = 'int8' } }";
  const std::vector<Case> cases = {
      {"nil", ""},
      {"{}", ""},
      {"'x'", "expected a table"},
      {"{ " + many + " }", ""},
      {"{ " + many + " extra = " + field + " }", "too many structures"},
      {"{ Point = " + field + ", point_2 = " + field + ", ['3d'] = " + field + " }", ""},
      {"{ [''] = " + field + " }", "invalid structure name"},
      {"{ " + std::string(64, 'n') + " = " + field + " }", "invalid structure name"},
      {"{ ['my-point'] = " + field + " }", "invalid structure name"},
      {"{ ['Point*'] = " + field + " }", "invalid structure name"},
      {"{ [1] = " + field + " }", "expected string: structure name"},
      {"{ double = " + field + " }", "structure shadows a built-in type"},
      {"{ size_t = " + field + " }", "structure shadows a built-in type"},
      {"{ callback = " + field + " }", "structure shadows a built-in type"},
      {"{ void = " + field + " }", "structure shadows a built-in type"},
      {"{ Double = " + field + " }", ""},
      {"{ S = {} }", "empty structure"},
      {"{ S = 5 }", "expected a table"},
      {"{ S = { " + fields128 + " } }", ""},
      {"{ S = { " + fields129 + " } }", "array is too large"},
      {"{ S = { { name = 'a', type = 'int8' }, extra = 1 } }", "expected a dense array"},
      {"{ S = { { name = 'a', type = 'int8', offset = 0 } } }", "unknown field: offset"},
      {"{ S = { { type = 'int8' } } }", "expected string: field name"},
      {"{ S = { { name = 'x', type = 'int8' }, { name = 'x', type = 'int8' } } }", "duplicate/empty field name"},
      {"{ S = { { name = '', type = 'int8' } } }", "duplicate/empty field name"},
      {"{ S = { { name = 'x', type = 'pointer' } } }", "structure fields require numeric types"},
      {"{ S = { { name = 'x', type = 'string' } } }", "structure fields require numeric types"},
      {"{ S = { { name = 'x', type = 'callback' } } }", "structure fields require numeric types"},
      {"{ S = { { name = 'x', type = 'void' } } }", "structure fields require numeric types"},
      {"{ S = { { name = 'x', type = 'bool' } } }", ""},
      {"{ S = { { name = 'x', type = 'Point*' } } }", "unsupported type: Point*"},
      {"{ S = { { name = 'x', type = 'int8', count = 0 } } }", "out of range: field count"},
      {"{ S = { { name = 'x', type = 'int8', count = 65537 } } }", "out of range: field count"},
      {"{ S = { { name = 'x', type = 'int8', count = 1.5 } } }", "out of range: field count"},
      {"{ S = { { name = 'x', type = 'int8', count = '2' } } }", "expected integer: field count"},
      {"{ S = { { name = 'x', type = 'int8', count = 65536 } } }", ""},
      {"{ S = { { name = 'a', type = 'double', count = 65536 }, { name = 'b', type = 'double', count = 65536 } } }", ""},
      {"{ S = { { name = 'a', type = 'double', count = 65536 }, { name = 'b', type = 'double', count = 65536 }, "
       "{ name = 'c', type = 'uint8' } } }",
       "structure too large"},
  };
  for (const Case& c : cases) {
    Session session(host.L, host.session->runtime, host.session->module);
    const int index = host.Push(c.structs);
    EXPECT_EQ(ErrorOf([&] { ParseStructs(session, host.L, index); }), c.error) << c.structs.substr(0, 120);
    EXPECT_EQ(lua_gettop(host.L), index);
    lua_settop(host.L, 0);
  }
}

// The bridge lays structures out as the C compiler does.
TEST(native_decl, LayoutsMatchTheCompiler) {
  NativeHost host;
  using LayoutFn = int (*)(int, uint64_t*, uint64_t*, uint64_t*);
  const auto layout = reinterpret_cast<LayoutFn>(LookupExport(*host.session->module, "fx_layout"));
  const std::vector<std::string> declarations = {
      "{ { name = 'a', type = 'uint8' }, { name = 'b', type = 'int32' }, { name = 'c', type = 'uint8' } }",
      "{ { name = 'a', type = 'double' }, { name = 'b', type = 'uint8', count = 3 } }",
      "{ { name = 'a', type = 'int16', count = 3 }, { name = 'b', type = 'int64' } }",
      "{ { name = 'a', type = 'uint8', count = 5 } }",
      "{ { name = 'flag', type = 'bool' }, { name = 'd', type = 'double' }, { name = 's', type = 'uint16' }, "
      "{ name = 'f', type = 'float', count = 3 }, { name = 'last', type = 'int8' } }",
      "{ { name = 'a', type = 'uint32' }, { name = 'b', type = 'uint64', count = 2 }, { name = 'c', type = 'uint8' }, "
      "{ name = 'n', type = 'size_t' } }",
      "{ { name = 'a', type = 'int8' }, { name = 'b', type = 'int16' }, { name = 'c', type = 'int8' }, "
      "{ name = 'd', type = 'int32' }, { name = 'e', type = 'int8' }, { name = 'f', type = 'int64' } }",
  };
  for (int which = 0; which < static_cast<int>(declarations.size()); ++which) {
    Session session(host.L, host.session->runtime, host.session->module);
    ParseStructs(session, host.L, host.Push("{ S = " + declarations[static_cast<std::size_t>(which)] + " }"));
    lua_settop(host.L, 0);
    const Record& record = *session.structures.at("S");
    uint64_t size = 0, align = 0, offsets[8] = {};
    const int count = layout(which, &size, &align, offsets);
    ASSERT_EQ(static_cast<std::size_t>(count), record.fields.size()) << which;
    EXPECT_EQ(record.size, size) << which;
    EXPECT_EQ(record.align, align) << which;
    for (int i = 0; i < count; ++i) EXPECT_EQ(record.fields[static_cast<std::size_t>(i)].offset, offsets[i]) << which;
  }
}

}  // namespace
}  // namespace drelk::native
