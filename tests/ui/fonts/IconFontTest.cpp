/*
 * Tests the icon tables, the UTF-8 encoder and the tab label drawing. The IconTables cases write
 * small TSV files into a temporary folder, load them and look at the map and the log. The
 * TabLabels cases build an ImGui context with text and icon fonts, call RenderTextEllipsisWithIcon
 * on a separate draw list, and compare what two channels show: icons arrive at the Record
 * callback, while text leaves vertices in the list.
 */
#include "ui/fonts/IconFont.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "FontTestSupport.h"
#include "base/Logger.h"
#include "imgui_internal.h"
#include "support/ImGuiContext.h"
#include "ui/fonts/FontLoader.h"

namespace drelk {
namespace {

bool Logged(const std::string& text, LogLevel level) {
  for (const LogEntry& e : Logger::Instance().Recent())
    if (e.text == text && e.level == level) return true;
  return false;
}

class IconTables : public ::testing::Test {
 protected:
  // Returns the full path for Load, which also looks for drelk-icons.tsv in the same folder;
  // googletest makes a new fixture object per test, so tables do not leak between tests.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    test::WriteFile(path, text);
    return path;
  }
  test::TempDir dir_;
};

TEST_F(IconTables, LineRulesAndValueParsing) {
  const std::string path = Write("codicon.tsv",
                                 "add\tEA60\r\n"
                                 "spaced\t  0xEA61\n"
                                 "signed\t+ea62 trailing text\n"
                                 "zz\tzz\n"
                                 "no tab here\n"
                                 "only-tab\t\n"
                                 "\n"
                                 "\tEA63\n"
                                 "two\tEA64\tEA65\n"
                                 "twice\tEA66\n"
                                 "twice\tEA67\n"
                                 "zero\t0\n"
                                 "negative\t-1\n"
                                 "wide\t100000000\n"
                                 "large\tFFFFFFFF\n"
                                 "with space\tEA68");
  IconFont icons;
  ASSERT_TRUE(icons.Load(path));
  EXPECT_EQ(icons.CodePoint("add"), 0xEA60u) << "a carriage return ends the number";
  EXPECT_EQ(icons.CodePoint("spaced"), 0xEA61u);
  EXPECT_EQ(icons.CodePoint("signed"), 0xEA62u);
  EXPECT_FALSE(icons.Has("zz"));
  EXPECT_FALSE(icons.Has("no tab here"));
  EXPECT_FALSE(icons.Has("only-tab"));
  EXPECT_EQ(icons.CodePoint(""), 0xEA63u) << "a line starting with a TAB names the empty name";
  EXPECT_EQ(icons.CodePoint("two"), 0xEA64u) << "only the first TAB separates";
  EXPECT_EQ(icons.CodePoint("twice"), 0xEA67u) << "the later line wins";
  EXPECT_TRUE(icons.Has("zero"));
  // A name mapped to 0 exists but has an empty glyph, the same text a missing name gives; Has
  // tells the two apart.
  EXPECT_EQ(icons.Glyph("zero"), "");
  EXPECT_FALSE(icons.Has("negative")) << "-1 does not fit 32 bits";
  // 100000000 is hexadecimal, 2^32, one more than the FFFFFFFF accepted below.
  EXPECT_FALSE(icons.Has("wide"));
  EXPECT_EQ(icons.CodePoint("large"), 0xFFFFFFFFu);
  EXPECT_EQ(icons.CodePoint("with space"), 0xEA68u);
  EXPECT_FALSE(icons.Has("Add")) << "names are case-sensitive";
  EXPECT_EQ(icons.CodePoint("missing"), 0u);
  EXPECT_EQ(icons.Glyph("missing"), "");
  EXPECT_EQ(icons.Glyph("add"), "\xEE\xA9\xA0");
  // The nine are add, spaced, signed, the empty name, two, twice, zero, large and "with space";
  // the duplicate counts once and rejected lines not at all.
  EXPECT_EQ(icons.size(), 9u);
  EXPECT_TRUE(Logged("iconfont: 9 icons <- " + path, kLogInfo));
}

TEST_F(IconTables, SecondTableOverridesAndIsOptional) {
  const std::string path = Write("codicon.tsv", "a\tEA00\r\nb\tEA01\r\n");
  IconFont icons;
  ASSERT_TRUE(icons.Load(path));
  EXPECT_EQ(icons.size(), 2u) << "no drelk-icons.tsv: silently only the first";
  Write("drelk-icons.tsv", "b\tED01\nc\tED02\n");
  IconFont both;
  ASSERT_TRUE(both.Load(path));
  EXPECT_EQ(both.CodePoint("a"), 0xEA00u);
  // The second table overrides the first, so b changes from EA01 to ED01 while a stays.
  EXPECT_EQ(both.CodePoint("b"), 0xED01u);
  EXPECT_EQ(both.CodePoint("c"), 0xED02u);
  EXPECT_EQ(both.Codepoint("c"), both.IconCodepoint("c"));
  EXPECT_TRUE(both.Contains("c") && both.HasIcon("c"));
  EXPECT_EQ(both.IconText("c"), both.Glyph("c"));
}

TEST_F(IconTables, MissingFirstTableKeepsTheMapAndWarns) {
  const std::string path = Write("codicon.tsv", "a\tEA00\n");
  IconFont icons;
  ASSERT_TRUE(icons.Load(path));
  const std::string missing = (dir_ / "none" / "codicon.tsv").string();
  EXPECT_FALSE(icons.Load(missing));
  EXPECT_TRUE(Logged("iconfont: mapping not found: " + missing, kLogWarn));
  EXPECT_TRUE(icons.Has("a")) << "left unchanged";
  std::filesystem::create_directory(dir_ / "fifo");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a loader
  // that simply opened the path would hang the test.
  ASSERT_EQ(mkfifo((dir_ / "fifo" / "codicon.tsv").c_str(), 0600), 0);
  EXPECT_FALSE(IconFont().Load((dir_ / "fifo" / "codicon.tsv").string())) << "only regular files, without blocking";
  EXPECT_FALSE(IconFont().Load(Write("empty.tsv", "\n\n")));
}

TEST(IconGlyphs, Utf8Encoding) {
  EXPECT_EQ(EncodeUtf8(0x41), "A");
  // 7FF and 800 sit on either side of the step from two bytes to three.
  EXPECT_EQ(EncodeUtf8(0x7FF), "\xDF\xBF");
  EXPECT_EQ(EncodeUtf8(0x800), "\xE0\xA0\x80");
  EXPECT_EQ(EncodeUtf8(0xEA60), "\xEE\xA9\xA0");
  EXPECT_EQ(EncodeUtf8(0x1F600), "\xF0\x9F\x98\x80");
}

// The tab label routine on a plain draw list, with DejaVu Sans and the program's icon font.
class TabLabels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Making the icon fonts runs a Python script, so it happens once per suite and the tests share
    // the folder until TearDownTestSuite deletes it.
    dir_ = new test::TempDir;
    ASSERT_TRUE(test::MakeIconFonts(dir_->str()));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    test::CreateImGuiContext();
    ImGuiIO& io = ImGui::GetIO();
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.DisplaySize = ImVec2(640, 480);
    io.DeltaTime = 1.0f / 60.0f;
    InstallFontLoader(io.Fonts);
    // The text font goes first because MergeMode adds a source to the font added before it.
    font_ = Add(test::kDejaVuSans, false);
    ASSERT_NE(Add((*dir_ / "codicon.ttf").string(), true), nullptr);
    ASSERT_NE(font_, nullptr);
    ImGui::NewFrame();
    ImGui::PushFont(font_, 13.0f);
    list_ = new ImDrawList(ImGui::GetDrawListSharedData());
    // A draw list outside a window starts without a texture or clip rectangle, so both are pushed
    // by hand before anything is drawn.
    list_->_ResetForNewFrame();
    list_->PushTexture(io.Fonts->TexRef);
    list_->PushClipRectFullScreen();
    // calls_ is static, because the painter callback Record has no object to work on, and would
    // otherwise keep entries from the previous test.
    calls_.clear();
  }
  void TearDown() override {
    // The list points to shared data owned by the context, so it goes before DestroyContext.
    delete list_;
    ImGui::PopFont();
    ImGui::EndFrame();
    ImGui::DestroyContext();
  }
  static ImFont* Add(const std::string& path, bool merge) {
    return test::AddFontFile(ImGui::GetIO().Fonts, path, 13.0f, 0, merge);
  }

  struct Call {
    std::string icon;
    ImVec2 center;
    float size;
    ImU32 color;
  };
  static void Record(ImDrawList*, const char* icon, const char* end, ImVec2 center, float size, ImU32 color) {
    calls_.push_back({std::string(icon, end), center, size, color});
  }

  // Left edge of what the routine drew (only text: the recording painter draws nothing).
  float DrawnLeft() const {
    float left = FLT_MAX;
    for (const ImDrawVert& v : list_->VtxBuffer) left = std::min(left, v.pos.x);
    return left;
  }

  void Draw(const std::string& label, float tabHeight = 20.0f) {
    const ImRect tab(ImVec2(100, 50), ImVec2(300, 50 + tabHeight));
    // Centers the text line: with a 13 px font and a 20 px tab, y is 50 + 3.5 = 53.5.
    const ImVec2 textPos(108, 50 + (tabHeight - ImGui::GetFontSize()) * 0.5f);
    const ImVec2 size = ImGui::CalcTextSize(label.c_str());
    RenderTextEllipsisWithIcon(list_, tab, textPos, ImVec2(290, tab.Max.y), 292, label.c_str(), nullptr, &size, &Record);
  }

  static test::TempDir* dir_;
  static std::vector<Call> calls_;
  ImFont* font_ = nullptr;
  ImDrawList* list_ = nullptr;
};
test::TempDir* TabLabels::dir_ = nullptr;
std::vector<TabLabels::Call> TabLabels::calls_;

