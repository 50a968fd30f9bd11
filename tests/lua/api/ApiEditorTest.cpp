// drelk.editor over a real editor service on temporary files: installation, opening and
// activating, locations, snapshots and guarded edits, the commands with folding and search,
// and language registration.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "imgui.h"
#include "lua/LuaTestHost.h"
#include "lua/api/EditorFamilyFixture.h"
#include "script/Sol.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// Exercises the Lua editor functions chunk by chunk and checks the outcome on both sides: in the
// values Lua receives and in the service's documents, their CodeEditor, the files on disk, the
// event bus and the log. Most tests write a file, open it from Lua and keep its id in a global for
// later chunks, while C++ sets the cursor, selection or read-only flag directly in between.
// Positions come in three units that must not be mixed: locations use screen columns, snapshots
// and edits use byte offsets, and the CodeEditor calls use character positions, all counted from
// 0.
class ApiEditor : public test::EditorFamilyFixture {};

TEST(ApiEditorInstall, WithoutAnEditorServiceOnlyOpenViewIsThere) {
  PanelRegistry panels;
  // Panels are the one service set here, so functions that need the editor service must be absent
  // (nil) rather than present and failing. Scripts can therefore test for them before a call.
  test::LuaHost host([&](RegistrarServices& services) { services.panels = &panels; });
  host.Run(R"(
    assert(type(drelk.editor) == 'table')
    assert(drelk.editor.open_view ~= nil)
    assert(drelk.editor.open == nil and drelk.editor.render == nil and drelk.editor.register_language == nil)
  )");
}

TEST_F(ApiEditor, InstallsBesideOpenViewAndChecksArgumentTypes) {
  Run(R"(
    assert(drelk.editor.open_view ~= nil)
    for _, name in ipairs({'open', 'location', 'reveal_location', 'edit_snapshot', 'apply_text_edit', 'undo', 'redo',
                           'cut', 'copy', 'paste', 'select_all', 'edit_state', 'scroll', 'render', 'render_diff',
                           'search', 'search_status', 'fold', 'focus', 'get_text', 'set_text', 'replace_text',
                           'active', 'set_active', 'register_language'}) do
      assert(type(drelk.editor[name]) == 'function', name)
    end
    assert(drelk.editor.index == nil)
  )");
  // These calls must raise, and an empty message from Fails would mean that one did not. The
  // search direction has to be a whole number and the cursor mode a string; an unknown mode string
  // is reported in the result table instead.
  for (const char* call : {"drelk.editor.set_active(42)", "drelk.editor.get_text(42)", "drelk.editor.open()",
                           "drelk.editor.search('x', 1.5, true)", "drelk.editor.search('x', 1, 'yes')",
                           "drelk.editor.search('x', 1, true, 3)", "drelk.editor.render_diff('', 'c')",
                           "drelk.editor.register_language('x', 'keywords')", "drelk.editor.edit_state(7)"}) {
    EXPECT_FALSE(host->Fails(call).empty()) << call;
  }
  // save takes any value: what is not a string means the active document, here none.
  const std::string a = Write("a.txt", "alpha\n");
  // The first save has no document to act on and returns false; the second writes the active one,
  // which the file check after this chunk confirms.
  Run(R"(
    local ok, why = drelk.editor.save(42)
    assert(ok == false, 'nothing is active')
    local id = assert(drelk.editor.open(')" + a + R"('))
    assert(drelk.editor.set_text(id, 'beta\n'))
    ok, why = drelk.editor.save({})
    assert(ok == true and why == '', tostring(why))
  )");
  EXPECT_EQ(test::ReadFile(a), "beta\n");
}

