/*
 * Checks how locale names become language tags, how the current tag selects texts, and how the
 * system language is read from the environment. SetUiLanguage stores the normalised tag and
 * Translate looks it up on each call, so a change shows in the next text. The system cases change
 * environment variables and leave the stored tag alone.
 */
#include "base/UiLanguage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>
#include <string>

namespace drelk {
namespace {

// Restores the language after each test: the tag is process-wide.
class UiLanguageTest : public ::testing::Test {
 protected:
  void TearDown() override { SetUiLanguage("en-US"); }
};

TEST(UiLanguageStartTest, IsEnglishBeforeAnySet) {
  // Runs first in this program (before any fixture test changes the tag).
  EXPECT_EQ(CurrentUiLanguage(), "en-US");
}

TEST_F(UiLanguageTest, NormalisationTable) {
  struct Case {
    const char* input;
    // en-US is also the fallback for names that give no language: empty ones, C, POSIX, and those
    // with a blank, a plus sign or a non-ASCII byte.
    const char* stored;
  };
  // Anything from the first dot or at sign on is dropped and an underscore becomes a hyphen. Two
  // letters plus a two-letter region get the region in upper case, so pt-br gives pt-BR. Other
  // shapes are lower-cased throughout, so de-DE-1996 gives de-de-1996. Bare zh, ko and en gain a
  // region, but fr does not.
  const Case cases[] = {
      {"en_US.UTF-8", "en-US"}, {"de_DE@euro", "de-DE"}, {"POSIX", "en-US"},   {"C", "en-US"},
      {"C.UTF-8", "en-US"},     {"zh_TW", "zh-TW"},      {"zh", "zh-CN"},      {"ZH", "zh-CN"},
      {"en", "en-US"},          {"ko", "ko-KR"},         {"ko_KR", "ko-KR"},   {"", "en-US"},
      {"en US", "en-US"},       {"fr+FR", "en-US"},      {"d\xC3\xA9", "en-US"}, {"sr-Latn", "sr-latn"},
      {"es-419", "es-419"},     {"fr", "fr"},            {"pt-br", "pt-BR"},   {"zh-Hant-TW", "zh-hant-tw"},
      {"de-DE-1996", "de-de-1996"}, {".UTF-8", "en-US"}, {"@euro", "en-US"},    {"ja_JP.eucJP@x", "ja-JP"},
  };
  for (const auto& c : cases) {
    SetUiLanguage(c.input);
    EXPECT_EQ(CurrentUiLanguage(), c.stored) << "input \"" << c.input << "\"";
    EXPECT_EQ(NormalizeUiLanguage(c.input), c.stored);
  }
}

TEST_F(UiLanguageTest, ChineseTagsShowChineseTexts) {
  for (const char* tag : {"zh", "zh_TW", "zh-CN", "zh-hant-tw"}) {
    SetUiLanguage(tag);
    EXPECT_STREQ(Translate("menu.file"), "文件") << tag;
    EXPECT_STREQ(Translate("menu.file.open"), "打开文件…") << tag;
    // The tail from ### on belongs to the stored text, and Translate returns it too.
    EXPECT_STREQ(Translate("exit.title"), "未保存的更改###exit-confirm") << tag;
  }
}

TEST_F(UiLanguageTest, OtherLanguagesShowEnglishTexts) {
  // zhx starts with zh but is another language, so Chinese must not be recognised by those two
  // letters alone.
  for (const char* tag : {"ko", "fr", "de_DE", "en-US", "zhx"}) {
    SetUiLanguage(tag);
    EXPECT_STREQ(Translate("menu.file"), "File") << tag;
    EXPECT_STREQ(Translate("menu.file.open"), "Open File...") << tag;
    EXPECT_STREQ(Translate("status.ready"), "ready") << tag;
    EXPECT_STREQ(Translate("exit.failed"), "Some changes could not be saved. The application will stay open.") << tag;
  }
}

TEST_F(UiLanguageTest, UnknownKeyReturnsTheVeryKey) {
  for (const char* tag : {"en-US", "zh", "fr"}) {
    SetUiLanguage(tag);
    const char* key = "menu.nothing.here";
    // Compares addresses, not characters: an unknown key comes back as the caller's own pointer.
    // Such a result lasts only as long as the key does, as with owned below.
    EXPECT_EQ(Translate(key), key) << tag;
    std::string owned = "status.ready.x";
    EXPECT_EQ(Translate(owned.c_str()), owned.c_str()) << tag;
  }
}

TEST_F(UiLanguageTest, TextsOutliveTheCall) {
  SetUiLanguage("zh");
  const char* before = Translate("exit.cancel");
  SetUiLanguage("en");
  // Read after the language has changed, so a text already fetched must stay valid and keep its
  // wording.
  EXPECT_STREQ(before, "取消");
  EXPECT_STREQ(Translate("exit.cancel"), "Cancel");
}

// Clears the locale variables before each case and puts them back afterwards, so the machine's own
// locale does not decide the results.
class SystemUiLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      // Copied, since the pointer from getenv may not survive unsetenv. nullopt marks a variable
      // that was not set, as opposed to one set to empty text.
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(v);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < 3; ++i) {
      if (saved_[i]) setenv(kVars[i], saved_[i]->c_str(), 1);
      else unsetenv(kVars[i]);
    }
  }
  // In order of precedence, strongest first. saved_ is filled in the same order, so one index
  // serves both.
  static constexpr const char* kVars[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(SystemUiLanguageTest, FirstNonEmptyVariableWins) {
  EXPECT_EQ(SystemUiLanguage(), "en-US");
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(SystemUiLanguage(), "de-DE");
  setenv("LC_MESSAGES", "zh_CN.GB2312", 1);
  EXPECT_EQ(SystemUiLanguage(), "zh-CN");
  setenv("LC_ALL", "", 1);
  // An empty LC_ALL counts as not set, so LC_MESSAGES still decides.
  EXPECT_EQ(SystemUiLanguage(), "zh-CN");
  setenv("LC_ALL", "ko_KR@x", 1);
  EXPECT_EQ(SystemUiLanguage(), "ko-KR");
}

TEST_F(SystemUiLanguageTest, UnnamedLanguagesAreEnglish) {
  // Ninety plain letters contain no forbidden character, yet the result is en-US and not a
  // ninety-letter tag.
  const std::string tooLong(90, 'a');
  for (const std::string& value : {std::string("C"), std::string("POSIX"), std::string("C.UTF-8"),
                                   std::string("not a locale"), tooLong}) {
    setenv("LANG", value.c_str(), 1);
    EXPECT_EQ(SystemUiLanguage(), "en-US") << value;
  }
}

}  // namespace
}  // namespace drelk