TEST_F(TabLabels, LeadingIconDrawnAtIconSizeAndTextShifted) {
  const std::string icon = EncodeUtf8(0xEA60);
  ASSERT_NE(ImGui::GetFontBaked()->FindGlyphNoFallback(0xEA60), nullptr) << "the icon font has U+EA60";
  const float w1 = ImGui::CalcTextSize(icon.c_str()).x, w2 = ImGui::CalcTextSize((icon + " ").c_str()).x;
  Draw(icon + " file.txt");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].icon, icon);
  EXPECT_FLOAT_EQ(calls_[0].size, 12.0f) << "13 / 1.33 * 1.2307693 is about 12.03";
  EXPECT_FLOAT_EQ(calls_[0].center.x, 108 + w1 * 0.5f);
  const ImFontGlyph* h = ImGui::GetFontBaked()->FindGlyphNoFallback('H');
  // The icon is centered on the middle of a capital H, not on the line box.
  EXPECT_FLOAT_EQ(calls_[0].center.y, 50 + (20 - 13) * 0.5f + (h->Y0 + h->Y1) * 0.5f);
  EXPECT_EQ(calls_[0].color, ImGui::GetColorU32(ImGuiCol_Text));
  const ImFontGlyph* f = ImGui::GetFontBaked()->FindGlyph('f');
  EXPECT_NEAR(DrawnLeft(), std::trunc(108 + w2) + f->X0, 0.01f) << "the file name starts w2 to the right";
}

