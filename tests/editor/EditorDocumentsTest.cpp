// Editor documents: identifiers shared by files and untitled buffers, the normalized path
// form, the active document, and the dirty state kept by the change routine.
#include "editor/EditorService.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "base/EventBus.h"

namespace drelk {
namespace {

// A file document as opening would add it, without reading a file.
DocumentRecord& AddFileDocument(EditorService& service, const std::string& path, const std::string& text) {
  // Goes through the service's own steps, create, assign, add, so the identifier comes from the
  // real counter. The path is never opened and need not exist, and nothing is published on the
  // bus.
  std::unique_ptr<DocumentRecord> record = service.CreateDocumentRecord();
  service.AssignId(*record);
  record->path = NormalizeDocumentPath(path);
  record->editor->SetText(text);
  // Starts the document with no change pending, the state in which OnDocumentChanged leaves it.
  record->editor->text_changed = false;
  // The saved text is read back from the widget, not copied from the argument, so the later
  // comparison has the same form on both sides and the document starts clean.
  record->savedText = DocumentText(*record->editor);
  // The record moves into the service's list; the returned reference is the caller's way to it and
  // lasts no longer than that record.
  return service.documents.Add(std::move(record), true);
}

TEST(EditorDocuments, FilesAndUntitledBuffersShareOneIdentifierCounter) {
  EventBus bus;
  std::vector<nlohmann::json> opened;
  // The list is declared before the subscription and the bus before the service, so on leaving the
  // test whatever points at them is destroyed first.
  auto subscription = bus.Subscribe("file.opened", [&opened](const nlohmann::json& p) { opened.push_back(p); });
  EditorService service;
  service.eventBus = &bus;
  DocumentRecord& file = AddFileDocument(service, "/w/a.txt", "x");
  const std::string first = service.NewUntitledBuffer();
  const std::string second = service.NewUntitledBuffer();
  // Two events for three documents: the file added by the helper publishes none. The size is
  // asserted because the next line indexes the list.
  ASSERT_EQ(opened.size(), 2u);
  // The file took buf:1, so the first untitled buffer is buf:2; its empty path marks it as having
  // no file.
  EXPECT_EQ(opened[0], (nlohmann::json{{"id", "buf:2"}, {"path", ""}}));
  const DocumentRecord& untitled = *service.documents.FindById(first);
  EXPECT_FALSE(untitled.dirty);
  EXPECT_FALSE(untitled.editor->text_changed);
  EXPECT_TRUE(untitled.focusPending);
  EXPECT_EQ(untitled.editor->language.name, "Plain Text");
  EXPECT_EQ(file.id, "buf:1");
  EXPECT_EQ(file.name, "");
  EXPECT_EQ(first, "buf:2");
  EXPECT_EQ(second, "buf:3");
  // Untitled names have a counter of their own: buf:2 is Untitled-1 and buf:3 is Untitled-2, while
  // the file used up an identifier but no name.
  EXPECT_EQ(service.documents.FindById(first)->name, "Untitled-1");
  EXPECT_EQ(service.documents.FindById(second)->name, "Untitled-2");
  EXPECT_EQ(service.documents.ActiveId(), "buf:3");
  EXPECT_EQ(service.DocumentPath("buf:1"), "/w/a.txt");
  // An identifier that was never given out yields an empty path, not an error.
  EXPECT_EQ(service.DocumentPath("buf:9"), "");
}

TEST(EditorDocuments, PathNormalization) {
  // Relative inputs are expected under the working directory, so the last two cases of the table
  // depend on it.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  // The rules behind the table: a trailing slash goes except for the root, ".." at the root stays
  // there, letter case is kept, a backslash is an ordinary character, and an empty path stays
  // empty instead of becoming the working directory.
  const std::pair<std::string, std::string> cases[] = {
      {"/w/./a.txt", "/w/a.txt"},   {"/w/sub/../a.txt", "/w/a.txt"}, {"//w//a.txt", "/w/a.txt"},
      {"/w/.", "/w"},                {"/w/", "/w"},                  {"/w//", "/w"},
      {"/w/sub/..", "/w"},           {"/", "/"},                     {"/..", "/"},
      {"/w/A.txt", "/w/A.txt"},      {"", ""},                       {"a\\b.txt", here + "/a\\b.txt"},
      {"sub/../b", here + "/b"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(NormalizeDocumentPath(input), expected) << input;

  EditorService service;
  AddFileDocument(service, "/w/./a.txt", "");
  // Both spellings reduce to "/w/a.txt", so one file cannot pass for two documents. The caller
  // normalizes before the lookup.
  EXPECT_NE(service.documents.FindByPath(NormalizeDocumentPath("/w/sub/../a.txt")), nullptr);
  EXPECT_EQ(service.documents.FindByPath(NormalizeDocumentPath("/w/A.txt")), nullptr);  // case kept
}

TEST(EditorDocuments, AChangeAndItsUndoPublishExactlyTwoDirtyChanges) {
  EventBus bus;
  std::vector<nlohmann::json> seen;
  auto subscription = bus.Subscribe("editor.dirty_changed", [&seen](const nlohmann::json& p) { seen.push_back(p); });
  EditorService service;
  service.eventBus = &bus;
  DocumentRecord& doc = AddFileDocument(service, "/w/a.txt", "one\ntwo");
  doc.editor->InsertEmptyLine(1);
  service.OnDocumentChanged(doc);
  EXPECT_TRUE(doc.dirty);
  EXPECT_TRUE(service.IsDocumentDirty(doc.id));
  EXPECT_TRUE(service.HasUnsavedChanges());
  service.OnDocumentChanged(doc);  // no change of state: nothing published
  doc.editor->RemoveLineAt(1);
  service.OnDocumentChanged(doc);
  EXPECT_FALSE(doc.dirty);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (nlohmann::json{{"id", "buf:1"}, {"path", "/w/a.txt"}, {"dirty", true}}));
  EXPECT_EQ(seen[1]["dirty"], false);
  // The tracker still says edited although the document is clean again: it follows edits, not the
  // comparison with the saved text.
  EXPECT_TRUE(doc.language.editTracker.edited);
  EXPECT_EQ(doc.language.editTracker.trackedRevision, static_cast<int64_t>(doc.editor->text_revision));

  doc.lineEnding = "crlf";  // the line ending alone makes it dirty
  service.OnDocumentChanged(doc);
  EXPECT_TRUE(doc.dirty);
  doc.lineEnding = "lf";
  service.OnDocumentChanged(doc);
  EXPECT_FALSE(doc.dirty);
  // Two events from the text and two from the line ending.
  EXPECT_EQ(seen.size(), 4u);
}

// The first check may find the text already changed in several places (edits made before
// it): later checks compare only the lines that can differ, so reverting each change in turn
// must still end clean, and a change elsewhere must still count.
TEST(EditorDocuments, DirtyStateFromATextAlreadyChangedAtTheFirstCheck) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, std::string>> changes;  // line, its text at the first check
  };
  const Case cases[] = {
      {"first line", {{0, "l0x"}}},
      {"last line", {{9, "x"}}},
      {"middle line", {{5, "l5 changed"}}},
      {"first and last", {{0, "zero"}, {9, "l9l9"}}},
      {"two apart", {{2, "two"}, {7, "seven"}}},
  };
  std::string text;
  for (int i = 0; i < 10; ++i) text += (i ? "\nl" : "l") + std::to_string(i);
  for (const Case& c : cases) {
    // A new service for every case, so that its first check really is the first for that document.
    EditorService service;
    DocumentRecord& doc = AddFileDocument(service, "/w/a.txt", text);
    // Replaces one line by editing operations (select, delete, insert) instead of setting the
    // whole text, so the check meets edits like a user's.
    const auto setLine = [&](int32_t line, const std::string& value) {
      doc.editor->SetSelection({line, 0}, {line, doc.editor->LineColumnCount(line)});
      doc.editor->DeleteSelection();
      doc.editor->InsertText(value);
    };
    // No check runs between these edits; the first one sees them all together.
    for (const auto& [line, value] : c.changes) setLine(line, value);
    service.OnDocumentChanged(doc);
    EXPECT_TRUE(doc.dirty) << c.what;
    for (std::size_t k = 0; k < c.changes.size(); ++k) {
      const int32_t line = c.changes[k].first;
      setLine(line, "l" + std::to_string(line));
      service.OnDocumentChanged(doc);
      EXPECT_EQ(doc.dirty, k + 1 < c.changes.size()) << c.what << ", " << k + 1 << " reverted";
    }
    setLine(4, "l4 again");  // outside every line changed before
    service.OnDocumentChanged(doc);
    EXPECT_TRUE(doc.dirty) << c.what << ", another line";
    setLine(4, "l4");
    service.OnDocumentChanged(doc);
    EXPECT_FALSE(doc.dirty) << c.what << ", clean again";
  }
}

TEST(EditorDocuments, AnalysisLimitIsFourMebibytes) {
  EditorService service;
  // 4194304 is 4 * 1024 * 1024: a text of exactly that size is still analysed, and one byte more
  // is limited.
  DocumentRecord& doc = AddFileDocument(service, "/w/big.txt", std::string(4194304, 'a'));
  service.OnDocumentChanged(doc);
  EXPECT_FALSE(doc.language.analysisLimited);
  doc.editor->SetText(std::string(4194305, 'a'));
  service.OnDocumentChanged(doc);
  EXPECT_TRUE(doc.language.analysisLimited);
  EXPECT_TRUE(doc.language.derivedStale);
  // The pending change is consumed even when the analysis is limited.
  EXPECT_FALSE(doc.editor->text_changed);
}

TEST(EditorDocuments, ActivationAndRemoval) {
  EventBus bus;
  int activated = 0;
  auto subscription = bus.Subscribe("file.activated", [&activated](const nlohmann::json&) { ++activated; });
  EditorService service;
  service.eventBus = &bus;
  AddFileDocument(service, "/w/a", "");
  AddFileDocument(service, "/w/b", "");
  AddFileDocument(service, "/w/c", "");
  // An unknown identifier is refused and publishes nothing, so listeners hear only of real
  // activations.
  EXPECT_FALSE(service.ActivateDocument("buf:7"));
  EXPECT_EQ(activated, 0);
  EXPECT_TRUE(service.ActivateDocument("buf:1"));
  EXPECT_EQ(activated, 1);
  service.documents.RemoveIds({"buf:1"});
  EXPECT_EQ(service.documents.ActiveId(), "buf:3");  // the last one, not the neighbour
  // Removing the rest in one call must leave no active identifier behind that names a removed
  // document.
  service.documents.RemoveIds({"buf:2", "buf:3"});
  EXPECT_EQ(service.documents.ActiveId(), "");
  EXPECT_TRUE(service.documents.empty());
}

TEST(EditorDocuments, AppearanceSettingsReachTheService) {
  const std::pair<WhitespaceRendering, uint32_t> modes[] = {
      {WhitespaceRendering::None, 0}, {WhitespaceRendering::Indentation, 1}, {WhitespaceRendering::All, 2}};
  for (const auto& [whitespace, mode] : modes) {
    EditorService service;
    // Must come before CreateDocumentRecord below, since a new widget takes the options the
    // service has at that moment.
    service.ApplyAppearance({1.5f, whitespace, true});
    EXPECT_EQ(service.whitespaceMode, mode);
    EXPECT_EQ(service.fontScale, 1.5f);
    EXPECT_TRUE(service.showLineEndings);
    // New widgets take the service's view options.
    const std::unique_ptr<DocumentRecord> record = service.CreateDocumentRecord();
    EXPECT_EQ(record->editor->whitespace_mode, static_cast<int32_t>(mode));
    EXPECT_TRUE(record->editor->show_line_endings);
  }
}

TEST(EditorDocuments, LanguageLookupKeyFollowsTheMode) {
  DocumentRecord record;
  record.path = "/w/a.lua";
  // With the default mode the path is the key; "plain" gives an empty key; another mode is itself
  // the key, so ".cmake" is looked up whatever the file is called.
  EXPECT_EQ(LanguageLookupKey(record), "/w/a.lua");
  record.languageMode = "plain";
  EXPECT_EQ(LanguageLookupKey(record), "");
  record.languageMode = ".cmake";
  EXPECT_EQ(LanguageLookupKey(record), ".cmake");
}

}  // namespace
}  // namespace drelk