TEST_F(ApiEditor, OpenGivesOneIdPerFileAndNilsForViewers) {
  const std::string a = Write("a.txt", "alpha\n");
  Write("b.txt", "beta\n");
  Write("c.txt", "the kernel would open this one\n");
  Write("app.log", "line\n");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "data.db").c_str(), &db), SQLITE_OK);
  // Opening alone puts no database content in the file. Creating and filling a table does, so the
  // editor meets a real database under this name.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::vector<std::string> activated;
  auto spy = bus.Subscribe("file.activated", [&](const nlohmann::json& p) { activated.push_back(p["id"]); });

  // open has three outcomes: an id with no error, nil with a reason, and nil with nil when a
  // viewer takes the file. A caller must look at the second value to tell a viewer from a failure.
  // The path with a NUL is refused whole, since a C string would end at "c.txt" and name an
  // existing file.
  Run(R"(
    local a, err = drelk.editor.open(DIR .. '/a.txt')
    assert(a and err == nil, tostring(err))
    eq(drelk.editor.active(), a, 'active after open')
    local b = assert(drelk.editor.open(DIR .. '/b.txt'))
    eq(drelk.editor.active(), b, 'b active')
    local again, none = drelk.editor.open(DIR .. '/a.txt')
    eq(again, a, 're-open id'); eq(none, nil, 're-open error')
    eq(drelk.editor.active(), a, 're-open activates')
    for _, name in ipairs({'app.log', 'data.db'}) do
      local id, reason = drelk.editor.open(DIR .. '/' .. name)
      assert(id == nil and reason == nil, name .. ': ' .. tostring(id) .. ' ' .. tostring(reason))
    end
    local missing, why = drelk.editor.open(DIR .. '/missing.txt')
    assert(missing == nil and type(why) == 'string' and #why > 0)
    local nul, invalid = drelk.editor.open(DIR .. '/c.txt\0/other')
    eq(nul, nil, 'nul id'); eq(invalid, 'Invalid path.', 'nul reason')
    B = b
  )");
  EXPECT_EQ(service.documents.size(), 2u) << "c.txt must not open";
  EXPECT_EQ(service.documents.FindByPath(a)->id, service.documents.ActiveId());

  const std::string closed = host->lua.view()["B"].get<std::string>();
  service.documents.RemoveIds({closed});
  // Drops the events from the earlier opens, so the counts below belong to the set_active calls
  // alone.
  activated.clear();
  Run("eq(drelk.editor.set_active(B), false, 'closed id')");
  EXPECT_TRUE(activated.empty());
  // The document is already active, yet setting it again still publishes one event.
  Run("eq(drelk.editor.set_active(drelk.editor.active()), true, 'open id')");
  EXPECT_EQ(activated.size(), 1u);
}

TEST_F(ApiEditor, LocationsCountScreenColumnsAndCheckEveryField) {
  Write("tab.txt", "\tx\nsecond line\n");
  Run(R"(
    eq(drelk.editor.location(), nil, 'no document')
    local id = assert(drelk.editor.open(DIR .. '/tab.txt'))
    local ok, msg = drelk.editor.reveal_location({buffer = id, path = '', line = 0, column = 4})
    assert(ok and msg == '', msg)
    eq(drelk.editor.edit_snapshot().caret, 1, 'the tab fills columns 0 to 3')
    local here = drelk.editor.location()
    eq(here.buffer, id); eq(here.line, 0); eq(here.column, 4); eq(here.path, DIR .. '/tab.txt')
    drelk.editor.reveal_location({buffer = id, path = '', line = 99, column = 0})
    here = drelk.editor.location()
    eq(here.line, 2, 'past the end: last line'); eq(here.column, 0)
    drelk.editor.reveal_location({buffer = id, path = '', line = 1, column = 500})
    eq(drelk.editor.location().column, 11, 'past the line end')
    local function bad(loc) return select(2, drelk.editor.reveal_location(loc)) end
    eq(bad('x'), 'Expected a location table.')
    for _, case in ipairs({
      {line = 2.5}, {line = -1}, {line = 10000001}, {line = '3'}, {column = 0 / 0}, {column = math.huge},
      {buffer = string.rep('b', 32769)}, {path = 'a\0b'}, {buffer = 7}, {path = false},
    }) do
      local loc = {buffer = id, path = '', line = 0, column = 0}
      for k, v in pairs(case) do loc[k] = v end
      eq(bad(loc), 'Invalid location.', next(case))
    end
    eq(bad({buffer = 'buf:999', path = '', line = 0, column = 0}), 'The saved document is no longer available.')
  )");
  Write("other.txt", "one\ntwo\n");
  // An unknown buffer id falls back to the path, which opens the file. The same id with an empty
  // path was refused above, because nothing was left to look up.
  Run(R"(
    local ok, msg = drelk.editor.reveal_location({buffer = 'buf:999', path = DIR .. '/other.txt', line = 1, column = 2})
    assert(ok, msg)
    local here = drelk.editor.location()
    eq(here.path, DIR .. '/other.txt'); eq(here.line, 1); eq(here.column, 2)
  )");
  DocumentRecord& other = *service.ActiveDocument();
  other.editor->SetSelection({0, 1}, {1, 2});
  Run(R"(
    local ok = drelk.editor.reveal_location(drelk.editor.location())
    assert(ok)
    local here = drelk.editor.location()
    eq(here.line, 1); eq(here.column, 2)
    local snap = drelk.editor.edit_snapshot()
    eq(snap.anchor, snap.caret, 'selection collapsed')
  )");
}

