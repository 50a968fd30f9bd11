// Changing open documents from outside the widget: the commands and their availability, edit
// snapshots and verified external edits, saved locations and whole-text replacement.
#include <gtest/gtest.h>

#include <vector>

#include "base/EventBus.h"
#include "editor/EditorService.h"
#include "imgui.h"
#include "support/ImGuiContext.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

// Calls EditorService directly to change, query and navigate open documents, then checks the
// widget, the text and the events. Open writes a file and returns the identifier by which later
// calls name the document, while the edit commands take none and act on the active one. Most
// refusals show as a false result with the reason in lastError. An ImGui context lives as long as
// the fixture, because the clipboard tests need one.
class EditorCommands : public ::testing::Test {
 protected:
  EditorCommands() : context_(test::CreateImGuiContext()) {
    service.eventBus = &bus;
    dirty = bus.Subscribe("editor.dirty_changed", [this](const nlohmann::json&) { ++dirtyChanges; });
  }
  // The destructor body runs before the members are destroyed, so the service and its editors go
  // after the context and must not need ImGui by then.
  ~EditorCommands() override { ImGui::DestroyContext(context_); }

  // Opening also makes the document active; the tests rely on this when they call EditCut or
  // EditUndo without an identifier.
  std::string Open(const std::string& name, const std::string& text) {
    test::WriteFile(dir / name, text);
    return service.OpenDocument((dir / name).string(), false);
  }

  test::TempDir dir;
  EventBus bus;
  EventBus::Subscription dirty;
  int dirtyChanges = 0;
  EditorService service;

 private:
  ImGuiContext* context_;
};

TEST_F(EditorCommands, TextSnapshotAndEditState) {
  const std::string id = Open("a.txt", "a\n");
  EXPECT_EQ(service.DocumentText(id), "a\n");
  // An unknown identifier gives empty text, so the result alone does not tell a missing document
  // from an empty one.
  EXPECT_EQ(service.DocumentText("buf:9"), "");
  DocumentRecord& doc = *service.documents.FindById(id);
  // The text ends in a line feed, so a second, empty line starts at byte 2.
  EXPECT_EQ(service.SnapshotLineStarts(doc), (std::vector<uint64_t>{0, 2}));
  // The widget changes without the service being told, so the snapshots must notice it themselves
  // instead of reusing the line starts from above.
  doc.editor->SetText("ab\ncd\ne");
  EXPECT_EQ(service.SnapshotText(doc), "ab\ncd\ne");
  EXPECT_EQ(service.SnapshotLineStarts(doc), (std::vector<uint64_t>{0, 3, 6}));

  // With text on the clipboard, read_only is what keeps can_paste false below; it turns true once
  // the flag is cleared.
  ImGui::SetClipboardText("clip");
  doc.editor->SetSelection({0, 0}, {0, 1});
  doc.editor->read_only = true;
  const EditState state = service.QueryEditState(id);
  EXPECT_TRUE(state.available && state.selection && state.can_copy);
  EXPECT_FALSE(state.can_cut || state.can_paste || state.can_undo || state.can_redo);
  EXPECT_FALSE(service.QueryEditState("buf:9").available);
  doc.editor->read_only = false;
  EXPECT_TRUE(service.QueryEditState(id).can_paste);

  // Cuts the "a" selected above. This also replaces the clipboard, which EditCopy fills again
  // later.
  service.EditCut();
  EXPECT_EQ(service.DocumentText(id), "b\ncd\ne");
  EXPECT_TRUE(doc.dirty);
  service.EditUndo();
  EXPECT_EQ(service.DocumentText(id), "ab\ncd\ne");
  service.EditSelectAll();
  service.EditCopy();
  EXPECT_STREQ(ImGui::GetClipboardText(), "ab\ncd\ne");
}

TEST_F(EditorCommands, EditSnapshotOffsets) {
  const std::string id = Open("s.txt", "ab\n\tc");
  CodeEditor& editor = *service.documents.FindById(id)->editor;
  editor.SetCursor({1, 4});
  std::optional<EditSnapshot> snapshot = service.TakeEditSnapshot();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->caret, 4u);
  // Without a selection the anchor equals the caret.
  EXPECT_EQ(snapshot->anchor, 4u);
  EXPECT_TRUE(snapshot->writable);
  editor.SetSelection({0, 1}, {1, 4});
  snapshot = service.TakeEditSnapshot();
  EXPECT_EQ(snapshot->anchor, 1u);
  EXPECT_EQ(snapshot->buffer, id);
  EXPECT_EQ(snapshot->text, "ab\n\tc");
}

