// The tools registry as plug-ins reach it through drelk.tools. The checks run in Lua: each
// chunk raises with a description of the first mismatch.
#include "lua/ToolsRegistry.h"

#include <gtest/gtest.h>

#include <string>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"

namespace drelk {
namespace {

using test::LogCapture;
using test::LuaHost;

// Helpers every chunk below may use.
constexpr const char* kPrelude = R"(
function eq(actual, expected, label)
  if actual ~= expected then
    error((label or 'value') .. ': expected ' .. tostring(expected) .. ', got ' .. tostring(actual), 2)
  end
end
function schema(properties, extra)
  local s = { type = 'object', properties = properties or {}, additionalProperties = false }
  if extra ~= nil then s.additionalProperties = extra end
  return s
end
function tool(fields)
  local d = { name = 'probe', description = 'A probe.', parameters = schema(), permission = 'read',
              callback = function(args, done) done({ ok = true }) end }
  for k, v in pairs(fields or {}) do d[k] = v end
  return d
end
function refused(declaration)
  local handle, message = drelk.tools.register(declaration)
  eq(handle, nil, 'handle')
  return message
end
)";

// Gives each test an interpreter of its own with the prelude loaded. As runs a chunk as an
// activating plug-in, which registering needs; Run runs it outside any plug-in, as a caller would.
// Both return false when the chunk raises, so a failed eq in Lua becomes a failed expectation
// here.
class ToolsRegistryTest : public ::testing::Test {
 protected:
  // The helpers are Lua globals, so the prelude has to run before any other chunk. If it fails,
  // the fatal assertion keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(host_.Run(kPrelude, "prelude")); }
  bool As(const std::string& plugin, const std::string& code) { return host_.RunAs(plugin, code); }
  bool Run(const std::string& code) { return host_.Run(code); }