TEST_F(TabLabels, LowTabsLimitTheIconSize) {
  Draw(EncodeUtf8(0xEA60) + " x", 12.0f);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_FLOAT_EQ(calls_[0].size, 10.0f);
}

TEST_F(TabLabels, OtherLabelsGoToTheStockRoutine) {
  const std::string icon = EncodeUtf8(0xEA60);
  // The labels miss the icon path for different reasons: no space after the icon, an ordinary
  // letter, an unmapped code point, one below the icon range, and nothing after the icon.
  for (const std::string& label : {icon + "file.txt", std::string("A file.txt"), EncodeUtf8(0xECFF) + " unmapped",
                                   EncodeUtf8(0xE9FF) + " below", icon}) {
    // Cleared so that DrawnLeft measures this label alone.
    list_->VtxBuffer.clear();
    Draw(label);
    EXPECT_TRUE(calls_.empty()) << label;
    unsigned int first = 0;
    ImTextCharFromUtf8(&first, label.c_str(), nullptr);
    // A character without a glyph resolves to the fallback glyph here; invisible glyphs leave no
    // vertices, so their position is not checked.
    const ImFontGlyph* g = ImGui::GetFontBaked()->FindGlyph(static_cast<ImWchar>(first));
    if (g->Visible) {
      EXPECT_NEAR(DrawnLeft(), 108 + g->X0, 0.01f) << label;
    }
  }
}

}  // namespace
}  // namespace drelk
