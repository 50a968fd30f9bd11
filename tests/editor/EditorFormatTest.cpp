// Encoding, line ending and language mode of open documents, on real files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/EventBus.h"
#include "editor/EditorService.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

using namespace std::string_literals;

// Opens a real file in a temporary folder and records what the service publishes about format and
// dirty state. Both topics go into one list, so a test can check their order as well as their
// content. The service calls under test return an empty string on success and the message for the
// user on refusal. The service is declared last and so destroyed first, while the bus and the list
// it reports into still exist.
class EditorFormat : public ::testing::Test {
 protected:
  EditorFormat() {
    service.eventBus = &bus;
    for (const char* topic : {"editor.format_changed", "editor.dirty_changed"})
      subscriptions.push_back(bus.Subscribe(topic, [this, topic](const nlohmann::json& p) {
        // The dump writes keys in sorted order, so an event can be compared as one string.
        events.push_back(topic + (" "s + p.dump()));
      }));
  }
  std::string Open(const std::string& bytes) {
    // The bytes reach the disk before the open, so line endings and encoding are detected from
    // exactly what the test gave.
    test::WriteFile(dir / "f.txt", bytes);
    return service.OpenDocument((dir / "f.txt").string(), false, "text");
  }

  test::TempDir dir;
  EventBus bus;
  std::vector<EventBus::Subscription> subscriptions;
  std::vector<std::string> events;
  EditorService service;
};

TEST_F(EditorFormat, AnEncodingSetAndSetBackLeavesTheDocumentClean) {
  const std::string id = Open("héllo\n");
  EXPECT_EQ(service.SetEncoding(id, "utf-16le"), "");
  EXPECT_TRUE(service.IsDocumentDirty(id));
  EXPECT_EQ(service.SetEncoding(id, "utf-8"), "");
  EXPECT_FALSE(service.IsDocumentDirty(id));
  const std::string format = "editor.format_changed {\"id\":\"" + id + "\"}";
  const std::vector<std::string> expected = {
      "editor.dirty_changed {\"dirty\":true,\"id\":\"" + id + "\",\"path\":\"" + (dir / "f.txt").string() + "\"}",
      format,
      "editor.dirty_changed {\"dirty\":false,\"id\":\"" + id + "\",\"path\":\"" + (dir / "f.txt").string() + "\"}",
      format};
  // The dirty change comes before the format change it belongs to, in both directions.
  EXPECT_EQ(events, expected);

  // Saved as UTF-16LE the file holds those bytes and re-reads as itself.
  EXPECT_EQ(service.SetEncoding(id, "utf-16le"), "");
  ASSERT_TRUE(service.SaveDocument(id)) << service.lastError;
  // Six characters become twelve bytes, with no byte order mark. The "s" suffix keeps the embedded
  // NULs; a plain literal would end at the first one.
  EXPECT_EQ(test::ReadFile(dir / "f.txt"), "h\0\xE9\0l\0l\0o\0\n\0"s);
  // Reopening is possible here because the save just left the document clean.
  EXPECT_EQ(service.ReopenWithEncoding(id, "utf-16le"), "");
  EXPECT_EQ(service.DocumentText(id), "héllo\n");
  EXPECT_FALSE(service.IsDocumentDirty(id));
}

TEST_F(EditorFormat, RefusalsLeaveTheDocumentAsItWas) {
  const std::string id = Open("a\r\nb\n");
  ASSERT_EQ(service.documents.FindById(id)->lineEnding, "mixed");
  // This also makes the document dirty, which the "dirty reopen" case below relies on.
  EXPECT_EQ(service.SetEncoding(id, "utf-16le"), "");  // tested with LF
  events.clear();
  struct Case {
    std::string what;
    std::string got;
    std::string message;
  };
  // The calls run while the table is built, in the order written, so every refusal has happened
  // before the first message is compared.
  const std::vector<Case> cases = {
      {"closed", service.SetEncoding("buf:9", "utf-8"), "Buffer is closed"},
      {"unknown", service.SetEncoding(id, "klingon"), "Unknown encoding"},
      {"mixed", service.SetLineEnding(id, "mixed"), "Choose LF, CRLF or CR"},
      {"capitals", service.SetLineEnding(id, "CRLF"), "Choose LF, CRLF or CR"},
      {"dirty reopen", service.ReopenWithEncoding(id, "utf-16le"),
       "Save or discard changes before reopening with an encoding"},
      {"mode", service.SetLanguageMode(id, "lua"), "Unknown language mode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.message) << c.what;
  }
  const std::string untitled = service.NewUntitledBuffer();
  EXPECT_EQ(service.ReopenWithEncoding(untitled, ""), "Save the file before reopening it");
  EXPECT_EQ(service.SetLanguageMode(untitled, "plain"), "");
  // The language mode is no part of what a save writes to the file, so choosing one leaves the
  // buffer clean.
  EXPECT_FALSE(service.IsDocumentDirty(untitled));
}

TEST_F(EditorFormat, ReopeningWithAnEncodingKeepsTheCaretAndCleansTheDocument) {
  const std::string id = Open("ab\ncd\n");
  DocumentRecord& record = *service.documents.FindById(id);
  record.editor->SetCursor({1, 1});
  EXPECT_EQ(service.ReopenWithEncoding(id, "iso-8859-1"), "");
  EXPECT_EQ(record.encoding, "iso-8859-1");
  // The saved encoding moves along with the current one; if they differed, the document would
  // count as dirty.
  EXPECT_EQ(record.savedEncoding, "iso-8859-1");
  EXPECT_EQ(record.editor->CursorPos().line, 1);
  EXPECT_EQ(record.editor->CursorPos().column, 1);
  EXPECT_FALSE(record.dirty);
  // One byte more than 8 * 1024 * 1024.
  test::WriteFile(dir / "f.txt", std::string(8388609, 'a'));
  EXPECT_EQ(service.ReopenWithEncoding(id, ""), "File exceeds the text editor limit");
}

TEST_F(EditorFormat, WithoutARegistryOnlyTheTwoFixedModesAreOffered) {
  const std::vector<LanguageModeEntry> modes = service.LanguageModes();
  // The service has no language registry here, so what remains is the automatic mode and plain
  // text.
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].label, "Auto (file name / extension)");
  EXPECT_EQ(modes[1].id, "plain");
}

}  // namespace
}  // namespace drelk
