// "file.read" from disk: line ranges and their refusals, the 32 KiB cut on a character
// boundary, and the revisions it hands out (32 alive, never renumbered).
#include <gtest/gtest.h>

#include "base/EventBus.h"
#include "services/ControlDispatcher.h"
#include "support/NoEditor.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

using json = nlohmann::json;

// These tests read files through "file.read" and check the returned text, the line numbers and the
// revision each successful read receives. The fixture has one workspace folder and a dispatcher
// without open documents, so the text comes from disk. Its Read helper wraps a path and two line
// numbers in a request with Read access. Behind each revision the dispatcher keeps a snapshot of
// the file, which the last test looks up directly.
struct Reads {
  test::TempDir dir;
  EventBus bus;
  std::filesystem::path ws = std::filesystem::weakly_canonical(dir / "ws");
  std::unique_ptr<ControlDispatcher> d;
  Reads() {
    std::filesystem::create_directories(ws);
    d = std::make_unique<ControlDispatcher>(ws.string(), test::NoDocuments(), bus);
  }
  // A null line number leaves its key out of the request, so null in the table below stands for a
  // missing parameter.
  json Read(const std::string& path, const json& start, const json& end) {
    json params = {{"path", path}};
    if (!start.is_null()) params["start_line"] = start;
    if (!end.is_null()) params["end_line"] = end;
    return d->ExecuteControlCall(ControlAccess::Read, {{"method", "file.read"}, {"params", params}});
  }
};

TEST(control_revisions, LineRanges) {
  Reads r;
  test::WriteFile(r.ws / "empty", "");
  test::WriteFile(r.ws / "two", "a\nb\n");
  std::string many;
  for (int i = 1; i <= 300; ++i) many += "line " + std::to_string(i) + "\n";
  test::WriteFile(r.ws / "many", many);
  struct Case {
    std::string path;
    json start, end;
    std::string outcome;  // the error message, or text|end_line|total_lines|truncated|has_more
  };
  const std::string range = "Read an explicit range of at most 200 lines";
  const std::string positive = "Line numbers must be positive integers";
  const std::vector<Case> cases = {
      {"empty", 1, 1, "|1|1|0|0"},
      {"two", 1, 1, "a\n|1|2|0|1"},
      {"two", 2, 9, "b\n|2|2|0|0"},
      {"two", 3, 3, "start_line is beyond the end of the file"},
      {"many", 5, 204, "200 lines|204|300|0|1"},
      {"many", 5, 205, range},
      {"many", 5, 4, range},
      {"many", 0, 1, positive},
      {"many", 1.5, 2, positive},
      {"many", 1000000001, 1000000001, positive},
      {"many", 1, 1e9, range},
      {"many", "1", 2, "File reads require start_line and end_line"},
      {"many", nullptr, 2, "File reads require start_line and end_line"},
      {"many", 1, nullptr, "File reads require start_line and end_line"},
      {"missing", 1, 1, "Missing or symbolic-link path"},
  };
  for (const Case& c : cases) {
    const json reply = r.Read(c.path, c.start, c.end);
    std::string got;
    if (reply["ok"] != true) {
      got = reply["error"]["message"];
    } else {
      const json& res = reply["result"];
      const std::string text = res["text"];
      // For the long range only the number of newlines is compared, in place of the text itself.
      got = (c.outcome.starts_with("200 lines") ? std::to_string(std::count(text.begin(), text.end(), '\n')) + " lines" : text) +
            "|" + res["end_line"].dump() + "|" + res["total_lines"].dump() + "|" + (res["truncated"] == true ? "1" : "0") +
            "|" + (res["has_more"] == true ? "1" : "0");
      EXPECT_EQ(res["source"], "disk");
      EXPECT_EQ(res["start_line"], c.start);
    }
    EXPECT_EQ(got, c.outcome) << c.path << " " << c.start << ".." << c.end;
  }
}

TEST(control_revisions, TheCutKeepsCharactersWhole) {
  Reads r;
  // 32767 bytes of ASCII, then a 3-byte character across byte 32768, then more lines.
  const std::string first = std::string(32767, 'a') + "\xE2\x82\xAC" + "\n";
  // The cut falls at 32 * 1024 = 32768 bytes. One byte of the three-byte character would still
  // fit, so the text stops before it, at 32767.
  test::WriteFile(r.ws / "wide", first + "next\n");
  const json res = r.Read("wide", 1, 2)["result"];
  EXPECT_EQ(res["text"], std::string(32767, 'a'));
  EXPECT_EQ(res["end_line"], 1);
  EXPECT_EQ(res["truncated"], true);
  EXPECT_EQ(res["has_more"], true);
  // Exactly 32768 bytes still fit and are not marked as cut.
  test::WriteFile(r.ws / "exact", std::string(32768, 'b'));
  const json exact = r.Read("exact", 1, 1)["result"];
  EXPECT_EQ(exact["text"].get<std::string>().size(), 32768u);
  EXPECT_EQ(exact["truncated"], false);
  EXPECT_EQ(exact["has_more"], false);
}

TEST(control_revisions, RevisionsAreNumberedForTheLifeOfTheDispatcher) {
  Reads r;
  test::WriteFile(r.ws / "a", "a");
  // Each read gets a new number although the file has not changed.
  for (uint64_t i = 1; i <= 33; ++i) ASSERT_EQ(r.Read("a", 1, 1)["result"]["revision"], i);
  EXPECT_EQ(r.d->snapshots().size(), 32u);
  EXPECT_EQ(r.d->snapshots().Find(1), nullptr);  // the 33rd evicted the first
  ASSERT_NE(r.d->snapshots().Find(33), nullptr);
  EXPECT_EQ(r.d->snapshots().Find(33)->path, (r.ws / "a").string());
  EXPECT_EQ(r.d->snapshots().Find(33)->diskText, "a");
  // Setting the folders drops the snapshots even when the folder is the same. The numbering goes
  // on at 34, so an old number can never come to mean a newer read.
  r.d->SetWorkspaceRoots({r.ws.string()});
  EXPECT_EQ(r.d->snapshots().size(), 0u);
  EXPECT_EQ(r.Read("a", 1, 1)["result"]["revision"], 34);
  // A failing read makes no revision.
  test::WriteFile(r.ws / "bad", std::string("\xFF"));
  // The failed read used up no number: the next one gets 35, right after 34.
  EXPECT_EQ(r.Read("bad", 1, 1)["error"]["message"], "File is not UTF-8 text");
  EXPECT_EQ(r.Read("a", 1, 1)["result"]["revision"], 35);
}

}  // namespace
}  // namespace drelk
