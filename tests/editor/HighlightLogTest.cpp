// The highlight diagnostics log of a real document: the record, palette and token lines,
// silence while nothing changes, the 500 ms spacing, the lines whose identifiers are sampled,
// and nothing for very large files.
#include <gtest/gtest.h>

#include <algorithm>

#include "LanguageFixtures.h"
#include "base/Logger.h"
#include "services/SettingsStore.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

// Drives WriteHighlightLog on documents opened from real files and checks both its return value
// and the lines it leaves in the process-wide Logger. SetUp switches the log on through a settings
// file and puts the service on a fake clock, so spacing between records depends on test::Advance
// and not on real time. A test wraps each call in Written to get the lines that call produced,
// then reads them directly or through Samples and Truncated.
class HighlightLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::AddCppLanguage(registry);
    service.languages = &registry;
    service.settings = &settings;
    service.languageClock = test::FakeClock;
    test::WriteFile(dir / "user.json", R"({"editor":{"highlightLog":"on"}})");
    settings.Load((dir / "user.json").string(), (dir / "workspace.json").string());
  }
  // Takes the logger's count before the step and reads back what came after it, so records of
  // earlier steps don't leak in. Entries without the highlight prefix are dropped, since other
  // code may log during the step.
  std::vector<std::string> Written(const std::function<void()>& step) {
    const uint64_t before = Logger::Instance().WrittenCount();
    step();
    std::vector<std::string> lines;
    for (const LogEntry& entry : Logger::Instance().RecentSince(before))
      if (entry.text.rfind("[highlight] ", 0) == 0) lines.push_back(entry.text);
    return lines;
  }
  // The token sample lines among `lines`, parsed.
  static std::vector<nlohmann::json> Samples(const std::vector<std::string>& lines) {
    // The prefix tested below includes the opening brace because the truncation notice also starts
    // with "[highlight] token " but isn't JSON, and parsing it would throw. The cut at 18 keeps
    // that brace: 12 characters for "[highlight] " and 6 for "token ".
    std::vector<nlohmann::json> samples;
    for (const std::string& line : lines)
      if (line.rfind("[highlight] token {", 0) == 0) samples.push_back(nlohmann::json::parse(line.substr(18)));
    return samples;
  }
  static bool Truncated(const std::vector<std::string>& lines) {
    return std::find(lines.begin(), lines.end(),
                     "[highlight] token sample truncated (32 identifiers / 1 MiB scan limit)") != lines.end();
  }
  // The service holds pointers to the registry and the settings, so it's declared after them and
  // destroyed first.
  test::TempDir dir;
  LanguageRegistry registry;
  SettingsStore settings;
  EditorService service;
};

TEST_F(HighlightLogTest, OneRecordPerChangeAtMostEveryHalfSecond) {
  test::WriteFile(dir / "a.cpp", "int alpha = 1;\nint beta = alpha;\nint gamma = beta;\n");
  const std::string id = service.OpenDocument((dir / "a.cpp").string(), false);
  DocumentRecord& record = *service.documents.FindById(id);
  std::vector<std::string> lines = Written([&] { EXPECT_TRUE(service.WriteHighlightLog(record)); });
  ASSERT_GE(lines.size(), 3u);
  const nlohmann::json first = nlohmann::json::parse(lines[0].substr(12));
  EXPECT_EQ(first["platform"], "linux");
  EXPECT_EQ(first["completed"], nullptr);
  EXPECT_EQ(first["ready"], false);
  EXPECT_EQ(first["caret_line"], 1);
  EXPECT_EQ(lines[1].rfind("[highlight] palette_rgba=", 0), 0u);
  EXPECT_EQ(lines[2].rfind("[highlight] token ", 0), 0u);
  EXPECT_EQ(nlohmann::json::parse(lines[2].substr(18))["token"], "int");  // the lexer's first identifier

  EXPECT_TRUE(Written([&] { EXPECT_FALSE(service.WriteHighlightLog(record)); }).empty());  // same signature
  // Moving the caret changes the signature, so from here only the spacing can hold a record back.
  record.editor->SetCursor({1, 0});
  test::Advance(100);
  EXPECT_TRUE(Written([&] { EXPECT_FALSE(service.WriteHighlightLog(record)); }).empty());  // too soon
  // 100 + 450 = 550 ms since the first record. The refused call at 100 ms must not restart the
  // interval, or only 450 ms would have passed.
  test::Advance(450);
  EXPECT_FALSE(Written([&] { EXPECT_TRUE(service.WriteHighlightLog(record)); }).empty());

  test::WriteFile(dir / "user.json", R"({"editor":{"highlightLog":"off"}})");
  settings.Load((dir / "user.json").string(), (dir / "workspace.json").string());
  EXPECT_FALSE(service.WriteHighlightLog(record));
  EXPECT_EQ(record.language.highlightLogSignature, "");
}