TEST_F(ApiEditor, SnapshotsAndGuardedEdits) {
  // The literal is split because a hex escape takes every hex digit that follows; joined, "bcd"
  // would become part of \xa9.
  const std::string path = Write("u.txt", "h\xc3\xa9" "bcd\nabc\n");
  Run("ID = assert(drelk.editor.open(DIR .. '/u.txt'))");
  DocumentRecord& doc = Doc(service.documents.ActiveId());
  // Position 2 is after two characters, "h" and the two-byte é, which makes byte offset 3 in the
  // snapshot.
  doc.editor->SetCursor({0, 2});
  Run(R"(
    local s = drelk.editor.edit_snapshot()
    eq(s.caret, 3, 'after the two-byte character'); eq(s.anchor, 3); eq(s.writable, true)
    eq(s.text, 'h\195\169bcd\nabc\n'); eq(s.buffer, ID); eq(s.line_comment, '')
  )");
  doc.editor->SetSelection({0, 0}, {0, 3});
  // Moving the cursor after setting the selection puts the caret at its left end and leaves the
  // selection in place. The anchor then reports the right end: 1 + 2 + 1 = 4 bytes.
  doc.editor->SetCursor({0, 0});
  Run(R"(
    local s = drelk.editor.edit_snapshot()
    eq(s.caret, 0, 'dragged right to left'); eq(s.anchor, 4, 'three characters, four bytes')
  )");

  doc.editor->SetText("abc\n");
  doc.editor->SetSelection({0, 1}, {0, 2});
  doc.editor->SetCursor({0, 2});
  // 2 MiB is 2097152 bytes, so this text is one byte over the limit.
  const std::string big(2097153, 'x');
  host->lua.view()["BIG"] = big;
  // The expected text is compared before the new text is examined, so a stale call with an
  // oversized text reports staleness. Offsets refer to the new text: in the two-byte é offset 1
  // falls inside the character, while 5 is allowed for the five bytes of "xyz\nw". Equal text
  // succeeds without touching the selection or the history. Undo brings back the selection from
  // before the edit, 1 to 2, not the one passed with it.
  Run(R"(
    local cur = drelk.editor.get_text(ID)
    eq(cur, 'abc\n')
    local function apply(expected, text, anchor, caret)
      return select(2, drelk.editor.apply_text_edit(ID, expected, text, anchor, caret))
    end
    local offsets = 'Invalid selection byte offsets.'
    local stale = 'Document changed or closed; edit was not applied.'
    local limit = 'Edit requires UTF-8/LF text within 2 MiB.'
    eq(apply(cur, '\195\169', 0, 1), offsets, 'mid-character')
    eq(apply(cur, 'ab', 0, 3), offsets, 'past the end')
    eq(apply(cur, 'ab', 0.5, 1), offsets, 'fraction')
    eq(apply(cur, 'ab', -1, 1), offsets, 'negative')
    eq(apply(cur, BIG, 0, 0), limit, '2 MiB + 1')
    eq(apply(cur, 'a\rb', 0, 0), limit, 'CR')
    eq(apply('stale', BIG, 0, 0), stale, 'stale and too long')
    eq(apply(cur, 'abc\n', 0, 4), '', 'equal text')
    local s = drelk.editor.edit_snapshot()
    eq(s.anchor, 1, 'equal text keeps the selection'); eq(s.caret, 2)
    eq(drelk.editor.edit_state().can_undo, false, 'no undo step for equal text')
    eq(apply(cur, 'xyz\nw', 1, 5), '', 'caret at the length')
    s = drelk.editor.edit_snapshot()
    eq(s.text, 'xyz\nw'); eq(s.caret, 5); eq(s.anchor, 1)
    drelk.editor.undo()
    s = drelk.editor.edit_snapshot()
    eq(s.text, 'abc\n', 'undo restores the text'); eq(s.anchor, 1, 'and the selection'); eq(s.caret, 2)
  )");
  doc.editor->read_only = true;
  // replace_text with identical text succeeds even on a read-only document, since nothing has to
  // change. A different text fails with its general message, which does not mention the read-only
  // state.
  Run(R"(
    local cur = drelk.editor.get_text(ID)
    eq(select(2, drelk.editor.apply_text_edit(ID, cur, 'new', 0, 0)), 'Document is read-only.')
    eq(drelk.editor.get_text(ID), cur)
    local ok, msg = drelk.editor.replace_text(ID, cur, cur)
    assert(ok and msg == '', 'equal replacement on a read-only document')
    eq(select(2, drelk.editor.replace_text(ID, cur, 'other')), 'Could not replace document text (expected valid UTF-8).')
  )");
  doc.editor->read_only = false;
  // Line endings are treated differently from apply_text_edit, which refuses a CR: replace_text
  // and set_text turn CRLF into LF, and set_text also converts a lone CR. replace_text leaves an
  // undo step, while set_text clears the history. Invalid UTF-8 leaves the old text in place.
  Run(R"(
    eq(select(2, drelk.editor.replace_text(ID, 'stale', 'x')), 'Document changed; replacement was not applied.')
    eq(select(2, drelk.editor.replace_text('buf:404', '', 'x')), 'Document was closed.')
    assert(drelk.editor.replace_text(ID, drelk.editor.get_text(ID), 'r1\r\nr2'))
    eq(drelk.editor.get_text(ID), 'r1\nr2')
    eq(drelk.editor.edit_state().can_undo, true, 'replace is undoable')
    eq(drelk.editor.set_text(ID, 'one\r\ntwo\rthree\n'), true)
    eq(drelk.editor.get_text(ID), 'one\ntwo\nthree\n')
    eq(drelk.editor.edit_state().can_undo, false, 'set_text clears the history')
    eq(drelk.editor.set_text(ID, 'bad\255'), false, 'invalid UTF-8')
    eq(drelk.editor.get_text(ID), 'one\ntwo\nthree\n')
    eq(drelk.editor.get_text('buf:404'), nil); eq(drelk.editor.set_text('buf:404', 'x'), false)
  )");
  EXPECT_TRUE(doc.dirty);
  // After all these edits the file still has its first bytes, because changing the text does not
  // save it.
  EXPECT_EQ(test::ReadFile(path), "h\xc3\xa9" "bcd\nabc\n");
}

