// The control methods that reach the editor, over a real editor service: the text a caller
// reads (the open buffer before the disk), the editor list and opening a document.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/EventBus.h"
#include "editor/EditorControl.h"
#include "editor/EditorService.h"
#include "services/ControlDispatcher.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using json = nlohmann::json;
using namespace std::string_literals;

// Checks how the control dispatcher sees the editor, using a real EditorService and real files in
// a temporary workspace. The dispatcher reaches the editor through EditorControl, so a document
// opened or edited directly on the service must show in the next control call. Tests prepare files
// and documents with the helpers, then compare a whole JSON reply or a one-line outcome. Requests
// go through ExecuteControlCall with an access level, while text reads and document lookups call
// the dispatcher directly.
struct Workbench {
  test::TempDir dir;
  EventBus bus;
  EditorService editor;
  EditorControl view{editor};
  // weakly_canonical accepts a path whose end does not exist yet; the folder itself is made in the
  // constructor body. Links in the existing part are resolved here.
  fs::path ws = fs::weakly_canonical(dir / "ws");
  std::unique_ptr<ControlDispatcher> d;
  std::vector<json> opened;
  // Declared after `opened` and `bus`: members are destroyed in reverse order, so the subscription
  // goes before the vector its callback fills. The callback holds `this`, so a Workbench must stay
  // where it was built.
  EventBus::Subscription subscription = bus.Subscribe("file.opened", [this](const json& p) { opened.push_back(p); });

  Workbench() {
    editor.eventBus = &bus;
    fs::create_directories(ws);
    // Made last, when the editor has its bus and the workspace folder exists.
    d = std::make_unique<ControlDispatcher>(ws.string(), view, bus);
  }
  fs::path File(const std::string& name, const std::string& bytes) {
    fs::create_directories((ws / name).parent_path());
    test::WriteFile(ws / name, bytes);
    return ws / name;
  }
  // Tests keep these references while they open more documents, so a record must keep its address
  // when the list grows.
  DocumentRecord& Open(const fs::path& path) {
    const std::string id = editor.OpenDocument(path.string(), true);
    EXPECT_FALSE(id.empty()) << path;
    return *editor.documents.FindById(id);
  }
  // Plays the part of typing: the widget's text is replaced, then the service is told. The file on
  // disk keeps its old bytes.
  void Edit(DocumentRecord& record, const std::string& text) {
    record.editor->SetText(text);
    editor.OnDocumentChanged(record);
  }
  // The error as "code: message", or "ok".
  std::string Outcome(ControlAccess access, const std::string& method, const json& params) {
    const json reply = d->ExecuteControlCall(access, {{"method", method}, {"params", params}});
    if (reply["ok"] == true) return "ok";
    return reply["error"]["code"].get<std::string>() + ": " + reply["error"]["message"].get<std::string>();
  }
  // ReadCurrentText reports trouble by throwing Failure, not by a reply. Turning it into the same
  // form as Outcome lets one table column hold either the text or the error.
  std::string ReadOutcome(const fs::path& path) {
    try {
      return d->ReadCurrentText(path);
    } catch (const Failure& failure) {
      return failure.code() + ": " + failure.what();
    }
  }
};

TEST(control_paths, ReadCurrentTextChecksWhatADiskFileHolds) {
  Workbench w;
  const std::string binary = "too_large: Binary or oversized text is unsupported";
  const std::string notUtf8 = "invalid_argument: File is not UTF-8 text";
  // The UTF-16 case needs the s suffix: a plain literal would end at its first zero byte and lose
  // the NULs that make it binary. 262144 bytes is exactly 256 KiB and is still read; one byte more
  // is refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain\nlines", "plain\nlines"},
      {"\xEF\xBB\xBFmarked", "\xEF\xBB\xBFmarked"},  // the byte order mark stays
      {"\xFF\xFEh\0i\0"s, binary},                    // UTF-16
      {"a\xFF", notUtf8},
      {"\xC0\xAF", notUtf8},                           // overlong '/'
      {"\xED\xA0\x80", notUtf8},                       // an encoded surrogate
      {"\xF4\x90\x80\x80", notUtf8},                   // above U+10FFFF
      {std::string(262144, 'a'), std::string(262144, 'a')},
      {std::string(262145, 'a'), "too_large: File exceeds 256 KiB"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path file = w.File("f" + std::to_string(i), cases[i].first);
    EXPECT_EQ(w.ReadOutcome(file), cases[i].second) << "case " << i;
  }
}

TEST(control_paths, AnOpenDocumentIsReadFromItsBuffer) {
  Workbench w;
  const fs::path file = w.File("src/a.txt", "on disk\n");
  EXPECT_EQ(w.d->FindOpenDocument(file), "");
  DocumentRecord& record = w.Open(file);
  w.editor.NewUntitledBuffer();  // no path: never the same file
  // The link lies beside the workspace, so the lookup has to follow it to its target, not compare
  // spellings under the root.
  fs::create_symlink(file, w.dir / "link");
  // Other spellings and a link name the same file.
  for (const fs::path& spelling : {file, w.ws / "src/../src/a.txt", w.dir / "link"})
    EXPECT_EQ(w.d->FindOpenDocument(spelling), record.id) << spelling;
  EXPECT_EQ(w.d->FindOpenDocument(w.ws / "missing"), "");

  EXPECT_EQ(w.ReadOutcome(file), "on disk\n");
  w.Edit(record, "unsaved\nedit");
  EXPECT_EQ(w.ReadOutcome(file), "unsaved\nedit");
  // One byte over the limit. An oversized buffer gets the combined message, whereas an oversized
  // file on disk gets "File exceeds 256 KiB".
  w.Edit(record, std::string(262145, 'b'));  // the small file on disk does not matter
  EXPECT_EQ(w.ReadOutcome(file), "too_large: Binary or oversized text is unsupported");
}

