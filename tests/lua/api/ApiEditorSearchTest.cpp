// drelk.editor's workspace searches over a real editor service and real files: the editor's
// own search with opening its matches, and search clients bound by plug-ins.
#include <gtest/gtest.h>

#include <string>

#include "lua/api/EditorFamilyFixture.h"

namespace drelk {
namespace {

// Runs Lua chunks against an editor service whose workspace is the fixture's temporary directory,
// then compares what Lua gets back with the files written and the service's own state. Searches
// finish after the starting chunk returns, so a test writes files, starts a search, waits in Poll,
// and checks the global R in its next chunk. The editor's own result stays readable after it
// arrives, while a bound client hands a result over once. Globals such as G, C and ID carry
// generations, clients and documents between chunks, so the chunks of a test depend on their
// order.
class ApiEditorSearch : public test::EditorFamilyFixture {
 protected:
  ApiEditorSearch() { service.workspaceFolders = {dir.str()}; }

  // Evaluates `expression` in Lua until it gives a value, kept in the global R.
  bool Poll(const std::string& expression) {
    // Each try evaluates the expression again, and a client's result() gives its value once, so
    // tests must read R afterwards instead of calling result() again. Nil alone means "not yet"; a
    // value of false would also end the wait.
    return test::WaitFor(
        [&] {
          Run("R = " + expression);
          return host->lua.view().get<sol::object>("R").get_type() != sol::type::lua_nil;
        },
        20);
  }
};

TEST_F(ApiEditorSearch, OnlyTheNewestOfTwoSearchesOpensAndIndexesOutsideTheMatchesFail) {
  Write("a.txt", "one\nthe needle here\n");
  Run(R"(
    eq(drelk.editor.workspace_search_result(), nil, 'before any search')
    G1 = drelk.editor.search_workspace('needle', true)
    G2 = drelk.editor.search_workspace('needle', true)
    eq(G2, G1 + 1, 'consecutive generations')
  )");
  ASSERT_TRUE(Poll("drelk.editor.workspace_search_result()"));
  // Match indexes count from 1, so with one match both 0 and 2 are refused, while 1.5 raises. The
  // selection is in bytes from 0: "one\n" and "the " take 4 bytes each, so "needle" runs from 8 to
  // 14.
  Run(R"(
    eq(R.id, G2, 'id'); eq(#R.matches, 1, 'matches'); eq(R.files, 1, 'files'); eq(R.skipped, 0, 'skipped')
    eq(R.limited, false, 'limited'); eq(R.error, '', 'error')
    local m = R.matches[1]
    eq(m.path, DIR .. '/a.txt', 'path'); eq(m.line, 2, 'line from 1'); eq(m.text, 'the needle here', 'text')
    eq(drelk.editor.open_workspace_match(G1, 1), false, 'older generation')
    eq(drelk.editor.open_workspace_match(G2, 0), false, 'index 0')
    eq(drelk.editor.open_workspace_match(G2, 2), false, 'past the end')
    eq(drelk.editor.open_workspace_match(G2, 1), true, 'newest')
    local s = drelk.editor.edit_snapshot()
    eq(s.anchor, 8, 'selection start'); eq(s.caret, 14, 'caret at the end')
    -- The stored result stays after an open.
    eq(drelk.editor.workspace_search_result().id, G2, 'kept')
    eq(pcall(drelk.editor.open_workspace_match, G2, 1.5), false, 'a fraction is an argument error')
  )");
  // ASSERT stops the test here on null, because the next check dereferences the pointer.
  ASSERT_NE(service.ActiveDocument(), nullptr);
  EXPECT_TRUE(service.ActiveDocument()->focusPending) << "the editor takes the keyboard";
}

TEST_F(ApiEditorSearch, AFileChangedOnDiskAfterTheSearchDoesNotOpen) {
  const std::string path = Write("b.txt", "one needle\n");
  Run("G = drelk.editor.search_workspace('needle', false)");
  ASSERT_TRUE(Poll("drelk.editor.workspace_search_result()"));
  // The new text has the same length and still holds "needle" at the same offset, so comparing the
  // size or the matched word alone would miss the change.
  test::WriteFile(path, "two needle\n");
  Run(R"(
    eq(#R.matches, 1, 'found')
    eq(drelk.editor.open_workspace_match(G, 1), false, 'changed file')
    eq(drelk.editor.active(), nil, 'nothing opened')
  )");
}

TEST_F(ApiEditorSearch, AnUnsavedEditIsFoundAndOpeningItSelectsTheMatch) {
  Write("c.txt", "on disk\n");
  // The edit never reaches the disk, where the file still says "on disk". In the edited text "x",
  // the newline and the tab take offsets 0 to 2, so "unsaved" spans 3 to 10.
  Run(R"(
    ID = assert(drelk.editor.open(DIR .. '/c.txt'))
    assert(drelk.editor.set_text(ID, 'x\n\tunsaved needle\n'))
    G = drelk.editor.search_workspace('UNSAVED', false)
  )");
  ASSERT_TRUE(Poll("drelk.editor.workspace_search_result()"));
  // The new document takes over as the active one first, so the buffer check proves that opening
  // the match switches back to ID.
  Run(R"(
    eq(#R.matches, 1, 'found in the editor text'); eq(R.matches[1].text, '\tunsaved needle', 'line')
    assert(drelk.editor.new())
    eq(drelk.editor.open_workspace_match(G, 1), true, 'opened')
    local s = drelk.editor.edit_snapshot()
    eq(s.buffer, ID, 'active again'); eq(s.anchor, 3, 'start'); eq(s.caret, 10, 'end')
  )");
}

TEST_F(ApiEditorSearch, ACancelledSearchLeavesNoResult) {
  for (int i = 0; i < 50; ++i) Write("f" + std::to_string(i) + ".txt", "needle\n");
  Run(R"(
    G = drelk.editor.search_workspace('needle', true)
    drelk.editor.cancel_workspace_search()
    eq(drelk.editor.workspace_search_result(), nil, 'right after the cancel')
  )");
  // Waits until the service reports no running search, so the second look would catch a result
  // stored late, after the cancel.
  test::WaitFor([&] { return !service.workspaceSearch.Status().running; }, 10);
  Run(R"(
    eq(drelk.editor.workspace_search_result(), nil, 'later')
    eq(drelk.editor.open_workspace_match(G, 1), false, 'nothing to open')
  )");
}

TEST_F(ApiEditorSearch, AClientDeliversTheNewestOfTwoRequestsOnce) {
  // The first line holds three ASCII spellings of "foo" and one with a lower-case o-umlaut (C3
  // B6); the second line has the capital (C3 96). Ignoring case, "foo" therefore gives 3 matches,
  // and the bytes C3 B6 give 1, since the capital is not folded.
  Write("a.txt", "foo FOO Foo f\xc3\xb6o\nF\xc3\x96O\n");
  ASSERT_TRUE(Activate("p", R"(
    local err
    C, err = drelk.editor.bind_workspace_search()
    assert(C, err); eq(err, '', 'message'); eq(C.dispose, nil, 'no dispose of its own')
    eq(C.result(), nil, 'before a start')
    eq(C.start('f\195\182o', true), 1, 'first id')
    eq(C.start('foo', false), 2, 'second id')
  )"));
  ASSERT_TRUE(Poll("C.result()"));
  Run(R"(
    eq(R.id, 2, 'only the newest'); eq(#R.matches, 3, 'case folded for ASCII only')
    for i = 1, 3 do eq(R.matches[i].line, 1, 'line'); eq(R.matches[i].text, 'foo FOO Foo f\195\182o', 'text') end
    eq(C.result(), nil, 'delivered once')
    eq(C.start('\195\182', false), 3, 'exact bytes')
  )");
  ASSERT_TRUE(Poll("C.result()"));
  Run("eq(R.id, 3); eq(#R.matches, 1, 'the lower-case letter only')");
}

TEST_F(ApiEditorSearch, AClientSearchesOpenDocumentsAsTheEditorShowsThem) {
  Write("c.txt", "stale needle\n");
  Write("d.txt", "plain needle\n");
  ASSERT_TRUE(Activate("p", R"(
    C = assert(drelk.editor.bind_workspace_search())
    local c = assert(drelk.editor.open(DIR .. '/c.txt'))
    assert(drelk.editor.open(DIR .. '/d.txt'))
    assert(drelk.editor.set_text(c, 'edited\nneedle'))
    eq(C.start('needle', true), 1)
  )"));
  ASSERT_TRUE(Poll("C.result()"));
  // The matches are sorted by path first, so the checks do not depend on the order in which files
  // were searched.
  Run(R"(
    eq(#R.matches, 2); eq(R.files, 2)
    table.sort(R.matches, function(a, b) return a.path < b.path end)
    eq(R.matches[1].text, 'needle', 'unsaved edit'); eq(R.matches[1].line, 2)
    eq(R.matches[2].text, 'plain needle', 'open without edits')
  )");
}

TEST_F(ApiEditorSearch, ClientQueriesAreCheckedBeforeTheyStart) {
  ASSERT_TRUE(Activate("p", "C = assert(drelk.editor.bind_workspace_search())"));
  // A query that is empty, too long or holds a NUL gives id 0, whereas a wrong argument type
  // raises. Refusals use up no id, so the first accepted query gets 1, and a refusal during a
  // search leaves that search running.
  Run(R"(
    eq(C.start('', true), 0, 'empty')
    eq(C.start(('q'):rep(4097), true), 0, '4097 bytes')
    eq(C.start('a\0b', true), 0, 'NUL')
    eq(C.result(), nil, 'refusals start nothing')
    eq(C.start(('q'):rep(4096), true), 1, '4096 bytes')
    eq(C.start('', true), 0, 'refused while active')
    eq(pcall(C.start, 5, true), false, 'a number is no query')
    eq(pcall(C.start, 'q', 'yes'), false, 'a string is no flag')
  )");
  ASSERT_TRUE(Poll("C.result()"));
  Run("eq(R.id, 1, 'the active request stayed'); eq(#R.matches, 0)");
  Run("C.start('q', true); C.cancel(); eq(C.result(), nil, 'after cancel'); C.cancel()");
}

TEST_F(ApiEditorSearch, ClientsAreBoundDuringActivationAndAtMost64AtOnce) {
  const char* outside = "Search clients must be bound during plugin activation.";
  Run(std::string("fails('") + outside + "', drelk.editor.bind_workspace_search)");
  for (int i = 1; i <= 64; ++i)
    ASSERT_TRUE(Activate("p" + std::to_string(i), "CLIENT" + std::to_string(i) + " = assert(drelk.editor.bind_workspace_search())"));
  ASSERT_TRUE(Activate("late", "fails('Too many workspace search clients.', drelk.editor.bind_workspace_search)"));
  // Disposing one plug-in frees its place under the limit, so "late" can bind on its second
  // activation. Ids count per client: its first start gives 1 although other clients exist.
  host->registrar->DisposePlugin("p7");
  Run("eq(CLIENT7.start('x', true), 0, 'a disposed client starts nothing'); eq(CLIENT7.result(), nil)");
  ASSERT_TRUE(Activate("late", "LATE = assert(drelk.editor.bind_workspace_search()); eq(LATE.start('x', true), 1)"));
  ASSERT_TRUE(Poll("LATE.result()"));
  Run("eq(R.id, 1)");
}

TEST_F(ApiEditorSearch, AFolderChangeDuringAClientSearchGivesTheFoldersChangedResult) {
  Write("a.txt", "needle\n");
  ASSERT_TRUE(Activate("p", "C = assert(drelk.editor.bind_workspace_search()); eq(C.start('needle', true), 1)"));
  // No Poll follows: the result for request 1 must be ready as soon as the folders have changed.
  service.SetWorkspaceFolders({(dir / "other").string()});
  Run(R"(
    local r = C.result()
    eq(r.id, 1); eq(#r.matches, 0); eq(r.files, 0); eq(r.skipped, 0); eq(r.limited, false)
    eq(r.error, 'Workspace folders changed during search. Retry in the current workspace.')
    eq(C.result(), nil, 'once')
  )");
}

TEST_F(ApiEditorSearch, AClientSearchCancelledFromTheProgressListSaysSo) {
  for (int i = 0; i < 400; ++i) Write("f" + std::to_string(i) + ".txt", std::string(2000, 'x') + "needle\n");
  ASSERT_TRUE(Activate("p", "C = assert(drelk.editor.bind_workspace_search())"));
  // The cancel follows the start at once, long before 400 files are read; a run that ends
  // first anyway is tried again.
  bool cancelled = false;
  for (int attempt = 1; attempt <= 5 && !cancelled; ++attempt) {
    Run("N = C.start('needle', true)");
    // The last part of the progress id is the client's request number. Exactly one start per
    // attempt keeps the two in step, so the second attempt looks for
    // "workspace-search-client:1:2".
    const std::string id = "workspace-search-client:1:" + std::to_string(attempt);
    bool listed = false;
    for (const ProgressItem& item : service.ProgressItems())
      if (item.id == id) listed = item.title == "Searching workspace" && item.cancellable;
    cancelled = listed && service.CancelProgress(id);
    if (cancelled) {
      EXPECT_FALSE(service.CancelProgress(id)) << "a second cancel";
      Run("local r = C.result(); eq(r.id, N); eq(#r.matches, 0); eq(r.error, 'Search cancelled.'); eq(C.result(), nil)");
    } else {
      // Takes the finished run's result, so that the next attempt starts with nothing pending.
      Poll("C.result()");
    }
  }
  EXPECT_TRUE(cancelled);
}

TEST_F(ApiEditorSearch, ALongMultibyteLineIsCutOnACharacterBoundary) {
  std::string line = "needle";
  for (int i = 0; i < 198; ++i) line += "\xe2\x82\xac";  // 600 bytes
  // The limit of 512 bytes leaves 506 after "needle". That holds 168 three-byte characters (504
  // bytes), giving 510; a 169th would end at 513.
  Write("long.txt", line + "\r\n");
  ASSERT_TRUE(Activate("p", "C = assert(drelk.editor.bind_workspace_search()); C.start('needle', true)"));
  ASSERT_TRUE(Poll("C.result()"));
  Run(R"(
    eq(#R.matches, 1)
    local text = R.matches[1].text
    eq(#text, 510, 'at most 512 bytes, whole characters')
    eq(text, 'needle' .. ('\226\130\172'):rep(168))
  )");
}

}  // namespace
}  // namespace drelk