// Files made by joining marked files start with a mark and then a U+FEFF that is text; a
// plug-in's replacement keeps it, in every encoding that writes a mark of its own.
TEST_F(ApiEditor, ReplaceTextKeepsALeadingByteOrderMarkCharacter) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL bytes of the UTF-16 cases; built from a plain C string, the text
  // would stop at the first one. The added field is the letter "b" in the file's own encoding, for
  // example 62 00 in little-endian.
  const struct {
    const char* name;
    std::string bytes;
    std::string added;
  } cases[] = {
      {"joined-utf8.txt", "\xEF\xBB\xBF\xEF\xBB\xBF" "a\n"s, "b"s},
      {"joined-utf16le.txt", "\xFF\xFE\xFF\xFE" "a\0\n\0"s, "b\0"s},
      {"joined-utf16be.txt", "\xFE\xFF\xFE\xFF" "\0a\0\n"s, "\0b"s},
  };
  for (const auto& c : cases) {
    Write(c.name, c.bytes);
    host->lua.view()["NAME"] = c.name;
    // Loading consumes the first mark, and the second reaches Lua as the UTF-8 bytes 239 187 191.
    ASSERT_TRUE(Run(R"(
      local id = assert(drelk.editor.open(DIR .. '/' .. NAME))
      local t = drelk.editor.get_text(id)
      eq(t, '\239\187\191a\n', 'the second mark is text')
      local ok, msg = drelk.editor.replace_text(id, t, t .. 'b')
      assert(ok and msg == '', msg)
      eq(drelk.editor.get_text(id), '\239\187\191a\nb')
      ok, msg = drelk.editor.save(id)
      assert(ok, msg)
    )")) << c.name;
    // The saved file must equal the old bytes plus the new letter, so both marks have to be
    // written back in the file's encoding.
    EXPECT_EQ(test::ReadFile(dir / c.name), c.bytes + c.added) << c.name;
  }
}

