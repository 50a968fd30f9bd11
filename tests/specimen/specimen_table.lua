-- The bridge sample library's cases through drelk.native. The chunk returns run(path, say):
-- it checks what can be checked at once, reporting each case through say(name, ok, detail),
-- and returns a function that checks what the next poll delivers.
local function run(path, say)
  local function check(name, ok, detail) say(name, ok and true or false, detail or '') end
  local function eq(name, actual, expected)
    check(name, actual == expected, 'expected ' .. tostring(expected) .. ', got ' .. tostring(actual))
  end
  local cb = function(returns) return { [1] = { returns = returns, args = { 'int32' } } } end
  local lib = assert(drelk.native.load(path, {
    structs = { TestPoint = {
      { name = 'flag', type = 'uint8' }, { name = 'value', type = 'double' }, { name = 'untouched', type = 'uint32' },
      { name = 'x', type = 'int32' }, { name = 'y', type = 'int32' } } },
    functions = {
      i64 = { symbol = 'test_i64', returns = 'int64', args = { 'int64' } },
      u64 = { symbol = 'test_u64', returns = 'uint64', args = { 'uint64' } },
      bool = { symbol = 'test_bool', returns = 'bool', args = { 'bool' } },
      mixed = { symbol = 'test_mixed', returns = 'double', args = { 'int32', 'double', 'string' } },
      text = { symbol = 'test_string', returns = 'string', args = {} },
      fill = { symbol = 'test_fill', returns = 'uint32', args = { 'pointer', 'uint32' }, lengths = { [1] = 2 } },
      point = { symbol = 'test_point', returns = 'uint8', args = { 'TestPoint*' } },
      create = { symbol = 'test_create', returns = 'pointer', args = {}, release = 'test_release' },
      read = { symbol = 'test_read', returns = 'int32', args = { 'pointer' }, nullable = { true } },
      out = { symbol = 'test_out', returns = 'pointer', args = { 'pointer*' } },
      owned = { symbol = 'test_owned_string', returns = 'string', args = {}, release = 'test_free_string' },
      releases = { symbol = 'test_releases', returns = 'int32', args = {} },
      on_caller = { symbol = 'test_callback', returns = 'int32', args = { 'callback', 'int32' }, callbacks = cb('int32') },
      worker = { symbol = 'test_worker', returns = 'int32', args = { 'callback' }, callbacks = cb('int32') },
      queue_calls = { symbol = 'test_queue', returns = 'void', args = { 'callback', 'int32' }, callbacks = cb('void') },
      save = { symbol = 'test_save', returns = 'void', args = { 'callback' }, nullable = { true }, callbacks = cb('void') },
      fire = { symbol = 'test_fire', returns = 'void', args = {} },
    } }))

  eq('i64 minimum', lib.i64('-9223372036854775808'), '-9223372036854775808')
  eq('u64 maximum', lib.u64('18446744073709551615'), '18446744073709551615')
  eq('bool true', lib.bool(true), false)
  eq('bool false', lib.bool(false), true)
  eq('mixed', lib.mixed(2, 0.5, 'abc'), 5.5)
  eq('mixed empty text', lib.mixed(2, 0.5, ''), 2.5)
  local text = lib.text()
  eq('text', text, 'native UTF-8: 한국어')
  eq('text bytes', #text, 23)

  local bytes = assert(lib.buffer('uint8', 300))
  eq('fill count', lib.fill(bytes, 300), 300)
  local expected = {}
  for i = 0, 299 do expected[#expected + 1] = string.char(i % 256) end
  eq('fill bytes', bytes:read(300) == table.concat(expected), true)

  local point = assert(lib.struct('TestPoint'))
  point:set('flag', 3); point:set('value', 1.5); point:set('untouched', 3735928559); point:set('x', 10); point:set('y', 20)
  eq('point flag on entry', lib.point(point), 3)
  eq('point value', point:get('value'), 4.5)
  eq('point x', point:get('x'), 11)
  eq('point y', point:get('y'), 22)
  eq('point flag', point:get('flag'), 3)
  eq('point bytes 16-19', point:get('untouched'), 3735928559)

  local before = lib.releases()
  local created = assert(lib.create())
  eq('create', lib.read(created), 42)
  eq('read null', lib.read(nil), -1)
  local slot = assert(lib.buffer('pointer', 1))
  local returned = lib.out(slot)
  local stored = slot:get(1)
  eq('out result', lib.read(returned), 42)
  eq('out stored', lib.read(stored), 42)
  assert(lib.own(stored, { symbol = 'test_release' }))
  stored:dispose()
  created:dispose()
  eq('owned string', lib.owned(), 'owned')
  eq('release counter', lib.releases(), before + 3)

  local main = assert(lib.callback({ returns = 'int32', args = { 'int32' }, delivery = 'main' },
    function(v) return v * 3 end))
  eq('callback on the caller', lib.on_caller(main, 5), 15)
  eq('main callback from a worker', lib.worker(main), 0)

  local seen = {}
  local queued = assert(lib.callback({ returns = 'void', args = { 'int32' }, delivery = 'queue' },
    function(v) seen[#seen + 1] = v end))
  lib.queue_calls(queued, 0)
  lib.fire()  -- nothing saved yet
  lib.queue_calls(queued, 3)
  lib.save(queued)
  lib.fire()
  lib.save(nil)
  lib.fire()
  eq('queued before the poll', #seen, 0)

  return function()
    local r = assert(lib.poll())
    eq('poll delivered', r.delivered, 4)
    eq('queued values', table.concat(seen, ','), '0,1,2,123')
    eq('worker error', r.errors[1], 'main callback arrived on a worker thread; returned zero')
    eq('one error', #r.errors, 1)
    r = assert(lib.poll())
    eq('error reported once', #r.errors, 0)
  end
end
return run