TEST_F(HighlightLogTest, NeverAboveFourMebibytes) {
  // 7 + 4194304 bytes, just over 4 MiB.
  test::WriteFile(dir / "big.cpp", "int a;\n" + std::string(4194304, ' '));
  const std::string id = service.OpenDocument((dir / "big.cpp").string(), false);
  ASSERT_FALSE(id.empty());
  DocumentRecord& record = *service.documents.FindById(id);
  service.TickLanguageServices();
  ASSERT_TRUE(record.language.analysisLimited);
  EXPECT_TRUE(Written([&] { EXPECT_FALSE(service.WriteHighlightLog(record)); }).empty());
}

TEST_F(HighlightLogTest, IdentifiersAreSampledFromTwoLinesAboveTheCaretToTwoBelow) {
  std::string text;
  for (int line = 1; line <= 15; ++line) text += "int v" + std::to_string(line) + " = 0;\n";
  test::WriteFile(dir / "a.cpp", text);
  DocumentRecord& record = *service.documents.FindById(service.OpenDocument((dir / "a.cpp").string(), false));
  const std::pair<int32_t, std::vector<int>> cases[] = {
      {0, {1, 2, 3}}, {9, {8, 9, 10, 11, 12}}, {14, {13, 14, 15}}};
  for (const auto& [caret, expected] : cases) {
    record.editor->SetCursor({caret, 0});
    test::Advance(600);
    const std::vector<std::string> lines = Written([&] { EXPECT_TRUE(service.WriteHighlightLog(record)); });
    std::vector<int> sampled;
    for (const nlohmann::json& sample : Samples(lines)) {
      const int line = sample["line"];
      // Each line yields two samples, "int" and its variable, so repeats of a line number are
      // folded into one.
      if (sampled.empty() || sampled.back() != line) sampled.push_back(line);
      EXPECT_EQ(sample["byte_column"], sample["token"] == "int" ? 1 : 5) << sample;
    }
    EXPECT_EQ(sampled, expected) << "caret on line " << caret + 1;
    EXPECT_EQ(Samples(lines).size(), 2 * expected.size());
    EXPECT_FALSE(Truncated(lines));
  }
}

TEST_F(HighlightLogTest, LongIdentifiersAreCutAndADeepCaretInALargeFileSamplesNothing) {
  // Each letter is two bytes, so with the leading "a" the identifier is 121 bytes and a cut at an
  // even length splits a letter.
  std::string accented;
  for (int i = 0; i < 60; ++i) accented += "\xc3\xa9";
  test::WriteFile(dir / "long.cpp", "int a" + accented + " = 1;\n");
  DocumentRecord& shortDoc = *service.documents.FindById(service.OpenDocument((dir / "long.cpp").string(), false));
  std::vector<std::string> lines = Written([&] { EXPECT_TRUE(service.WriteHighlightLog(shortDoc)); });
  std::vector<nlohmann::json> samples = Samples(lines);
  ASSERT_EQ(samples.size(), 2u);
  // 96 bytes end inside the 48th accented letter; the broken sequence becomes U+FFFD.
  EXPECT_EQ(samples[1]["token"], "a" + accented.substr(0, 94) + "\xef\xbf\xbd");

  std::string big;
  while (big.size() < 2 * 1048576) big += "int x;\n";
  test::WriteFile(dir / "big.cpp", big);
  DocumentRecord& bigDoc = *service.documents.FindById(service.OpenDocument((dir / "big.cpp").string(), false));
  ASSERT_FALSE(bigDoc.language.analysisLimited);
  bigDoc.editor->SetCursor({200000, 0});  // byte 1400000
  // The caret lies past the 1048576 bytes the scan may cover. The clock hasn't moved since the
  // other document's record, so the spacing has to be kept per document.
  lines = Written([&] { EXPECT_TRUE(service.WriteHighlightLog(bigDoc)); });
  EXPECT_TRUE(Samples(lines).empty());
  EXPECT_TRUE(Truncated(lines));
}

}  // namespace
}  // namespace drelk