TEST_F(ApiEditor, ChangesAskForAFrameAndReadsDoNot) {
  Write("r.txt", "one\n");
  Run("ID = assert(drelk.editor.open(DIR .. '/r.txt'))");
  FrameScheduler& frames = host->scheduler;
  for (const char* call : {"drelk.editor.get_text(ID)", "drelk.editor.location()", "drelk.editor.edit_state()",
                           "drelk.editor.search_status()", "drelk.editor.active()"}) {
    // Clears any request left by the open or the previous call, so the flag tells about this call
    // alone.
    frames.ConsumeRedraw();
    Run(call);
    EXPECT_FALSE(frames.RedrawRequested()) << call;
  }
  // The order matters, because the guarded edits name the text left by earlier entries: set_text
  // leaves "two", apply_text_edit turns it into "three", and replace_text expects "three". The
  // undo comes right after set_text has cleared the history, and must still ask for a frame.
  for (const char* call : {"drelk.editor.set_text(ID, 'two')", "drelk.editor.undo()", "drelk.editor.select_all()",
                           "drelk.editor.apply_text_edit(ID, 'two', 'three', 0, 0)", "drelk.editor.fold('all')",
                           "drelk.editor.search('t', 1, true)", "drelk.editor.focus()",
                           "drelk.editor.replace_text(ID, 'three', 'four')", "drelk.editor.set_active(ID)"}) {
    frames.ConsumeRedraw();
    Run(call);
    EXPECT_TRUE(frames.RedrawRequested()) << call;
  }
}