  // Shared by all chunks of one test: globals set in one chunk, such as handle or results, are
  // still there in the next. Nothing carries over to another test, because the fixture is built
  // anew for each.
  LuaHost host_;
};

TEST_F(ToolsRegistryTest, RegisterWorksOnlyDuringActivation) {
  // The refusal comes back as nil and a message instead of a raised error, and nothing is left
  // behind in the list.
  EXPECT_TRUE(Run(R"(
    local handle, message = drelk.tools.register(tool())
    eq(handle, nil) eq(message, 'Tools must be registered during plugin activation.')
    eq(#drelk.tools.list(), 0, 'tools'))"));
}

TEST_F(ToolsRegistryTest, RegisteredToolBelongsToItsPlugin) {
  // handle is left global on purpose, because the last chunk of this test calls its dispose. On
  // success the message is an empty string, not nil.
  ASSERT_TRUE(As("alpha", R"(
    handle, message = drelk.tools.register(tool({ consumers = { 'plugins', 'control', 'plugins' } }))
    eq(type(handle), 'table') eq(type(handle.dispose), 'function') eq(message, ''))"));
  // The consumer named twice is kept twice, so the count is 3. The callback and the validator are
  // not handed out, and changing the returned parameters does not reach the registered tool.
  EXPECT_TRUE(Run(R"(
    local meta = drelk.tools.get('probe')
    eq(meta.name, 'probe') eq(meta.owner, 'alpha') eq(meta.permission, 'read') eq(meta.generation, 1)
    eq(meta.description, 'A probe.') eq(meta.parameters.type, 'object')
    eq(#meta.consumers, 3) eq(meta.consumers[2], 'control')
    eq(meta.callback, nil, 'callback') eq(meta.validate, nil, 'validator')
    meta.parameters.type = 'changed'
    eq(drelk.tools.get('probe').parameters.type, 'object', 'metadata is a copy')
    eq(drelk.tools.get('absent'), nil))"));
  // Disposing the plug-in takes its tools along. The handle it got earlier outlives them, and
  // calling dispose on it afterwards must not raise.
  host_.registrar->DisposePlugin("alpha");
  EXPECT_TRUE(Run("eq(drelk.tools.get('probe'), nil, 'after disposal') handle.dispose()"));
}

TEST_F(ToolsRegistryTest, DeclarationFaults) {
  // Each case spoils one field of a valid declaration, so the message can be tied to that field.
  // The limits are tested from both sides: a name of 64 bytes and a description of 8192 pass, 65
  // and 8193 do not. Consumers must be a non-empty sequence, which a string key or the key 1.5
  // breaks; leaving them out gives just 'ai'.
  EXPECT_TRUE(As("alpha", R"(
    local name64 = ('n'):rep(64)
    local cases = {
      { 'not a table', 'Tool declaration must be a table.' },
      { tool({ title = 'Probe' }), 'Unknown tool field: title' },
      { tool({ name = ('n'):rep(65) }), 'Invalid or duplicate tool name.' },
      { tool({ name = '9lives' }), 'Invalid or duplicate tool name.' },
      { tool({ name = 'has-hyphen' }), 'Invalid or duplicate tool name.' },
      { tool({ name = '' }), 'Invalid or duplicate tool name.' },
      { tool({ name = 'caf\195\169' }), 'Invalid or duplicate tool name.' },
      { tool({ name = 7 }), 'Invalid or duplicate tool name.' },
      { tool({ description = '' }), 'Tool description and callback are required.' },
      { tool({ description = ('d'):rep(8193) }), 'Tool description and callback are required.' },
      { tool({ callback = 'run' }), 'Tool description and callback are required.' },
      { tool({ validate = true }), 'Tool validator must be a function.' },
      { tool({ permission = 'admin' }), 'Unknown tool permission.' },
      { tool({ parameters = { type = 'string' } }), 'Invalid tool parameter schema.' },
      { tool({ consumers = {} }), 'Explicit consumers are required.' },
      { tool({ consumers = 'ai' }), 'Explicit consumers are required.' },
      { tool({ consumers = { first = 'ai' } }), 'Explicit consumers are required.' },
      { tool({ consumers = { 'ai', [1.5] = 'ai' } }), 'Explicit consumers are required.' },
      { tool({ consumers = { 'ai', 'web' } }), 'Unknown interface consumer.' },
    }
    for i, case in ipairs(cases) do eq(refused(case[1]), case[2], 'case ' .. i) end
    assert(drelk.tools.register(tool({ name = name64, description = ('d'):rep(8192) })))
    assert(drelk.tools.register(tool({ name = '_Tool_9' })))
    eq(refused(tool({ name = '_Tool_9' })), 'Invalid or duplicate tool name.', 'duplicate')
    eq(drelk.tools.get(name64).consumers[1], 'ai', 'default consumer')
    eq(#drelk.tools.get(name64).consumers, 1))"));
  // A declaration whose field is unknown names it even when it is not a string.
  EXPECT_TRUE(As("alpha", "local d = tool() d[1] = true eq(refused(d), 'Unknown tool field: 1')"));
}

// Every fault gives the same message, so the case number is the only pointer to the row that
// failed. Each row registers under its own name, schema_1, schema_2 and so on, so that no row can
// be refused as a duplicate.
TEST_F(ToolsRegistryTest, SchemaValidationTable) {
  // With the root as level 0, nest(7) puts arrays at levels 1 to 7 and the string at 8, the
  // deepest allowed; nest(8) reaches 9. additionalProperties has to be given and be false or a
  // schema, never true. Enum values are not matched against the rest of the schema: an integer may
  // list true, and a string of at most 0 characters may list 'x'. NaN and infinities are refused
  // as bounds and as enum values.
  EXPECT_TRUE(As("alpha", R"(
    local function nest(levels)  -- an object schema whose innermost string lies `levels` down
      local s = { type = 'string' }
      for _ = 1, levels do s = { type = 'array', items = s } end
      return schema({ value = s })
    end
    local nan, inf = 0/0, math.huge
    local cases = {
      -- valid
      { schema(), true },
      { schema({}, { type = 'number' }), true },
      { nest(7), true },  -- the string sits at level 8
      { schema({ a = { type = 'string', minLength = 0, maxLength = 0, description = 'd', enum = { 'x' } } }), true },
      { schema({ a = { type = 'integer', minimum = -1.5, maximum = 2, enum = { 1, 2, true } } }), true },
      { schema({ a = { type = 'boolean' } }), true },
      { { type = 'object', properties = { a = { type = 'string' } }, required = { 'a' }, additionalProperties = false }, true },
      { { type = 'object', properties = {}, required = {}, additionalProperties = false }, true },
      -- invalid
      { nest(8), false },  -- level 9
      { { type = 'object', properties = {} }, false },  -- additionalProperties is required
      { { type = 'object', additionalProperties = false }, false },
      { schema({}, true), false },
      { schema({ a = { type = 'string', minimum = 1 } }), false },
      { schema({ a = { type = 'number', minLength = 1 } }), false },
      { schema({ a = { type = 'boolean', items = { type = 'string' } } }), false },
      { schema({ a = { type = 'array' } }), false },
      { schema({ a = { type = 'date' } }), false },
      { schema({ a = { description = 'no type' } }), false },
      { schema({ a = { type = 'string', description = 5 } }), false },
      { schema({ a = { type = 'string', minLength = -1 } }), false },
      { schema({ a = { type = 'string', maxLength = 1.5 } }), false },
      { schema({ a = { type = 'string', minLength = 3, maxLength = 2 } }), false },
      { schema({ a = { type = 'number', minimum = 3, maximum = 2 } }), false },
      { schema({ a = { type = 'number', maximum = nan } }), false },
      { schema({ a = { type = 'number', minimum = -inf } }), false },
      { schema({ a = { type = 'string', enum = {} } }), false },
      { schema({ a = { type = 'string', enum = { {} } } }), false },
      { schema({ a = { type = 'string', enum = { inf } } }), false },
      { schema({ [1] = { type = 'string' } }), false },
      { { type = 'object', properties = { a = { type = 'string' } }, required = { 'b' }, additionalProperties = false }, false },
      { { type = 'object', properties = {}, required = 'a', additionalProperties = false }, false },
      { { type = 'object', properties = {}, additionalProperties = false, extra = 1 }, false },
      { 'object', false },
    }
    for i, case in ipairs(cases) do
      local handle, message = drelk.tools.register(tool({ name = 'schema_' .. i, parameters = case[1] }))
      if case[2] then
        assert(handle, 'case ' .. i .. ' refused: ' .. tostring(message))
      else
        eq(message, 'Invalid tool parameter schema.', 'case ' .. i)
      end
    end)"));
}

TEST_F(ToolsRegistryTest, ArgumentChecks) {
  // One tool with a property for every kind of check. list does not allow unknown fields in its
  // items, while bag takes any key as long as the value is a number.
  ASSERT_TRUE(As("alpha", R"(
    assert(drelk.tools.register(tool({ name = 'open_file', parameters = {
      type = 'object', required = { 'path' }, additionalProperties = false,
      properties = {
        path = { type = 'string', minLength = 1, maxLength = 4 },
        count = { type = 'integer', minimum = 1, maximum = 3 },
        ratio = { type = 'number' },
        flag = { type = 'boolean' },
        mode = { type = 'string', enum = { 'r', 'w' } },
        list = { type = 'array', items = { type = 'object', properties = { n = { type = 'integer' } },
                                            additionalProperties = false } },
        bag = { type = 'object', properties = {}, additionalProperties = { type = 'number' } },
      } } })))
  )"));
  // The message starts with the tool name and adds .field or [index] on the way down, counting
  // from 1. For list = { {}, { n = 1.5 } } the first item passes, since n is not required, and the
  // second gives open_file.list[2].n. An unknown field is reported at the object that holds it.
  // Bounds are inclusive, so count 1 and 3 pass while 0 and 4 fail, and the string '2' is not
  // converted to a number. A flag of false counts as a valid value.
  EXPECT_TRUE(Run(R"(
    local nan, inf = 0/0, math.huge
    local cases = {
      { {}, 'open_file: missing path' },
      { 'text', 'open_file: expected object' },
      { { path = 5 }, 'open_file.path: expected string' },
      { { path = '' }, 'open_file.path: invalid length' },
      { { path = 'abcde' }, 'open_file.path: invalid length' },
      { { path = 'a', count = 3.5 }, 'open_file.count: expected integer' },
      { { path = 'a', count = '2' }, 'open_file.count: expected integer' },
      { { path = 'a', count = 0 }, 'open_file.count: out of range' },
      { { path = 'a', count = 4 }, 'open_file.count: out of range' },
      { { path = 'a', ratio = nan }, 'open_file.ratio: expected number' },
      { { path = 'a', ratio = inf }, 'open_file.ratio: expected number' },
      { { path = 'a', ratio = -inf }, 'open_file.ratio: expected number' },
      { { path = 'a', flag = 1 }, 'open_file.flag: expected boolean' },
      { { path = 'a', mode = 'x' }, 'open_file.mode: unsupported value' },
      { { path = 'a', other = 1 }, 'open_file: unknown field other' },
      { { path = 'a', [7] = 1 }, 'open_file: unknown field 7' },
      { { path = 'a', list = { [0] = {} } }, 'open_file.list: expected dense array' },
      { { path = 'a', list = { [1.5] = {} } }, 'open_file.list: expected dense array' },
      { { path = 'a', list = { x = {} } }, 'open_file.list: expected dense array' },
      { { path = 'a', list = 'x' }, 'open_file.list: expected array' },
      { { path = 'a', list = { {}, { n = 1.5 } } }, 'open_file.list[2].n: expected integer' },
      { { path = 'a', list = { { m = 1 } } }, 'open_file.list[1]: unknown field m' },
      { { path = 'a', bag = { any = 'x' } }, 'open_file.bag.any: expected number' },
    }
    for i, case in ipairs(cases) do
      local ok, message = drelk.tools.validate('open_file', case[1])
      eq(ok, nil, 'case ' .. i)
      eq(message, case[2], 'case ' .. i)
    end
    local valid = {
      { path = 'a' }, { path = 'abcd', count = 1 }, { path = 'a', count = 3, ratio = -2.5, flag = false },
      { path = 'a', mode = 'w', list = {}, bag = { x = 1, y = 2 } }, { path = 'a', list = { { n = 4 } } },
    }
    for i, args in ipairs(valid) do
      local ok, message = drelk.tools.validate('open_file', args)
      assert(ok == true, 'valid case ' .. i .. ': ' .. tostring(message))
    end)"));
}

TEST_F(ToolsRegistryTest, CallWithBadArgumentsNeverRunsTheTool) {
  // runs is a global counter raised by the tool itself, so the next chunk can tell a refused call
  // from one that reached the callback.
  ASSERT_TRUE(As("alpha", R"(
    runs = 0
    assert(drelk.tools.register(tool({ name = 'open_file',
      parameters = { type = 'object', required = { 'path' }, properties = { path = { type = 'string' } },
                     additionalProperties = false },
      callback = function(args, done) runs = runs + 1 done({ ok = true, path = args.path }) end })))
  )"));
  // A refused call returns nil and a message and does not use the completion callback, so a caller
  // has to check the return value as well. In the accepted call the tool finishes at once: the
  // result is set before call returns, and a cancel function is returned all the same.
  EXPECT_TRUE(Run(R"(
    local completed = 0
    local function complete() completed = completed + 1 end
    local cancel, message = drelk.tools.call('open_file', {}, complete)
    eq(cancel, nil) eq(message, 'open_file: missing path')
    cancel, message = drelk.tools.call('open_file', { path = 1 }, complete)
    eq(message, 'open_file.path: expected string')
    cancel, message = drelk.tools.call('open_file', { path = 'a' }, 'not a function')
    eq(message, 'A completion callback is required.')
    cancel, message = drelk.tools.call('missing_tool', {}, complete)
    eq(message, 'Interface unavailable or replaced.')
    eq(runs, 0, 'runs') eq(completed, 0, 'completed')
    local result
    cancel = drelk.tools.call('open_file', { path = 'a' }, function(r) result = r end)
    eq(type(cancel), 'function') eq(runs, 1) eq(result.path, 'a'))"));
}

TEST_F(ToolsRegistryTest, ValidatorAndGeneration) {
  // The validator takes a different way out for each n: raising, returning a text, returning a
  // number, and returning false, which means no objection.
  ASSERT_TRUE(As("alpha", R"(
    handle = assert(drelk.tools.register(tool({ name = 'checked', parameters = schema({ n = { type = 'number' } }),
      validate = function(args)
        if args.n == 1 then error('boom') end
        if args.n == 2 then return 'two is not allowed' end
        if args.n == 3 then return 42 end
        return false
      end })))
  )"));
  // A raised error is replaced by a general message, so 'boom' does not reach the caller. A
  // returned string is passed on as it is, and 42 is turned into '42'. A generation given as the
  // third argument has to match the registered one, so 1 passes and 2 fails. The final dispose
  // frees the name for the next registration.
  EXPECT_TRUE(Run(R"(
    local v = drelk.tools.validate
    local ok, message = v('checked', { n = 1 }) eq(message, 'Interface validation failed.')
    ok, message = v('checked', { n = 2 }) eq(message, 'two is not allowed')
    ok, message = v('checked', { n = 3 }) eq(message, '42')
    eq(v('checked', { n = 4 }), true)
    eq(v('checked', {}, 1), true, 'current generation')
    ok, message = v('checked', {}, 2) eq(message, 'Interface unavailable or replaced.')
    handle.dispose())"));
  // The same name registered again gets generation 2, not 1, although the first tool is gone.
  ASSERT_TRUE(As("alpha", "assert(drelk.tools.register(tool({ name = 'checked' })))"));
  // A caller that remembered generation 1 is refused even though a tool of that name exists, so it
  // cannot reach a replacement by mistake. Passing false is the same as passing no generation.
  EXPECT_TRUE(Run(R"(
    local ok, message = drelk.tools.validate('checked', {}, 1)
    eq(message, 'Interface unavailable or replaced.', 'stale generation')
    eq(drelk.tools.get('checked').generation, 2)
    eq(drelk.tools.validate('checked', {}, false), true, 'a false generation is not given'))"));
}

TEST_F(ToolsRegistryTest, InvocationMetadata) {
  // The tool is open to 'plugins' only and stores the invocation it receives in a global. As long
  // as seen is nil, no call has got through.
  ASSERT_TRUE(As("alpha", R"(
    seen = nil
    assert(drelk.tools.register(tool({ name = 'private', consumers = { 'plugins' },
      callback = function(args, done, progress, invocation) seen = invocation done({ ok = true }) end })))
  )"));
  // The invocation is the sixth argument of call; the nil in fourth place leaves out the progress
  // callback. 'web' is refused as unknown, whereas 'ai' is known but not among this tool's
  // consumers. The longest model that passes is ' m' repeated 256 times, 2 * 256 = 512 bytes, and
  // its leading space is kept. Without an invocation the tool gets an empty table, so it can read
  // fields without testing for nil.
  EXPECT_TRUE(Run(R"(
    local function call(invocation) return drelk.tools.call('private', {}, function() end, nil, nil, invocation) end
    local model = 'Invocation model must contain1–512 bytes without control characters.'
    local cases = {
      { 'ai', 'Invocation metadata must be a table.' },
      { { consumer = 'plugins', user = 'x' }, 'Unknown invocation metadata field: user' },
      { {}, 'Invocation metadata requires a known consumer.' },
      { { consumer = 'web' }, 'Invocation metadata requires a known consumer.' },
      { { consumer = 'ai' }, 'Interface is not exported to this consumer.' },
      { { consumer = 'plugins', model = ('m'):rep(513) }, model },
      { { consumer = 'plugins', model = '   ' }, model },
      { { consumer = 'plugins', model = '' }, model },
      { { consumer = 'plugins', model = 'gpt\tx' }, model },
      { { consumer = 'plugins', model = 'gpt\0x' }, model },
      { { consumer = 'plugins', model = 7 }, model },
    }
    for i, case in ipairs(cases) do
      local cancel, message = call(case[1])
      eq(cancel, nil, 'case ' .. i) eq(message, case[2], 'case ' .. i)
    end
    eq(seen, nil, 'the tool never ran')
    assert(call({ consumer = 'plugins', model = (' m'):rep(256) }))
    eq(seen.consumer, 'plugins') eq(#seen.model, 512)
    assert(call(nil))
    eq(next(seen), nil, 'no invocation gives an empty table'))"));
}

TEST_F(ToolsRegistryTest, CompletionRunsOnceAndResultsAreChecked) {
  // Four tools that misbehave: one completes twice, one returns a bare string, one raises and one
  // writes to its arguments. Level 0 in error leaves out the source position, so the message is
  // exactly 'exploded'.
  ASSERT_TRUE(As("alpha", R"(
    assert(drelk.tools.register(tool({ name = 'twice', callback = function(args, done, progress)
      progress('half') done({ ok = true, n = 1 }) progress('late') done({ ok = true, n = 2 }) end })))
    assert(drelk.tools.register(tool({ name = 'stringy', callback = function(args, done) done('fine') end })))
    assert(drelk.tools.register(tool({ name = 'broken', callback = function() error('exploded', 0) end })))
    assert(drelk.tools.register(tool({ name = 'mutating', parameters = schema({ list = { type = 'array', items = { type = 'number' } } }),
      callback = function(args, done) args.list[1] = 99 done({ ok = true }) end })))
  )"));
  // The first done ends the call: the later progress and the second result are dropped, leaving n
  // = 1 and 'half'. A wrong result type or a raised error still reaches the completion callback,
  // as a table with ok = false and an error code, so the caller is not left waiting. The tool's
  // write of 99 stays in its own copy. An error raised by the completion callback does not come
  // back out of call.
  EXPECT_TRUE(Run(R"(
    local results, progress = {}, {}
    drelk.tools.call('twice', {}, function(r) results[#results + 1] = r end,
                     function(p) progress[#progress + 1] = p end)
    eq(#results, 1) eq(results[1].n, 1) eq(#progress, 1) eq(progress[1], 'half')
    local r
    drelk.tools.call('stringy', {}, function(x) r = x end)
    eq(r.ok, false) eq(r.error.code, 'invalid_result') eq(r.error.message, 'Invalid plugin result.')
    drelk.tools.call('broken', {}, function(x) r = x end)
    eq(r.ok, false) eq(r.error.code, 'plugin_error') eq(r.error.message, 'exploded')
    local args = { list = { 1 } }
    drelk.tools.call('mutating', args, function() end)
    eq(args.list[1], 1, 'the tool gets a copy')
    drelk.tools.call('twice', {}, function() error('complete fails') end)  -- dropped)"));
}

TEST_F(ToolsRegistryTest, RemovalDuringCallAndCallerCancel) {
  // The tool does not complete by itself. It keeps each done in later, so the test can finish a
  // call at a moment of its choosing, and it counts how often its cancel function is called.
  ASSERT_TRUE(As("alpha", R"(
    cancels, later = 0, {}
    assert(drelk.tools.register(tool({ name = 'slow', callback = function(args, done)
      later[#later + 1] = done
      return function() cancels = cancels + 1 end
    end })))
  )"));
  // Two calls are left open and only the first is cancelled. Its late done changes nothing, and
  // cancelling it again must not call the tool's cancel a second time, which the count of 2 in the
  // last chunk relies on. The second call stays open for the removal.
  ASSERT_TRUE(Run(R"(
    results = {}
    cancel_first = drelk.tools.call('slow', {}, function(r) results[#results + 1] = r end)
    drelk.tools.call('slow', {}, function(r) results[#results + 1] = r end)
    cancel_first()
    eq(cancels, 1, 'caller cancel calls the tool cancel') eq(#results, 0, 'no completion after cancel')
    later[1]({ ok = true })
    eq(#results, 0, 'a cancelled call stays silent')
    cancel_first())"));
  // Has to happen while the second call is still pending, because ending open calls is what the
  // next chunk checks.
  host_.registrar->DisposePlugin("alpha");
  // Only the second call gets a result, an error saying that the provider is gone. The two cancels
  // are one from the caller and one from the removal, so the call cancelled earlier was not
  // cancelled again. A done that arrives after the removal is ignored.
  EXPECT_TRUE(Run(R"(
    eq(#results, 1) eq(results[1].ok, false) eq(results[1].error.code, 'unavailable')
    eq(results[1].error.message, 'Providing plugin was unloaded.')
    eq(cancels, 2, 'removal calls the tool cancel')
    later[2]({ ok = true })
    eq(#results, 1, 'the call already ended'))"));
}

TEST_F(ToolsRegistryTest, ListFiltersByConsumerAndSortsByName) {
  // Registered out of order and with mixed case, so the sorted list cannot come from the order of
  // registration.
  ASSERT_TRUE(As("alpha", R"(
    for _, spec in ipairs({ { 'zeta', { 'control' } }, { 'Alpha', { 'ai' } }, { 'beta', { 'ai', 'control' } },
                            { '_under', { 'plugins' } } }) do
      assert(drelk.tools.register(tool({ name = spec[1], consumers = spec[2] })))
    end)"));
  // Names are compared byte by byte: 'A' is 65, '_' is 95, 'b' is 98 and 'z' is 122, which puts
  // _under between Alpha and beta. Without an argument the list covers all consumers.
  EXPECT_TRUE(Run(R"(
    local function names(list)
      local out = {}
      for i, meta in ipairs(list) do out[i] = meta.name end
      return table.concat(out, ',')
    end
    eq(names(drelk.tools.list()), 'Alpha,_under,beta,zeta')
    eq(names(drelk.tools.list('control')), 'beta,zeta')
    eq(names(drelk.tools.list('ai')), 'Alpha,beta'))"));
}

TEST_F(ToolsRegistryTest, LimitOf128Tools) {
  // The limit counts the tools registered at the moment, not all registrations so far: disposing
  // t5 makes room for t129, and the total is 128 again.
  EXPECT_TRUE(As("alpha", R"(
    local handles = {}
    for i = 1, 128 do handles[i] = assert(drelk.tools.register(tool({ name = 't' .. i }))) end
    eq(refused(tool({ name = 't129' })), 'Plugin interface limit reached.')
    handles[5].dispose()
    assert(drelk.tools.register(tool({ name = 't129' })))
    eq(#drelk.tools.list(), 128))"));
}

TEST_F(ToolsRegistryTest, ReplacedGlobalsDoNotChangeTheChecks) {
  ASSERT_TRUE(As("alpha", "assert(drelk.tools.register(tool({ name = 'steady' })))"));
  // If the checks looked up type when called, the string would pass for a table, and a lookup of
  // next would raise 'hijacked'. The expected message shows that they use neither replacement.
  // Both globals are put back before the result is compared.
  EXPECT_TRUE(Run(R"(
    local saved_next, saved_type = next, type
    next = function() error('hijacked') end
    type = function() return 'table' end
    local ok, message = drelk.tools.validate('steady', 'text')
    next, type = saved_next, saved_type
    eq(message, 'steady: expected object'))"));
}

TEST(ToolsRegistryChunkTest, LoadsIntoAFreshState) {
  LuaHost host({}, false);
  // Declared after the host so that the references are destroyed before it, as locals go in
  // reverse order.
  LuaRef table;
  LuaRef add;
  std::string error;
  ASSERT_TRUE(LoadPluginTools(host.lua.raw(), table, add, error)) << error;
  EXPECT_EQ(table.type(), LUA_TTABLE);
  EXPECT_EQ(add.type(), LUA_TFUNCTION);
  // The table and the function are held by the two references, so loading must leave nothing on
  // the stack. A leftover value would shift the stack positions for whatever uses the state next.
  EXPECT_EQ(lua_gettop(host.lua.raw()), 0);
  EXPECT_NE(PluginToolsChunk().find("plugin"), std::string_view::npos);
}

}  // namespace
}  // namespace drelk
