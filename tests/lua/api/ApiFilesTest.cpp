// drelk.files over a real editor service: registering handlers during activation, their
// ranking for a path, and opening files through them as the editor does.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "imgui.h"
#include "lua/LuaTestHost.h"
#include "lua/api/EditorFamilyFixture.h"
#include "script/Sol.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// Adds nothing to its base, but gives these tests a suite name of their own. The tests take
// Activate, Write, host and service from the base, and their scripts read the folder of the
// written files from the Lua global DIR.
class ApiFiles : public test::EditorFamilyFixture {};

// Uses a bare LuaHost instead of the fixture, so no editor service is handed over. The table is
// then absent altogether, which lets a script test drelk.files itself before using it.
TEST(ApiFilesInstall, WithoutAnEditorServiceThereIsNoFilesTable) {
  test::LuaHost host;
  host.Run("assert(drelk.files == nil)");
}

TEST_F(ApiFiles, RegistrationChecksEveryFieldInOrder) {
  // Each case holds a definition, the expected error and the expected full ID; a nil error means
  // the registration must succeed. The cases share one plug-in and run in order, so the second is
  // a duplicate because the first succeeded. The plug-in name counts towards the ID length:
  // "gallery." adds 8 characters, so 200 becomes 208 and passes, while 249 becomes 257 and is
  // refused. Afterwards the stored form is checked: extensions are lower-cased, dotted, sorted and
  // free of duplicates, and a left-out label becomes the plug-in name while an empty one stays
  // empty.
  Activate("gallery", R"(
    local f = function() end
    local cases = {
      {{id = 'viewer', extensions = {'PNG', '.Jpg'}, open = f}, nil, 'gallery.viewer'},
      {{id = 'viewer', extensions = {'.png'}, open = f}, 'File handler ID is already registered.'},
      {{id = 'x', extensions = {'.png'}, open = f, [1] = 'y'}, 'Unknown file handler field.'},
      {{id = 'x', extensions = {'.png'}, open = f, colour = 1}, 'Unknown file handler field.'},
      {{extensions = {'.png'}, open = f}, 'File handler needs id, extensions and open callback.'},
      {{id = 'x', open = f}, 'File handler needs id, extensions and open callback.'},
      {{id = 'x', extensions = {'.png'}}, 'File handler needs id, extensions and open callback.'},
      {{id = 'x', extensions = {'.png'}, open = 'f'}, 'File handler needs id, extensions and open callback.'},
      {{id = 'x', extensions = {'.png'}, open = setmetatable({}, {__call = f})}, nil, 'gallery.x'},
      {{id = '', extensions = {'.png'}, open = f}, 'Invalid file handler ID.'},
      {{id = 'a b', extensions = {'.png'}, open = f}, 'Invalid file handler ID.'},
      {{id = 'l', label = 5, extensions = {'.png'}, open = f}, 'Invalid file handler label.'},
      {{id = 'l', label = ('x'):rep(257), extensions = {'.png'}, open = f}, 'Invalid file handler label.'},
      {{id = 'l256', label = ('x'):rep(256), extensions = {'.png'}, open = f}, nil, 'gallery.l256'},
      {{id = 'p1', priority = 1000, extensions = {'.png'}, open = f}, nil, 'gallery.p1'},
      {{id = 'p2', priority = -1000, extensions = {'.png'}, open = f}, nil, 'gallery.p2'},
      {{id = 'p', priority = 1000.5, extensions = {'.png'}, open = f}, 'Invalid file handler priority.'},
      {{id = 'p', priority = 1001, extensions = {'.png'}, open = f}, 'Invalid file handler priority.'},
      {{id = 'p', priority = 0/0, extensions = {'.png'}, open = f}, 'Invalid file handler priority.'},
      {{id = 'p', priority = '5', extensions = {'.png'}, open = f}, 'Invalid file handler priority.'},
      {{id = 'e', extensions = {a = '.png'}, open = f}, 'File extensions must be an array.'},
      {{id = 'e', extensions = {5}, open = f}, 'File extensions must be strings.'},
      {{id = 'e', extensions = {}, open = f}, 'File handler requires an ID, owner, callback and extensions.'},
      {{id = 'e', extensions = {'*.png'}, open = f}, 'File extensions must be literal suffixes such as .png or .tar.gz.'},
      {{id = 'e', extensions = {'a/b'}, open = f}, 'File extensions must be literal suffixes such as .png or .tar.gz.'},
      {{id = 'e', extensions = {'a b'}, open = f}, 'File extensions must be literal suffixes such as .png or .tar.gz.'},
      {{id = 'e', extensions = {'.'}, open = f}, 'Invalid file extension.'},
      {{id = 'e', extensions = {'tar.'}, open = f}, 'Invalid file extension.'},
      {{id = ('i'):rep(200), extensions = {'.png'}, open = f}, nil, 'gallery.' .. ('i'):rep(200)},
      {{id = ('i'):rep(249), extensions = {'.png'}, open = f}, 'File handler requires an ID, owner, callback and extensions.'},
      {'not a table', 'Register file handlers during plugin activation with a definition table.'},
    }
    for i, c in ipairs(cases) do
      local handle, err = drelk.files.register_handler(c[1])
      eq(err, c[2], 'case ' .. i)
      if c[3] then eq(handle.id, c[3], 'case ' .. i); eq(type(handle.dispose), 'function') end
    end
    local d = drelk.files.handlers('/x/a.png')
    local viewer
    for _, h in ipairs(d) do if h.id == 'gallery.viewer' then viewer = h end end
    eq(viewer.owner, 'gallery'); eq(viewer.label, 'gallery'); eq(viewer.priority, 100)
    eq(#viewer.extensions, 2); eq(viewer.extensions[1], '.jpg'); eq(viewer.extensions[2], '.png')
    local h = assert(drelk.files.register_handler({id = 'dup', label = '', extensions = {'.png', '.PNG', 'png'}, open = f}))
    for _, e in ipairs(drelk.files.handlers('a.png')) do
      if e.id == 'gallery.dup' then eq(e.label, ''); eq(#e.extensions, 1) end
    end
    h.dispose(); h.dispose()
    assert(drelk.files.register_handler({id = 'dup', extensions = {'.png'}, open = f}), 'again after dispose')
  )");
  // The same short ID is accepted from a second plug-in because the plug-in name is part of the
  // full ID, giving other.viewer beside gallery.viewer.
  Activate("other", R"(assert(drelk.files.register_handler({id = 'viewer', extensions = {'.png'}, open = function() end})))");
  // This definition would be valid during activation, so the refusal comes from the timing alone.
  // The message is the one a definition that is not a table gets.
  host->Run(R"(
    fails('Register file handlers during plugin activation with a definition table.', drelk.files.register_handler,
          {id = 'late', extensions = {'.png'}, open = function() end})
  )");
}

TEST_F(ApiFiles, HandlersAreRankedByPriorityThenMatchLengthThenId) {
  // Plug-in b registers before a on purpose: if ties were settled by registration order, b.x would
  // come ahead of a.x and the expected order below would fail.
  Activate("b", R"(assert(drelk.files.register_handler({id = 'x', extensions = {'.gz'}, open = function() end})))");
  Activate("a", R"(
    assert(drelk.files.register_handler({id = 'x', extensions = {'.gz'}, open = function() end}))
    assert(drelk.files.register_handler({id = 'tar', extensions = {'.tar.gz'}, open = function() end}))
    assert(drelk.files.register_handler({id = 'top', priority = 200, extensions = {'.gz'}, open = function() end}))
    assert(drelk.files.register_handler({id = 'png', extensions = {'.png'}, open = function() end}))
  )");
  // Matching ignores case, so backup.TAR.GZ fits both .gz and .tar.gz. a.top leads with priority
  // 200; the others share the default 100, so the longer suffix puts a.tar next, and the tie
  // between a.x and b.x falls to the ID. A path without a matching suffix, or an argument that is
  // not a string, gives an empty list and no error. A name that consists of nothing but the
  // extension still matches.
  host->Run(R"(
    local order = {}
    for _, h in ipairs(drelk.files.handlers('/x/backup.TAR.GZ')) do order[#order + 1] = h.id end
    eq(table.concat(order, ' '), 'a.top a.tar a.x b.x')
    eq(#drelk.files.handlers(''), 0); eq(#drelk.files.handlers('README'), 0); eq(#drelk.files.handlers({}), 0)
    eq(#drelk.files.handlers('/d/.png'), 1, 'a file named .png')
  )");
}

TEST_F(ApiFiles, OpeningOffersTheFileToEachHandlerInTurn) {
  // Must be in place before the scripts run, since the error raised by the viewer for boom.png is
  // looked up in its records at the end.
  test::LogCapture log;
  Write("a.png", "png bytes");
  Write("n.txt", "text\n");
  Write("p.pend", "x");
  Write("y.yes", "x");
  Write("boom.png", "x");
  // The return value decides what happens next: false passes the file on, while returning nothing
  // counts as opened. For .png the order is decline (300), viewer (100), gone (-5), so gone can
  // show whether the search went on too far. CALLS, INNER and HANDLE are globals because the
  // script run after activation reads them.
  Activate("gallery", R"(
    CALLS = {}
    assert(drelk.files.register_handler({id = 'decline', priority = 300, extensions = {'.png', '.txt'},
      open = function(r) CALLS[#CALLS + 1] = 'decline ' .. r.focus; return false end}))
    assert(drelk.files.register_handler({id = 'viewer', extensions = {'.png', '.txt'}, open = function(r)
      CALLS[#CALLS + 1] = 'viewer ' .. r.focus
      if r.path:match('boom') then error('kaboom') end
      if r.path:match('n.txt') then return false end
    end}))
    assert(drelk.files.register_handler({id = 'pending', extensions = {'.pend'}, open = function() return {pending = true} end}))
    assert(drelk.files.register_handler({id = 'yes', extensions = {'.yes'}, open = function() return {pending = 'yes'} end}))
    assert(drelk.files.register_handler({id = 'self', extensions = {'.self'}, open = function(r)
      INNER = drelk.files.open(r.path)
    end}))
    HANDLE = assert(drelk.files.register_handler({id = 'gone', extensions = {'.png'}, priority = -5, open = function() end}))
  )");
  Write("loop.self", "x");
  // Focus values other than the known words, here a wrongly cased one and a boolean, reach the
  // handlers as activate. When both handlers return false for n.txt, the text editor takes it,
  // with a buf: ID and an empty handler name. An error is not a refusal: boom.png ends at the
  // viewer and neither gone nor the text editor gets it. Pending needs the boolean true, so the
  // string 'yes' reads as false. A handler asked for by ID has no substitute: once gone is
  // disposed the request fails, although viewer would accept the same file.
  host->Run(R"(
    local r = drelk.files.open(DIR .. '/a.png', nil, 'preserve')
    eq(r.ok, true); eq(r.kind, 'viewer'); eq(r.handler, 'gallery.viewer'); eq(r.pending, false); eq(r.id, nil)
    eq(r.path, DIR .. '/a.png')
    eq(table.concat(CALLS, ','), 'decline preserve,viewer preserve')
    CALLS = {}
    for _, focus in ipairs({'Preserve', true}) do
      drelk.files.open(DIR .. '/a.png', nil, focus)
    end
    eq(table.concat(CALLS, ','), 'decline activate,viewer activate,decline activate,viewer activate')
    CALLS = {}
    r = drelk.files.open(DIR .. '/n.txt')
    eq(r.ok, true); eq(r.kind, 'text'); assert(r.id:match('^buf:')); eq(r.handler, '')
    eq(#CALLS, 2, 'both declined before the text editor')
    CALLS = {}
    r = drelk.files.open(DIR .. '/n.txt', 'text')
    eq(r.kind, 'text'); eq(#CALLS, 0, 'text never calls a handler')
    r = drelk.files.open(DIR .. '/p.pend')
    eq(r.ok, true); eq(r.kind, 'viewer'); eq(r.handler, 'gallery.pending'); eq(r.pending, true)
    r = drelk.files.open(DIR .. '/y.yes')
    eq(r.ok, true); eq(r.pending, false)
    CALLS = {}
    r = drelk.files.open(DIR .. '/boom.png')
    eq(r.ok, false); eq(r.error, 'File viewer failed: gallery.viewer. Check the console.')
    eq(r.handler, 'gallery.viewer')
    eq(table.concat(CALLS, ','), 'decline activate,viewer activate', 'no handler after the failure')
    r = drelk.files.open(DIR .. '/loop.self')
    eq(INNER.ok, false); eq(INNER.error, 'Recursive file handler request.')
    HANDLE.dispose()
    r = drelk.files.open(DIR .. '/a.png', 'gallery.gone')
    eq(r.ok, false); eq(r.handler, 'gallery.gone'); eq(r.error, 'Selected file handler is unavailable or declined this file.')
    r = drelk.files.open(DIR .. '/missing.png', 'text')
    eq(r.ok, false); assert(#r.error > 0)
    r = drelk.files.open(42)
    eq(r.path, '42'); eq(r.ok, false)
  )");
  // The result given to the script just points to the console, so the cause has to be in the log.
  // One single record must carry the level, the handler ID, the message and the traceback.
  bool logged = false;
  for (const auto& entry : log.Records()) {
    // rfind with position 0 tries no later position, which makes it a test for how the text
    // starts.
    if (entry.level == kLogError &&
        entry.text.rfind("lua callback failed [file-handler:gallery.viewer]: ", 0) == 0 &&
        entry.text.find("kaboom") != std::string::npos && entry.text.find("stack traceback") != std::string::npos)
      logged = true;
  }
  EXPECT_TRUE(logged);
}

// Tables whose fields raise when read: the editor may be opening outside any Lua call, where
// an error raised by the host would end the program, so they are read under protection.
TEST_F(ApiFiles, FieldsThatRaiseWhenReadCountAsAbsent) {
  // The files get extensions of their own, so each one reaches exactly one of the two handlers
  // below.
  Write("a.raise", "x");
  Write("b.proxy", "x");
  // The metatable is consulted just for keys the table lacks. The id, extensions and open fields
  // are therefore read normally, while looking for label or priority raises, and so does looking
  // for pending in the returned table. newproxy() gives a userdata without a metatable, so
  // indexing it raises as well.
  Activate("gallery", R"(
    local raising = { __index = function() error('no such field') end }
    HANDLE = assert(drelk.files.register_handler(setmetatable({id = 'viewer', extensions = {'.raise'},
      open = function() return setmetatable({}, raising) end}, raising)))
    assert(drelk.files.register_handler({id = 'proxy', extensions = {'.proxy'}, open = function() return newproxy() end}))
  )");
  // Both opens must succeed with pending false, and the listing must show the defaults, the
  // plug-in name as label and 100 as priority, just as if the fields had been left out.
  host->Run(R"(
    local r = drelk.files.open(DIR .. '/a.raise')
    eq(r.ok, true); eq(r.kind, 'viewer'); eq(r.handler, 'gallery.viewer'); eq(r.pending, false)
    r = drelk.files.open(DIR .. '/b.proxy')
    eq(r.ok, true); eq(r.handler, 'gallery.proxy'); eq(r.pending, false)
    local listed = drelk.files.handlers(DIR .. '/a.raise')[1]
    eq(listed.label, 'gallery'); eq(listed.priority, 100)
  )");
}

TEST_F(ApiFiles, DeactivationRemovesThePluginsHandlers) {
  Write("a.png", "x");
  Activate("gallery", R"(assert(drelk.files.register_handler({id = 'viewer', extensions = {'.png'}, open = function() end})))");
  // Shares the short ID and the extension with the handler from gallery, so a removal that went by
  // either of them instead of by owner would take this one too.
  Activate("keep", R"(assert(drelk.files.register_handler({id = 'viewer', extensions = {'.png'}, open = function() end})))");
  host->registrar->DisposePlugin("gallery");
  host->Run(R"(
    local h = drelk.files.handlers('a.png')
    eq(#h, 1); eq(h[1].id, 'keep.viewer')
    eq(drelk.files.open(DIR .. '/a.png').handler, 'keep.viewer')
  )");
  // Asks the service directly, so a handler that was merely hidden from the Lua listing would
  // still be noticed.
  EXPECT_EQ(service.fileHandlers.HandlersFor("a.png").size(), 1u);
}

}  // namespace
}  // namespace drelk