TEST_F(ApiEditor, SearchFindsNonOverlappingMatchesAndSteps) {
  Write("s.txt", "aaaa\nABC abc \xc3\x89 \xc3\xa9\nx1 x2\nfoo bar foo\n");
  Run("ID = assert(drelk.editor.open(DIR .. '/s.txt'))");
  DocumentRecord& doc = Doc(service.documents.ActiveId());
  struct Case {
    const char* query;
    bool matchCase;
    int total;
  };
  // Matches do not overlap, so "aa" occurs twice in "aaaa", not three times. Ignoring case covers
  // ASCII letters: "abc" finds 2, but é finds 1 and skips É. An empty query matches nothing.
  for (const Case& c : {Case{"aa", true, 2}, Case{"abc", false, 2}, Case{"abc", true, 1}, Case{"\xc3\xa9", false, 1},
                        Case{"", true, 0}, Case{"zzz", true, 0}}) {
    doc.editor->SetCursor({0, 0});
    const std::string code = std::string("R = drelk.editor.search('") + c.query + "', 1, " +
                             (c.matchCase ? "true" : "false") + ")";
    Run(code);
    EXPECT_EQ(host->lua.view()["R"]["total"].get<int>(), c.total) << c.query;
  }
  doc.editor->SetCursor({0, 0});
  doc.editor->SetSelection({0, 0}, {0, 0});
  // The two "x" matches make wrapping visible after a single step. 2^32 and -2^40 have zero in
  // their low 32 bits, so cutting the direction to 32 bits would turn both into "stay". In
  // preserve mode a new query reports current 0, because the caret still sits on "x2" and on no
  // "foo".
  Run(R"(
    local r = drelk.editor.search('x', 1, true)
    eq(r.current, 1); eq(r.total, 2)
    eq(drelk.editor.search('x', 1, true).current, 2, 'next')
    eq(drelk.editor.search('x', 1, true).current, 1, 'wraps')
    eq(drelk.editor.search('x', -1, true).current, 2, 'previous wraps')
    eq(drelk.editor.search('x', 0, true).current, 2, 'direction 0 stays')
    eq(drelk.editor.search('x', 2^32, true).current, 1, 'only the sign counts: next')
    eq(drelk.editor.search('x', -2^40, true).current, 2, 'previous')
    local s = drelk.editor.search_status()
    eq(s.current, 2); eq(s.total, 2)
    local p = drelk.editor.search('foo', 1, true, 'preserve')
    eq(p.current, 0, 'preserve with a new query'); eq(p.total, 2)
    eq(drelk.editor.location().line, 2, 'preserve never moves the caret')
    local bad = drelk.editor.search('x', 1, true, 'jump')
    eq(bad.error, 'cursorMode must be reveal or preserve'); eq(bad.total, 0); eq(bad.current, 0)
  )");
  // Character 5 lies inside "bar", so the next match is the second "foo", at 8. Typing on from
  // "fo" to "foo" with direction 0 must stay there, although the caret has moved past the start of
  // that match.
  doc.editor->SetCursor({3, 5});
  doc.editor->SetSelection({3, 5}, {3, 5});
  Run(R"(
    local r = drelk.editor.search('fo', 0, true)
    eq(r.current, 2, 'first at or after the caret'); eq(r.total, 2)
    r = drelk.editor.search('foo', 0, true)
    eq(r.current, 2, 'the extended query stays on the same occurrence')
    local s = drelk.editor.edit_snapshot()
    eq(s.text:sub(s.anchor + 1, s.caret), 'foo')
    eq(drelk.editor.search('foo', 1, true, 'preserve').current, 2, 'preserve on the current match')
  )");
}