TEST_F(EditorCommands, ExternalEditsAreCheckedAgainstTheBaseText) {
  const std::string id = Open("e.txt", "old");
  struct Case {
    std::string base;
    std::string text;
    uint64_t anchor;
    uint64_t caret;
    std::string error;
  };
  // Each row breaks one rule. 2097153 is one byte over 2 MiB; offset 1 falls inside the two-byte
  // \xC3\xA9; offset 3 lies past the end of "ab". The base text is compared exactly, case
  // included.
  const std::vector<Case> cases = {
      {"olD", "new", 0, 0, "Document changed or closed; edit was not applied."},
      {"old", std::string(2097153, 'x'), 0, 0, "Edit requires UTF-8/LF text within 2 MiB."},
      {"old", "a\r\nb", 0, 0, "Edit requires UTF-8/LF text within 2 MiB."},
      {"old", "bad\xFF", 0, 0, "Edit requires UTF-8/LF text within 2 MiB."},
      {"old", "\xC3\xA9", 1, 0, "Invalid selection byte offsets."},
      {"old", "ab", 3, 0, "Invalid selection byte offsets."},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(service.ApplyExternalEdit(id, c.base, c.text, c.anchor, c.caret)) << c.error;
    EXPECT_EQ(service.lastError, c.error);
    EXPECT_EQ(service.DocumentText(id), "old");
  }
  EXPECT_FALSE(service.ApplyExternalEdit("buf:9", "old", "x", 0, 0));

  // Exactly 2 MiB is accepted, and an offset may equal the text's length, meaning its end.
  EXPECT_TRUE(service.ApplyExternalEdit(id, "old", std::string(2097152, 'y'), 2097152, 0));
  // Byte 3 is the end of the first line and byte 6 the end of the text. The anchor becomes the
  // selection's start and the caret its other end.
  EXPECT_TRUE(service.ApplyExternalEdit(id, service.DocumentText(id), "\tab\ncd", 3, 6));
  const CodeEditor& editor = *service.documents.FindById(id)->editor;
  EXPECT_EQ(editor.selection_start, (TextPos{0, 6}));  // a tab and two letters
  EXPECT_EQ(editor.cursor, (TextPos{1, 2}));
  EXPECT_TRUE(service.documents.FindById(id)->focusPending);
  // One undo takes back the whole external edit and no more: the text of the edit before it
  // returns.
  service.EditUndo();
  EXPECT_EQ(service.DocumentText(id), std::string(2097152, 'y'));

  service.documents.FindById(id)->editor->read_only = true;
  // Base, text and offsets are all valid here, so only the read-only flag can cause the refusal.
  EXPECT_FALSE(service.ApplyExternalEdit(id, service.DocumentText(id), "z", 0, 0));
  EXPECT_EQ(service.lastError, "Document is read-only.");
}

TEST_F(EditorCommands, LocationsAndNavigation) {
  std::vector<nlohmann::json> navigated;
  auto sub = bus.Subscribe("editor.navigated", [&navigated](const nlohmann::json& p) { navigated.push_back(p); });
  const std::string id = Open("n.txt", "l0\nl1\nl2");
  EXPECT_TRUE(service.RevealLocation({id, "", {-5, 1}}));
  EXPECT_EQ(service.CaptureLocation()->caret, (TextPos{0, 1}));
  EXPECT_TRUE(service.RevealLocation({id, "", {40, 1}}));
  const CodeEditor& editor = *service.documents.FindById(id)->editor;
  EXPECT_EQ(editor.cursor, (TextPos{2, 2}));  // past the text: the end of the last line
  EXPECT_FALSE(editor.HasSelection());

  const std::optional<Location> from = service.CaptureLocation();
  const std::string path = service.DocumentPath(id);
  // Drops the document, so the saved identifier no longer leads anywhere and the location can only
  // be found by its path.
  service.documents.RemoveIds({id});
  EXPECT_TRUE(service.RevealLocation({id, path, {1, 0}}));  // reopened under a new identifier
  EXPECT_NE(service.CaptureLocation()->id, id);
  service.RecordNavigation(from);
  ASSERT_EQ(navigated.size(), 1u);
  // `from` was captured before the document was dropped and still names the old identifier. Lines
  // and columns count from 0.
  EXPECT_EQ(navigated[0]["from"], (nlohmann::json{{"buffer", id}, {"path", path}, {"line", 2}, {"column", 2}}));
  EXPECT_EQ(navigated[0]["to"]["line"], 1);
  // With no starting location nothing is published.
  service.RecordNavigation(std::nullopt);
  EXPECT_EQ(navigated.size(), 1u);

  const std::string untitled = service.NewUntitledBuffer();
  // An untitled buffer has no path to reopen it from, so once it is gone the location is lost.
  service.documents.RemoveIds({untitled});
  EXPECT_FALSE(service.RevealLocation({untitled, "", {0, 0}}));
  EXPECT_EQ(service.lastError, "The saved document is no longer available.");

  service.SetActiveCaret(1, 1);
  EXPECT_EQ(service.ActiveDocument()->editor->cursor, (TextPos{1, 1}));
}

