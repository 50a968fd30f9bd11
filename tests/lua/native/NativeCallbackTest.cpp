// Native callbacks through real LuaJIT, libffi closures and the fixture library's threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "lua/PluginTestHost.h"
#include "script/Sol.h"

namespace drelk {
namespace {

// What these chunks use beyond test::kLuaCheckHelpers.
constexpr const char* kHelpers = R"lua(
functions = {
  burst = { symbol = 'fx_burst', returns = 'int32', args = { 'callback', 'int32' },
            callbacks = { [1] = { returns = 'void', args = { 'int32' } } } },
  away = { symbol = 'fx_away', returns = 'int32', args = { 'callback', 'callback', 'int32' },
           callbacks = { [1] = { returns = 'int64', args = { 'int64' } },
                         [2] = { returns = 'double', args = { 'double' } } } },
  call_i64 = { symbol = 'fx_call_i64', returns = 'int64', args = { 'callback', 'int64' },
               callbacks = { [1] = { returns = 'int64', args = { 'int64' } } } },
  call_dbl = { symbol = 'fx_call_dbl', returns = 'double', args = { 'callback', 'double' },
               callbacks = { [1] = { returns = 'double', args = { 'double' } } } },
  call_u32 = { symbol = 'fx_call_i64', returns = 'int64', args = { 'callback', 'int64' },
               callbacks = { [1] = { returns = 'uint32', args = { 'int64' } } } },
  call_mix = { symbol = 'fx_call_mix', returns = 'int32', args = { 'callback', 'int64', 'bool', 'double' },
               callbacks = { [1] = { returns = 'int32', args = { 'int64', 'bool', 'double' } } } },
  call_void = { symbol = 'fx_call_void', returns = 'int32', args = { 'callback' }, nullable = { [1] = true },
                callbacks = { [1] = { returns = 'void', args = {} } } },
  alloc_after = { symbol = 'fx_alloc_after', returns = 'pointer', args = { 'callback' }, release = 'fx_free',
                  callbacks = { [1] = { returns = 'void', args = {} } } },
  as_pointer = { symbol = 'fx_read_int', returns = 'int32', args = { 'pointer' } },
  keep = { symbol = 'fx_keep', returns = 'void', args = { 'callback' },
           callbacks = { [1] = { returns = 'int64', args = { 'int64' } } } },
  call_kept = { symbol = 'fx_call_kept', returns = 'int64', args = { 'int64' } },
  frees = { symbol = 'fx_bump', returns = 'int32', args = {} },
}
)lua";

struct CallbackPlugins {
  CallbackPlugins() {
    plugins.host->lua.view()["fx"] = std::string(DRELK_FX_LIBRARY);
    plugins.host->scheduler.SetWakeCallback([this] { wakes.fetch_add(1); });
    plugins.host->Run(test::kLuaCheckHelpers);
    plugins.host->Run(kHelpers);
  }
  // Plug-in `name` loads the fixture as global `lib` (and `other`), then runs `body`.
  void Activate(const std::string& name, const std::string& body) {
    plugins.Write(plugins.BuiltinRoot(), name,
                  "return { manifest = {}, activate = function()\n"
                  "lib = assert(drelk.native.load(fx, { functions = functions }))\n"
                  "other = assert(drelk.native.load(fx, { functions = functions }))\n" +
                      body + "\nend }\n");
    plugins.Scan();
    plugins.manager->ActivateAll();
    EXPECT_TRUE(plugins.Record(name).active) << plugins.Record(name).error;
  }
  void Run(const std::string& code) { plugins.host->Run(code); }
  std::atomic<int> wakes{0};
  test::PluginHost plugins;
};

TEST(native_callbacks, CreationChecksInOrder) {
  CallbackPlugins t;
  t.Activate("checks", R"lua(
    local f = function() end
    local cases = {
      {'x', f, 'native: expected a table'},
      {{ [1] = 'void' }, f, 'native: expected named fields'},
      {{ returns = 'void', args = {}, delivery = 'main', max_length = 4 }, f, 'native: unknown field: max_length'},
      {{ args = {}, delivery = 'main' }, f, 'native: expected string: returns'},
      {{ returns = 'void', args = {}, delivery = 'main', abi = 'fastcall' }, f, 'native: abi must be cdecl or stdcall'},
      {{ returns = 'void', args = {}, delivery = 'main' }, 5, 'native: expected callback function'},
      {{ returns = 'void', args = {} }, f, 'native: expected string: callback delivery'},
      {{ returns = 'void', args = {}, delivery = 'Main' }, f, 'native: delivery must be main or queue'},
      {{ returns = 'string', args = {}, delivery = 'queue' }, f, 'native: callback result must be scalar'},
      {{ returns = 'pointer', args = {}, delivery = 'main' }, f, 'native: callback result must be scalar'},
      {{ returns = 'int32', args = {}, delivery = 'queue' }, f, 'native: queued callbacks must return void'},
    }
    for _, kind in ipairs({ 'pointer', 'string', 'callback', 'int32*' }) do
      cases[#cases + 1] = {{ returns = 'void', args = { 'int32', kind }, delivery = 'main' }, f,
        'native: callbacks accept numeric/bool values only; poll a DLL-owned queue for pointer payloads'}
    end
    for i, case in ipairs(cases) do
      local value, err = lib.callback(case[1], case[2])
      eq(value, nil, 'case ' .. i)
      eq(err, case[3], 'case ' .. i)
    end
    local cb = assert(lib.callback({ returns = 'double', abi = 'stdcall', delivery = 'main',
      args = { 'bool', 'size_t', 'int64', 'double', 'float', 'uint8' } }, f))
    eq(type(cb), 'userdata', 'handle')
    fails('native: callback type/owner mismatch', lib.as_pointer, cb)
    fails('native: callback type/owner mismatch', other.call_void, cb)
    fails('native: buffer type does not match callback', lib.call_void, (lib.buffer('int32', 1)))
    fails('native: expected an opaque native handle, never an address or cdata', lib.call_void, 5)
    local sizeT = assert(lib.callback({ returns = 'int64', args = { 'size_t' }, delivery = 'main' }, f))
    fails('native: callback signature mismatch', lib.call_i64, sizeT, 1)
    local wrongResult = assert(lib.callback({ returns = 'int32', args = { 'int64' }, delivery = 'main' }, f))
    fails('native: callback signature mismatch', lib.call_u32, wrongResult, 1)
    eq(lib.call_void(nil), 7, 'a nullable callback')
    local loader = assert(drelk.native.loader(fx, { functions = {} }))
    local session = assert(loader.open())
    fails('native: callbacks require an activation-lifetime library', session.callback,
          { returns = 'void', args = {}, delivery = 'main' }, f)
    loader.dispose()
  )lua");
}

TEST(native_callbacks, QueuedCallsFromAThreadAreBoundedAndDeliveredInOrder) {
  CallbackPlugins t;
  t.Activate("queue", R"lua(
    seen = {}
    queued = assert(lib.callback({ returns = 'void', args = { 'int32' }, delivery = 'queue' },
      function(i) seen[#seen + 1] = i end))
  )lua");
  t.plugins.host->scheduler.ClearWakePending();
  t.plugins.host->scheduler.ConsumeRedraw();
  t.Run(R"lua(
    eq(lib.burst(queued, 300), 300, 'burst')
    eq(#seen, 0, 'nothing runs before the poll')
  )lua");
  EXPECT_GE(t.wakes.load(), 1);
  t.Run(R"lua(
    local r = assert(lib.poll())
    eq(r.delivered, 256, 'delivered')
    eq(r.dropped, 44, 'dropped')
    eq(#r.errors, 0, 'errors')
    eq(#seen, 256, 'calls')
    for i = 1, 256 do eq(seen[i], i, 'order') end
    r = assert(lib.poll())
    eq(r.delivered, 0, 'then nothing')
    eq(r.dropped, 0, 'then nothing dropped')
  )lua");
  EXPECT_TRUE(t.plugins.host->scheduler.ConsumeRedraw());
  t.Run("assert(lib.poll())");
  EXPECT_FALSE(t.plugins.host->scheduler.ConsumeRedraw()) << "an empty poll asks for no frame";

  // A delivery that raises still counts; one that disposes the library ends the poll.
  t.Run(R"lua(
    raising = assert(lib.callback({ returns = 'void', args = { 'int32' }, delivery = 'queue' },
      function(i) if i == 2 then error('second went wrong') end end))
    eq(lib.burst(raising, 3), 3, 'raising burst')
    local r = assert(lib.poll())
    eq(r.delivered, 3, 'raising delivered')
    eq(#r.errors, 1, 'one error')
    assert(r.errors[1]:find('second went wrong', 1, true) and r.errors[1]:find('stack traceback:', 1, true), r.errors[1])
    count = 0
    closing = assert(lib.callback({ returns = 'void', args = { 'int32' }, delivery = 'queue' },
      function() count = count + 1; lib.dispose() end))
    eq(lib.burst(closing, 5), 5, 'closing burst')
    r = assert(lib.poll())
    eq(r.delivered, 1, 'the rest is discarded')
    eq(count, 1, 'once')
    fails('native: library is disposed', lib.poll)
  )lua");
}

TEST(native_callbacks, MainCallbacksRunInsideTheCall) {
  CallbackPlugins t;
  t.Activate("main", R"lua(
    got = {}
    wide = assert(lib.callback({ returns = 'int64', args = { 'int64' }, delivery = 'main' },
      function(v) got[#got + 1] = v; return '-9223372036854775808' end))
    real = assert(lib.callback({ returns = 'double', args = { 'double' }, delivery = 'main' },
      function(v) return v * 2 end))
    mix = assert(lib.callback({ returns = 'int32', args = { 'int64', 'bool', 'double' }, delivery = 'main' },
      function(a, b, c) mixed = { a, b, c }; return -5 end))
  )lua");
  t.Run(R"lua(
    eq(lib.call_i64(wide, -1), '-9223372036854775808', 'int64 result')
    eq(got[1], '-1', 'int64 argument as text')
    eq(lib.call_dbl(real, 1.25), 2.5, 'double')
    eq(lib.call_mix(mix, 5, true, 0.5), -5, 'int32 result')
    eq(mixed[1], '5', 'a'); eq(mixed[2], true, 'b'); eq(mixed[3], 0.5, 'c')
    eq(lib.away(wide, real, 50), 0, 'worker threads get exactly zero')
    eq(#got, 1, 'no Lua on a worker thread')
    local r = assert(lib.poll())
    eq(r.delivered, 0, 'main callbacks are not queued')
    eq(#r.errors, 2, 'one error per callback')
    eq(r.errors[1], 'main callback arrived on a worker thread; returned zero', 'wide')
    eq(r.errors[2], 'main callback arrived on a worker thread; returned zero', 'real')

    local raising = assert(lib.callback({ returns = 'int64', args = { 'int64' }, delivery = 'main' },
      function() error('bad callback') end))
    eq(lib.call_i64(raising, 3), '0', 'a raising callback gives zero')
    local silent = assert(lib.callback({ returns = 'int64', args = { 'int64' }, delivery = 'main' }, function() end))
    eq(lib.call_i64(silent, 3), '0', 'no value gives zero')
    local wrong = assert(lib.callback({ returns = 'double', args = { 'double' }, delivery = 'main' },
      function() return 'x' end))
    eq(lib.call_dbl(wrong, 1), 0, 'a bad value gives zero')
    r = assert(lib.poll())
    eq(#r.errors, 3, 'each callback keeps its last error')
    assert(r.errors[1]:find('bad callback', 1, true) and r.errors[1]:find('stack traceback:', 1, true), r.errors[1])
    eq(r.errors[2], 'callback must return a value', 'silent')
    eq(r.errors[3], 'expected a number', 'wrong')

    lib.keep(wide)
    eq(lib.call_kept(4), '-9223372036854775808', 'through the kept pointer')
    got = {}
    lib.dispose()
    fails('native: library is disposed', lib.poll)
    fails('native: library is disposed', lib.call_i64, wide, 1)
    fails('native: callback is disposed', other.call_i64, wide, 1)
    eq(other.call_kept(4), '0', 'a disposed callback answers zero')
    eq(#got, 0, 'and runs nothing')
  )lua");
}

TEST(native_callbacks, ABusyLibraryClosesWhenItsCallReturns) {
  CallbackPlugins t;
  t.Activate("busy", R"lua(
    before = lib.frees()
    closer = assert(lib.callback({ returns = 'void', args = {}, delivery = 'main' }, function() lib.dispose() end))
    local handle = assert(lib.alloc_after(closer))
    eq(type(handle), 'userdata', 'the result still arrives')
    fails('native: library is disposed', lib.frees)
    eq(other.frees(), before + 2, 'the returned pointer was released at the close')

    local quiet = assert(other.callback({ returns = 'void', args = {}, delivery = 'main' }, function() end))
    local block = assert(other.alloc_after(quiet))
    refused = nil
    local disposer = assert(other.callback({ returns = 'void', args = {}, delivery = 'main' },
      function() refused = { block:dispose() } end))
    eq(other.call_void(disposer), 7, 'call')
    eq(refused[1], nil, 'refused inside the call')
    eq(refused[2], 'native: dispose pointers after the native call returns', 'message')
    eq(block:dispose(), true, 'accepted after it')
  )lua");
}

TEST(native_callbacks, AtMost1024PerRuntime) {
  CallbackPlugins t;
  t.Activate("limit", R"lua(
    local spec = { returns = 'void', args = {}, delivery = 'queue' }
    local f = function() end
    fails('native: expected callback function', lib.callback, spec, 5)
    for i = 1, 1024 do
      local owner = i % 2 == 0 and lib or other
      assert(owner.callback(spec, f))
      if i == 512 then other.dispose(); other = assert(drelk.native.load(fx, { functions = functions })) end
    end
    collectgarbage()
    fails('native: callback lifetime limit reached; restart drelk', lib.callback, spec, f)
  )lua");
}

}  // namespace
}  // namespace drelk