TEST_F(ApiEditor, FoldCommandsAndEditState) {
  Write("f.c", "int f() {\n  a;\n  b;\n}\n\nint g;\n");
  Run(R"(
    eq(drelk.editor.fold('all'), false, 'no document')
    eq(drelk.editor.edit_state().available, false)
    local st = drelk.editor.edit_state('buf:404')
    for _, k in ipairs({'available', 'selection', 'can_undo', 'can_redo', 'can_cut', 'can_copy', 'can_paste'}) do
      eq(st[k], false, k)
    end
    ID = assert(drelk.editor.open(DIR .. '/f.c'))
    drelk.editor.reveal_location({buffer = ID, path = '', line = 5, column = 0})
    eq(drelk.editor.fold('toggle'), false, 'outside every region')
    eq(drelk.editor.fold('sideways'), false, 'unknown action')
    drelk.editor.reveal_location({buffer = ID, path = '', line = 1, column = 0})
    eq(drelk.editor.fold('toggle'), true, 'inside the braces')
    eq(drelk.editor.fold('none'), true); eq(drelk.editor.fold('all'), true)
    -- Right after the text changed, in the same call: the regions of the new text collapse.
    drelk.editor.set_text(ID, 'int h() {\n  c;\n  d;\n}\nint k;\n')
    eq(drelk.editor.fold('all'), true)
    drelk.editor.select_all()
    local snap = drelk.editor.edit_snapshot()
    eq(snap.anchor, 0, 'everything is selected'); eq(snap.caret, #snap.text, 'with the caret at the end')
    local e = drelk.editor.edit_state(ID)
    eq(e.available, true); eq(e.selection, true); eq(e.can_copy, true); eq(e.can_cut, true)
    drelk.editor.focus()
  )");
  EXPECT_TRUE(service.ActiveDocument()->focusPending);
  const CodeEditor& folded = *service.ActiveDocument()->editor;
  ASSERT_GE(folded.visible_lines.size(), 2u);
  EXPECT_EQ(folded.visible_lines[1], 3);  // lines 1 and 2 hidden under the braces
  EXPECT_EQ(static_cast<int32_t>(folded.visible_lines.size()), folded.LineCount() - 2);
  ImGui::SetClipboardText("clip");
  Run("eq(drelk.editor.edit_state().can_paste, true, 'clipboard text')");
  ImGuiContext* context = ImGui::GetCurrentContext();
  // The clipboard text is still set, so can_paste turns false because of the missing context
  // alone. The context has to be put back afterwards for later ImGui use.
  ImGui::SetCurrentContext(nullptr);
  Run("eq(drelk.editor.edit_state().can_paste, false, 'no UI context')");
  ImGui::SetCurrentContext(context);
}

// Folding right after the text came in or changed, before any frame drew the document, works
// on the regions of that text, and the next frame keeps what was folded.
TEST_F(ApiEditor, FoldingBeforeTheFirstFrameUsesTheCurrentText) {
  Write("f.c", "int f() {\n  a;\n  b;\n}\n");
  Run(R"(
    ID = assert(drelk.editor.open(DIR .. '/f.c'))
    eq(drelk.editor.fold('all'), true)
  )");
  // This reference is read again after set_text, so set_text has to change the text inside the
  // same CodeEditor object.
  CodeEditor& editor = *service.ActiveDocument()->editor;
  EXPECT_EQ(editor.folded_starts.count(0), 1u) << "the region of the opened text is folded";
  Run(R"(
    eq(drelk.editor.set_text(ID, 'x;\nint g() {\n  c;\n}\nint h() {\n  d;\n}\n'), true)
    eq(drelk.editor.fold('all'), true)
  )");
  EXPECT_EQ(editor.folded_starts.size(), 2u);
  EXPECT_EQ(editor.folded_starts.count(1), 1u);
  EXPECT_EQ(editor.folded_starts.count(4), 1u);
  Run("eq(drelk.editor.search_status().total, 0)");  // a later refresh of the same text
  EXPECT_EQ(editor.folded_starts.size(), 2u) << "a refresh of an unchanged text keeps the folds";
}

TEST_F(ApiEditor, RegisterLanguageReplacesAndReportsRefusals) {
  test::LogCapture log;
  Write("main.c", "int x;\n");
  // Registering an id again replaces its definition, but a filename held by another id is refused,
  // so "other" cannot take Makefile from "make".
  Run(R"(
    eq(drelk.editor.register_language('c', {name = 'C', keywords = {'int'}, line_comment = '//',
                                            block_comment = {'/*', '*/'}}), true)
    eq(drelk.editor.register_language('c', {name = 'C2', line_comment = '#'}), true, 'replacement')
    eq(drelk.editor.register_language('bad', {colour = 1}), false)
    eq(drelk.editor.register_language('make', {name = 'Make', filenames = {'Makefile'}}), true)
    eq(drelk.editor.register_language('other', {name = 'Other', filenames = {'Makefile'}}), false, 'claimed')
    assert(drelk.editor.open(DIR .. '/main.c'))
    eq(drelk.editor.edit_snapshot().line_comment, '#', 'the second definition is in force')
  )");
  // A refusal gives Lua a plain false, and its reason appears in the log. The capture therefore
  // has to exist before the chunk runs.
  EXPECT_EQ(log.WithPrefix("editor.register_language rejected: unknown language key: colour").size(), 1u);
  EXPECT_EQ(log.WithPrefix("editor.register_language rejected: filename is already registered: ").size(), 1u);
  EXPECT_EQ(languages.FindDefinition("main.c")->name, "C2");
}

TEST_F(ApiEditor, ALanguageOutlivesThePluginThatRegisteredIt) {
  host->registrar->BeginActivation("langs");
  // The call runs as the plug-in between the start and end of its activation, before that plug-in
  // is disposed. The definition lists no extensions, yet "a.zig" is found, so the id also serves
  // as the extension.
  host->RunAs("langs", "assert(drelk.editor.register_language('zig', {name = 'Zig'}))");
  host->registrar->EndActivation();
  host->registrar->DisposePlugin("langs");
  ASSERT_NE(languages.FindDefinition("a.zig"), nullptr);
  EXPECT_EQ(languages.FindDefinition("a.zig")->name, "Zig");
}

}  // namespace
}  // namespace drelk