// After a jump the caret is where Shift+arrows start from: the selection the keys made before
// is forgotten.
TEST_F(EditorCommands, ShiftArrowsAfterARevealStartAtTheCaret) {
  const std::string id = Open("s.txt", "abcdefgh\nx");
  CodeEditor& editor = *service.documents.FindById(id)->editor;
  editor.SetCursor({0, 0});
  for (int i = 0; i < 3; ++i) editor.CursorRight(1, true, false);
  ASSERT_EQ(editor.SelectedText(), "abc");
  ASSERT_TRUE(service.RevealLocation({id, "", {0, 0}}));
  for (int i = 0; i < 5; ++i) editor.CursorRight(1, true, false);
  // Five steps from column 0 cover "abcde"; five from column 3, where the first selection ended,
  // would reach the "h".
  EXPECT_EQ(editor.SelectedText(), "abcde");
}

// Revealing a location abandons a go-to still in progress: its request is forgotten (a late
// answer is then ignored), and so are the pending navigation and its status text.
TEST_F(EditorCommands, RevealingALocationAbandonsNavigationInProgress) {
  const std::string id = Open("r.txt", "a\nb");
  service.pendingNavigation = PendingNavigation{id, 1, 1, 0, 0};
  // Zero means that no request is waiting, as the check below shows, so this has to be some other
  // number.
  service.definitionRequest = 7;
  service.navigationStatus = "Looking up the definition";
  service.clangdNavigationStatus = "clangd: no destination found";
  ASSERT_TRUE(service.RevealLocation({id, "", {1, 0}}));
  EXPECT_FALSE(service.pendingNavigation.has_value());
  EXPECT_EQ(service.definitionRequest, 0u);
  EXPECT_EQ(service.navigationStatus, "");
  EXPECT_EQ(service.clangdNavigationStatus, "");
  // A failed reveal leaves the navigation alone.
  service.definitionRequest = 8;
  EXPECT_FALSE(service.RevealLocation({"buf:999", "", {0, 0}}));
  EXPECT_EQ(service.definitionRequest, 8u);
}

TEST_F(EditorCommands, WholeTextReplacement) {
  const std::string id = Open("w.txt", "x");
  // Both CR LF and a lone CR become LF.
  EXPECT_TRUE(service.SetDocumentText(id, "a\r\nb\rc"));
  EXPECT_EQ(service.DocumentText(id), "a\nb\nc");
  const CodeEditor& editor = *service.documents.FindById(id)->editor;
  // SetDocumentText leaves nothing to undo, while ReplaceDocumentText below is a step that
  // EditUndo can take back.
  EXPECT_TRUE(editor.undo_records.empty());
  EXPECT_TRUE(service.ReplaceDocumentText(id, "q\r\nr"));
  EXPECT_EQ(service.DocumentText(id), "q\nr");
  service.EditUndo();
  EXPECT_EQ(service.DocumentText(id), "a\nb\nc");
  // The length is given because the constructor would otherwise stop at the zero byte and pass the
  // valid text "a".
  EXPECT_FALSE(service.SetDocumentText(id, std::string("a\0b", 3)));
  EXPECT_NE(service.lastError, "");
  service.lastError = "kept";
  // An unknown identifier fails without touching lastError, unlike refused text, so the false
  // result is the only sign.
  EXPECT_FALSE(service.SetDocumentText("buf:9", "x"));
  EXPECT_EQ(service.lastError, "kept");
  EXPECT_GE(dirtyChanges, 1);
}

}  // namespace
}  // namespace drelk
