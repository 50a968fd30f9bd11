// Link activation and the per-context selection store: a fake xdg-open first on PATH records
// what the desktop's opener would have been given, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <cstdlib>
#include <thread>

#include "imgui.h"
#include "support/ImGuiContext.h"
#include "support/TestSupport.h"
#include "ui/markdown/TextSelection.h"

namespace drelk::markdown {
namespace {

// Checks which link targets may be opened, what reaches the desktop's opener, and how text
// selections are kept per ImGui context. The opener tests put a script named xdg-open first on
// PATH; it appends its arguments to a file that the test polls, because the opener runs as a
// separate process. The selection tests switch the current context by hand, since the store
// answers for whichever context is current.
TEST(MarkdownLinks, OpenableSchemes) {
  const std::pair<const char*, bool> cases[] = {
      {"https://a", true}, {"https://", false},   {"HTTP://x", true},   {"http://", false},
      {"mailto:x", true},  {"MAILTO:x@y", true},  {"ftp://host/x", false}, {"/etc/passwd", false},
      {"", false},         {"httpsx://abc", false},
  };
  for (const auto& [target, openable] : cases) EXPECT_EQ(IsOpenableUrl(target), openable) << target;
}

class MarkdownOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string script = "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + (dir_ / "opened").string() + "'\n";
    std::filesystem::create_directories(dir_ / "bin");
    test::WriteFile(dir_ / "bin/xdg-open", script);
    ::chmod((dir_ / "bin/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // The environment belongs to the whole process, so the old value is kept for TearDown to put
    // back for later tests.
    savedPath_ = path ? path : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

  // What the fake was given, once `lines` lines are there (or after a generous wait).
  std::string Opened(std::size_t lines) {
    std::string text;
    // Polls up to 100 times with 50 milliseconds between, about five seconds. On a timeout it
    // returns what there is, so the caller's comparison fails instead of hanging.
    for (int i = 0; i < 100; ++i) {
      text = test::ReadFile(dir_ / "opened");
      // The script ends its line with the line feed, so counting line feeds counts finished lines.
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return text;
  }

  test::TempDir dir_;
  std::string savedPath_;
};

TEST_F(MarkdownOpener, OnlyCheckedTargetsReachTheOpener) {
  // Refused for a missing address, another scheme, a plain path, a blank, a quote, a control
  // character, or broken UTF-8: the byte C3 needs a continuation byte and a bracket is none.
  for (const char* refused : {"https://", "ftp://x/y", "/tmp/file", "https://a b", "https://a\"b", "https://a'b",
                              "https://a\nb", "https://a\rb", "https://a\tb", "https://\xC3("})
    OpenMarkdownLink({}, refused);
  for (const char* target : {"https://a", "HTTP://x", "mailto:x@y"}) OpenMarkdownLink({}, target);
  // The openers run side by side: their lines come in any order.
  std::vector<std::string> lines;
  std::istringstream opened(Opened(3));
  for (std::string line; std::getline(opened, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  // Upper case sorts before lower case in byte order, so HTTP comes first. It also shows that the
  // target is passed on in its original case.
  EXPECT_EQ(lines, (std::vector<std::string>{"1|HTTP://x", "1|https://a", "1|mailto:x@y"}));
}

TEST_F(MarkdownOpener, TheCallbackComesFirst) {
  std::vector<std::string> seen;
  // A callback that returns true has dealt with the link and ends the matter; false hands it on to
  // the opener. The third target shows that the callback is asked before the scheme is checked, as
  // a path would otherwise be refused.
  OpenMarkdownLink([&](const std::string& t) { seen.push_back(t); return true; }, "https://handled");
  OpenMarkdownLink([&](const std::string& t) { seen.push_back(t); return false; }, "https://passed");
  OpenMarkdownLink([&](const std::string& t) { seen.push_back(t); return true; }, "/any/target");
  EXPECT_EQ(seen, (std::vector<std::string>{"https://handled", "https://passed", "/any/target"}));
  EXPECT_EQ(Opened(1), "1|https://passed\n");
}

TEST(MarkdownSelection, EachContextKeepsItsOwnSelection) {
  ImGuiContext* first = test::CreateImGuiContext();
  ImGuiContext* second = test::CreateImGuiContext();
  ImGui::SetCurrentContext(first);
  GetTextSelection().plain = "first";
  // A value other than the default, so an entry left behind by this context could be told from a
  // fresh one.
  GetTextSelection().owner = 7;
  ImGui::SetCurrentContext(second);
  EXPECT_EQ(GetTextSelection().plain, "");
  GetTextSelection().plain = "second";
  ImGui::DestroyContext(first);
  // Selects the surviving context again before reading, so the check doesn't depend on what
  // destroying the other one left current.
  ImGui::SetCurrentContext(second);
  EXPECT_EQ(GetTextSelection().plain, "second");
  ResetTextSelection(GetTextSelection());
  // A reset selection has frame -1, which no drawn frame has, as ImGui counts frames from 0.
  EXPECT_EQ(GetTextSelection().frame, -1);
  EXPECT_EQ(GetTextSelection().plain, "");
  ImGui::DestroyContext(second);
  // A context made at the same address afterwards starts empty: the shutdown erased the entry.
  ImGuiContext* third = test::CreateImGuiContext();
  EXPECT_EQ(GetTextSelection().owner, 0u);
  ImGui::DestroyContext(third);
}

TEST(MarkdownSelection, CharacterLengthsAsTheDecoderTakesThem) {
  // Characters of one, two, three and four bytes start at offsets 0, 1, 3 and 6. The lone lead
  // byte at offset 10 is the last of the 11 bytes.
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3";
  EXPECT_EQ(Utf8CharLength(text.data(), text.size(), 0), 1u);
  EXPECT_EQ(Utf8CharLength(text.data(), text.size(), 1), 2u);
  EXPECT_EQ(Utf8CharLength(text.data(), text.size(), 3), 3u);
  EXPECT_EQ(Utf8CharLength(text.data(), text.size(), 6), 4u);
  EXPECT_EQ(Utf8CharLength(text.data(), text.size(), 10), 1u) << "a cut sequence still moves on";
  // At the very end of the text the length is still 1, so a loop that steps by it can't get stuck.
  EXPECT_EQ(Utf8CharLength(text.data(), text.size(), 11), 1u);
}

}  // namespace
}  // namespace drelk::markdown