// Six documents are open and three are listed: the one under .git, the one outside both roots and
// the untitled buffer are left out.
TEST(control_dispatch, EditorListShowsOnlyPublicDocuments) {
  Workbench w;
  const fs::path other = fs::weakly_canonical(w.dir / "other");
  fs::create_directories(other);
  // The order of the roots decides the public path: files of the first root appear bare, those of
  // the second with the prefix @2/.
  w.d->SetWorkspaceRoots({w.ws.string(), other.string()});
  DocumentRecord& a = w.Open(w.File("a.txt", "a"));
  DocumentRecord& b = w.Open(w.File("sub/b.txt", "b"));
  w.Open(w.File(".git/config", "x"));
  test::WriteFile(w.dir / "outside.txt", "o");
  w.Open(w.dir / "outside.txt");
  test::WriteFile(other / "c.txt", "c");
  DocumentRecord& c = w.Open(other / "c.txt");
  w.editor.NewUntitledBuffer();
  w.Edit(a, "changed");
  w.editor.ActivateDocument(b.id);

  const json reply = w.d->ExecuteControlCall(ControlAccess::Read, {{"method", "editor.list"}});
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["result"], (json{{{"id", a.id}, {"path", "a.txt"}, {"dirty", true}, {"active", false}},
                                   {{"id", b.id}, {"path", "sub/b.txt"}, {"dirty", false}, {"active", true}},
                                   {{"id", c.id}, {"path", "@2/c.txt"}, {"dirty", false}, {"active", false}}}));
  EXPECT_EQ(w.Outcome(ControlAccess::Read, "editor.list", {{"x", 1}}), "invalid_argument: Unknown parameter");
}

// With 1100 records the reply holds the first 1024 in list order, f0 to f1023, and drops the last
// 76.
TEST(control_dispatch, EditorListStopsAt1024) {
  Workbench w;
  // Records straight into the list: opening 1100 files through the editor adds nothing here.
  for (int i = 0; i < 1100; ++i) {
    std::unique_ptr<DocumentRecord> record = w.editor.CreateDocumentRecord();
    w.editor.AssignId(*record);
    record->path = w.File("f" + std::to_string(i), "").string();
    w.editor.documents.Add(std::move(record), false);
  }
  const json list = w.d->ExecuteControlCall(ControlAccess::Read, {{"method", "editor.list"}})["result"];
  // ASSERT stops the test here, because front() and back() need a nonempty array.
  ASSERT_EQ(list.size(), 1024u);
  EXPECT_EQ(list.front()["path"], "f0");
  EXPECT_EQ(list.back()["path"], "f1023");
}

TEST(control_dispatch, EditorOpenOpensActivatesAndFocuses) {
  Workbench w;
  w.File("a.txt", "alpha");
  w.File("bin.txt", "b\0n"s);
  w.File("server.log", "viewer");
  w.editor.NewUntitledBuffer();
  // Counted after the untitled buffer is made, so the checks below see only what editor.open
  // publishes.
  const std::size_t announced = w.opened.size();

  const json reply = w.d->ExecuteControlCall(ControlAccess::Edit, {{"method", "editor.open"}, {"params", {{"path", "a.txt"}}}});
  ASSERT_EQ(reply["ok"], true) << reply;
  const std::string id = reply["result"]["id"];
  EXPECT_EQ(w.editor.documents.ActiveId(), id);
  EXPECT_TRUE(w.editor.documents.FindById(id)->focusPending);
  ASSERT_EQ(w.opened.size(), announced + 1);
  EXPECT_EQ(w.opened.back()["focus"], "activate");
  // Already open: the same document, no second announcement.
  w.editor.documents.FindById(id)->focusPending = false;
  // ./a.txt leads to the record of a.txt. The focus flag was cleared just above, so the next check
  // proves that this call set it again.
  EXPECT_EQ(w.d->ExecuteControlCall(ControlAccess::Edit, {{"method", "editor.open"}, {"params", {{"path", "./a.txt"}}}})["result"]["id"], id);
  EXPECT_TRUE(w.editor.documents.FindById(id)->focusPending);
  EXPECT_EQ(w.opened.size(), announced + 1);

  // A refused request must not leave a half-opened document behind, so the count is compared after
  // the whole table.
  const std::size_t documents = w.editor.documents.size();
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"path", "bin.txt"}}, "too_large: Binary or oversized text is unsupported"},
      {{{"path", "server.log"}}, "io_error: Cannot open file"},  // the log viewer takes it
      {{{"path", "../a.txt"}}, "forbidden: Path is outside the public workspace"},
      {{{"path", "missing.txt"}}, "forbidden: Missing or symbolic-link path"},
      {{{"path", std::string(4097, 'p')}}, "invalid_argument: String too long or contains NUL"},
      {json::object(), "invalid_argument: Missing or invalid string parameter"},
      {{{"path", "a.txt"}, {"focus", "x"}}, "invalid_argument: Unknown parameter"},
  };
  // Edit access is granted here, so each refusal comes from the arguments or the file, not from
  // the capability.
  for (const auto& [params, outcome] : refused) EXPECT_EQ(w.Outcome(ControlAccess::Edit, "editor.open", params), outcome) << params;
  EXPECT_EQ(w.editor.documents.size(), documents);
  // Parameters that succeeded above: only the access level differs.
  EXPECT_EQ(w.Outcome(ControlAccess::Read, "editor.open", {{"path", "a.txt"}}), "forbidden: Editor capability required");
}

}  // namespace
}  // namespace drelk
