// The highlight diagnostics log of a real document: the record, palette and token lines,
// silence while nothing changes, the 500 ms spacing, and nothing for very large files.
#include <gtest/gtest.h>

#include "LanguageFixtures.h"
#include "base/Logger.h"
#include "services/SettingsStore.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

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
  std::vector<std::string> Written(const std::function<void()>& step) {
    const uint64_t before = Logger::Instance().WrittenCount();
    step();
    std::vector<std::string> lines;
    for (const LogEntry& entry : Logger::Instance().RecentSince(before))
      if (entry.text.rfind("[highlight] ", 0) == 0) lines.push_back(entry.text);
    return lines;
  }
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
  record.editor->SetCursor({1, 0});
  test::Advance(100);
  EXPECT_TRUE(Written([&] { EXPECT_FALSE(service.WriteHighlightLog(record)); }).empty());  // too soon
  test::Advance(450);
  EXPECT_FALSE(Written([&] { EXPECT_TRUE(service.WriteHighlightLog(record)); }).empty());

  test::WriteFile(dir / "user.json", R"({"editor":{"highlightLog":"off"}})");
  settings.Load((dir / "user.json").string(), (dir / "workspace.json").string());
  EXPECT_FALSE(service.WriteHighlightLog(record));
  EXPECT_EQ(record.language.highlightLogSignature, "");
}

TEST_F(HighlightLogTest, NeverAboveFourMebibytes) {
  test::WriteFile(dir / "big.cpp", "int a;\n" + std::string(4194304, ' '));
  const std::string id = service.OpenDocument((dir / "big.cpp").string(), false);
  ASSERT_FALSE(id.empty());
  DocumentRecord& record = *service.documents.FindById(id);
  service.TickLanguageServices();
  ASSERT_TRUE(record.language.analysisLimited);
  EXPECT_TRUE(Written([&] { EXPECT_FALSE(service.WriteHighlightLog(record)); }).empty());
}

}  // namespace
}  // namespace drelk
