/*
 * Runs Lua theme declarations through the theme service and checks what ends up in ImGui's style,
 * the dock tree's colours, the log and the event bus. A chunk returns a table, RegisterTheme
 * validates and stores it, and ApplyTheme then starts from the workbench's base look, lays the
 * theme over it, scales the sizes and publishes the name. The two parsers beneath this, for hex
 * colours and colour names, are tested without the fixture. The style, the installed dock tree and
 * the logger are shared global state, so the fixture sets them up before each test and takes them
 * down in a fixed order.
 */
#include "ui/themes/ThemeService.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <lua.hpp>
#include <nlohmann/json.hpp>

#include "base/EventBus.h"
#include "base/Logger.h"
#include "script/LuaState.h"
#include "support/ImGuiContext.h"
#include "support/TestSupport.h"
#include "ui/dock/DockTree.h"
#include "ui/workbench/WorkbenchStyle.h"

namespace drelk {
namespace {

// Both the level and the whole text must match. The fixture clears the log before each test, so a
// hit comes from the running test.
bool HasLog(LogLevel level, const std::string& text) {
  for (const LogEntry& entry : Logger::Instance().Recent())
    if (entry.level == level && entry.text == text) return true;
  return false;
}

// The tolerance absorbs the rounding of a division by 255 but is far below one 8-bit step of about
// 0.0039, so a neighbouring hex value still fails.
void ExpectColor(const ImVec4& c, float r, float g, float b, float a) {
  EXPECT_NEAR(c.x, r, 1e-6f);
  EXPECT_NEAR(c.y, g, 1e-6f);
  EXPECT_NEAR(c.z, b, 1e-6f);
  EXPECT_NEAR(c.w, a, 1e-6f);
}

// A headless ImGui context with a dock tree, one Lua state, and the service on a bus that
// records every "theme.changed".
class ThemeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger is one instance for the whole process; entries of an earlier test would otherwise
    // satisfy HasLog or break the check that a refusal logs nothing.
    Logger::Instance().Clear();
    context_ = test::CreateImGuiContext();
    // The dock tree is installed into the context, so the context has to exist first.
    dock_.Install(context_);
    subscription_ = bus_.Subscribe("theme.changed", [this](const nlohmann::json& p) { published_.push_back(p); });
  }
  void TearDown() override {
    // Stored themes hold references into the Lua state, so they are let go while it is alive. The
    // dock tree then leaves the context before that is destroyed.
    service_.ReleaseLuaReferences();
    dock_.Uninstall();
    ImGui::DestroyContext(context_);
  }

  // Registers the table the chunk returns.
  bool Register(const std::string& chunk, std::string* error = nullptr) {
    std::vector<LuaRef> results;
    std::string runError;
    // A chunk that does not run is a mistake in the test and is reported as a failure, so it
    // cannot pass for a theme the service refused.
    if (!lua_.RunChunk(chunk, "theme", &results, &runError)) {
      ADD_FAILURE() << runError;
      return false;
    }
    // A chunk without results is passed on as an empty reference; of several results only the
    // first is used.
    return service_.RegisterTheme(results.empty() ? LuaRef() : results.front(), error);
  }
  // Returns the message so that callers can compare it whole. EXPECT is used because GoogleTest's
  // ASSERT macros do not work in a function that returns a value.
  std::string Refusal(const std::string& chunk) {
    std::string error;
    EXPECT_FALSE(Register(chunk, &error)) << chunk;
    return error;
  }
  // The live style of the current context, which ApplyTheme writes to, not a copy.
  ImGuiStyle& Style() { return ImGui::GetStyle(); }
  // The base look as ApplyWorkbenchStyle(1) leaves it.
  ImGuiStyle Base() {
    // ApplyWorkbenchStyle overwrites the live style, so that is saved and put back. A test can
    // therefore ask for the base after applying a theme and still inspect the applied result.
    ImGuiStyle saved = Style();
    ApplyWorkbenchStyle(1.0f);
    ImGuiStyle base = Style();
    Style() = saved;
    return base;
  }

  ImGuiContext* context_ = nullptr;
  DockTree dock_;
  test::TempDir folder_;
  // Built from the folder's path, so folder_ must be declared above it.
  LuaState lua_{folder_.str()};
  EventBus bus_;
  std::vector<nlohmann::json> published_;
  EventBus::Subscription subscription_;
  // Holds the address of bus_, so it is declared after the bus and destroyed before it.
  ThemeService service_{&bus_};
};

TEST(ParseHexColorTest, AcceptsTheThreeForms) {
  struct Case {
    const char* text;
    float r, g, b, a;
  };
  // A short form repeats each digit, so 'a' in "#aBc" is 0xaa / 255, the same as 10 / 15. Alpha is
  // 1 unless a fourth pair gives it: 80 in hex is 128 / 255.
  const Case cases[] = {
      {"#fff", 1, 1, 1, 1},
      {"#0F0", 0, 1, 0, 1},
      {"#000", 0, 0, 0, 1},
      {"#cc66aa", 0.8f, 0.4f, 170.0f / 255.0f, 1},
      {"#CC66AA", 0.8f, 0.4f, 170.0f / 255.0f, 1},
      {"#cc66aa80", 0.8f, 0.4f, 170.0f / 255.0f, 128.0f / 255.0f},
      {"#00000000", 0, 0, 0, 0},
      {"#aBc", 10 / 15.0f, 11 / 15.0f, 12 / 15.0f, 1},
  };
  for (const Case& c : cases) {
    // 9 lies outside the range of a parsed channel, so one left unwritten is noticed.
    ImVec4 color(9, 9, 9, 9);
    ASSERT_TRUE(ParseHexColor(c.text, color)) << c.text;
    ExpectColor(color, c.r, c.g, c.b, c.a);
  }
}

TEST(ParseHexColorTest, RefusesEverythingElseAndKeepsTheColour) {
  // There is no four-digit form with alpha, the '#' is required and spaces are not trimmed.
  const char* cases[] = {"", "#", "cc66aa", "#cc66a", "#cc6a", " #cc66aa", "#cc66aa ", "#cc66ag", "#ggg",
                         "#cc66aa8", "#cc66aa800", "##cc66a", "#cc 6aa"};
  for (const char* text : cases) {
    // Four different values show a partial write: "#cc66ag" goes wrong only at its last digit,
    // when red and green could already have been stored.
    ImVec4 color(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_FALSE(ParseHexColor(text, color)) << "'" << text << "'";
    ExpectColor(color, 0.1f, 0.2f, 0.3f, 0.4f);
  }
  // The bytes after an embedded NUL count: the text is not read as a C string.
  ImVec4 color(0.5f, 0.5f, 0.5f, 0.5f);
  // With the length given as 4 the text is as long as a three-digit colour, so it is the NUL, not
  // being a hex digit, that gets it refused.
  EXPECT_FALSE(ParseHexColor(std::string_view("#ff\0", 4), color));
}

// Themes use the older tab names, which are mapped to ImGui's present indices. The index means
// something only together with the target, which tells whether it counts in ImGui's colours or in
// the dock tree's.
TEST(LookupImGuiColorTest, OldTabNamesAndDockSlots) {
  ThemeColorSlot slot;
  ASSERT_TRUE(LookupImGuiColor("TabActive", slot));
  EXPECT_EQ(slot.target, ThemeColorSlot::Target::ImGui);
  EXPECT_EQ(slot.index, ImGuiCol_TabSelected);
  ASSERT_TRUE(LookupImGuiColor("TabUnfocused", slot));
  EXPECT_EQ(slot.index, ImGuiCol_TabDimmed);
  ASSERT_TRUE(LookupImGuiColor("TabUnfocusedActive", slot));
  EXPECT_EQ(slot.index, ImGuiCol_TabDimmedSelected);
  ASSERT_TRUE(LookupImGuiColor("DockingEmptyBg", slot));
  EXPECT_EQ(slot.target, ThemeColorSlot::Target::Dock);
  EXPECT_EQ(slot.index, DockCol_DockingEmptyBg);
  // The newer names are refused even where ImGui has such a colour, so each colour has one
  // spelling in a theme. Case and spaces count too.
  for (const char* absent : {"TabSelected", "TabDimmed", "TabDimmedSelected", "InputTextCursor", "TreeLines",
                             "TabSelectedOverline", "text", "Text ", ""}) {
    EXPECT_FALSE(LookupImGuiColor(absent, slot)) << absent;
  }
}

TEST_F(ThemeServiceTest, EveryRegistrationFaultHasItsMessage) {
  struct Case {
    const char* chunk;
    const char* message;
  };
  // Each chunk has a single fault, so the result does not depend on which check runs first. The
  // name 12 counts as empty because numbers are not converted to strings, and the role in
  // "Keyword.style" fails on its capital letter alone.
  const Case cases[] = {
      {"return {}", "theme: missing meta table"},
      {"return { meta = 'x' }", "theme: missing meta table"},
      {"return 5", "theme: missing meta table"},
      {"return { meta = {} }", "theme: meta.name is empty"},
      {"return { meta = { name = 12 } }", "theme: meta.name is empty"},
      {"return { meta = { name = '' } }", "theme: meta.name is empty"},
      {"return { meta = { name = 't' }, imgui = { [1] = '#fff' } }", "theme imgui: non-string key"},
      {"return { meta = { name = 't' }, imgui = { TabSelected = '#fff' } }",
       "theme imgui: unknown color 'TabSelected'"},
      {"return { meta = { name = 't' }, imgui = { Text = 5 } }", "theme imgui: 'Text' must be a hex string"},
      {"return { meta = { name = 't' }, imgui = { Text = 'red' } }", "theme imgui: bad color value for 'Text'"},
      {"return { meta = { name = 't' }, semantic = { [true] = '#fff' } }", "theme semantic: non-string key"},
      {"return { meta = { name = 't' }, semantic = { accent = {} } }",
       "theme semantic: 'accent' must be a hex string"},
      {"return { meta = { name = 't' }, semantic = { accent = '#12345' } }",
       "theme semantic: bad color value for 'accent'"},
      {"return { meta = { name = 't' }, style = { 1 } }", "theme style: non-string key"},
      {"return { meta = { name = 't' }, style = { WindowMenuButtonPosition = 1 } }",
       "theme style: unknown member 'WindowMenuButtonPosition'"},
      {"return { meta = { name = 't' }, tokens = 'keyword' }", "theme.tokens must be a table"},
      {"return { meta = { name = 't' }, tokens = { '#fff' } }", "theme.tokens: non-string key"},
      {"return { meta = { name = 't' }, tokens = { keyword = 1 } }", "theme.tokens.keyword must be a string"},
      {"return { meta = { name = 't' }, tokens = { ['Keyword.style'] = 'bold' } }",
       "theme.tokens.Keyword.style: unknown syntax style role"},
      {"return { meta = { name = 't' }, tokens = { ['keyword.style'] = 'Bold' } }",
       "theme.tokens.keyword.style: expected normal/bold/italic/bold_italic"},
      {"return { meta = { name = 't' }, tokens = { keyword = 'blue' } }", "theme.tokens.keyword: invalid hex color"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the check after the loop shows that
  // none of the refused themes was stored.
  for (const Case& c : cases) EXPECT_EQ(Refusal(c.chunk), c.message) << c.chunk;
  EXPECT_TRUE(service_.themes().empty());
  // A failed registration logs nothing.
  for (const LogEntry& entry : Logger::Instance().Recent()) EXPECT_EQ(entry.text.find("theme"), std::string::npos);
}

TEST_F(ThemeServiceTest, AcceptedDeclarationIsStoredAndLogged) {
  // A non-table imgui section is skipped, whereas a non-table tokens section is refused. Semantic
  // keys are free text. Style values are not checked at registration, so the string for Alpha
  // passes here.
  ASSERT_TRUE(Register(R"(return {
    meta = { name = ' Night ' },
    imgui = 'ignored when not a table',
    semantic = { accent = '#0F0', ['any key'] = '#00000080' },
    style = { Alpha = '0.5' },
    tokens = { ['keyword.style'] = 'bold', ['comment.style'] = 'bold_italic', ['.style'] = '#fff',
               keyword = '#cc66aa', ['string.custom'] = '#123' },
  })"));
  const Theme* theme = service_.FindTheme(" Night ");  // the name is not trimmed
  ASSERT_NE(theme, nullptr);
  EXPECT_TRUE(HasLog(kLogInfo, "theme registered:  Night "));
  EXPECT_TRUE(theme->imgui_colors.empty());
  ExpectColor(theme->semantic_colors.at("accent"), 0, 1, 0, 1);
  ExpectColor(theme->semantic_colors.at("any key"), 0, 0, 0, 128.0f / 255.0f);
  EXPECT_TRUE(theme->style.valid());
  EXPECT_EQ(theme->token_styles.at("keyword"), TokenFontStyle::Bold);
  EXPECT_EQ(theme->token_styles.at("comment"), TokenFontStyle::BoldItalic);
  // Only the two real roles count as font styles. ".style" has no role before the suffix, so it is
  // taken as an ordinary colour token.
  EXPECT_EQ(theme->token_styles.size(), 2u);
  ExpectColor(theme->token_colors.at(".style"), 1, 1, 1, 1);
  EXPECT_EQ(theme->token_colors.count("keyword"), 1u);
  EXPECT_EQ(theme->token_colors.count("string.custom"), 1u);
}

TEST_F(ThemeServiceTest, RaisingMetamethodIsReportedNotThrown) {
  std::string error;
  // The error is raised when the service first reads a field of the table, and it must come back
  // through the error string. Lua may put a position before the message, hence the search for a
  // part of it.
  EXPECT_FALSE(Register("return setmetatable({}, { __index = function() error('no fields here') end })", &error));
  EXPECT_NE(error.find("no fields here"), std::string::npos) << error;
  // The failing path must leave nothing behind on the Lua stack.
  EXPECT_EQ(lua_gettop(lua_.raw()), 0);
}

TEST_F(ThemeServiceTest, RejectedReRegistrationKeepsTheEarlierTheme) {
  ASSERT_TRUE(Register("return { meta = { name = 'dusk' }, imgui = { Text = '#ff0000' } }"));
  // Lua gives no order for the keys of a table, so the valid Text may be read before the unknown
  // Bogus. The new theme must be complete before it replaces the stored one, or the green text
  // would leak in.
  EXPECT_EQ(Refusal("return { meta = { name = 'dusk' }, imgui = { Text = '#00ff00', Bogus = '#fff' } }"),
            "theme imgui: unknown color 'Bogus'");
  const Theme* theme = service_.FindTheme("dusk");
  ASSERT_NE(theme, nullptr);
  ASSERT_EQ(theme->imgui_colors.size(), 1u);
  ExpectColor(theme->imgui_colors.at("Text"), 1, 0, 0, 1);
  // The kept theme must also still be usable, not just present.
  ASSERT_TRUE(service_.ApplyTheme("dusk", 1.0f));
  ExpectColor(Style().Colors[ImGuiCol_Text], 1, 0, 0, 1);
}

TEST_F(ThemeServiceTest, ReplacementTakesEffectOnlyAtTheNextApply) {
  ASSERT_TRUE(Register("return { meta = { name = 'dusk' }, imgui = { Text = '#ff0000' }, style = { Alpha = 0.5 } }"));
  ASSERT_TRUE(service_.ApplyTheme("dusk", 1.0f));
  // The new declaration has neither Text nor a style table, so whatever remains of them would show
  // that the two were merged.
  ASSERT_TRUE(Register("return { meta = { name = 'dusk' }, imgui = { WindowBg = '#00f' } }"));
  ExpectColor(Style().Colors[ImGuiCol_Text], 1, 0, 0, 1);  // current, but not applied again
  // The theme is looked up again because the registration has replaced the stored one.
  EXPECT_EQ(service_.FindTheme("dusk")->imgui_colors.count("Text"), 0u);
  EXPECT_FALSE(service_.FindTheme("dusk")->style.valid());  // replaced whole
  // Text and Alpha fall back to the base look, since the new declaration no longer sets them.
  ASSERT_TRUE(service_.ApplyTheme("dusk", 1.0f));
  const ImGuiStyle base = Base();
  ExpectColor(Style().Colors[ImGuiCol_Text], base.Colors[ImGuiCol_Text].x, base.Colors[ImGuiCol_Text].y,
              base.Colors[ImGuiCol_Text].z, base.Colors[ImGuiCol_Text].w);
  ExpectColor(Style().Colors[ImGuiCol_WindowBg], 0, 0, 1, 1);
  EXPECT_FLOAT_EQ(Style().Alpha, base.Alpha);
}

TEST_F(ThemeServiceTest, ApplyLaysColoursOverTheBaseAndFeedsTheDockTree) {
  ASSERT_TRUE(Register(R"(return { meta = { name = 'sea' }, imgui = {
    TabActive = '#ff0000', TabUnfocused = '#00ff00', TabUnfocusedActive = '#0000ff',
    DockingPreview = '#11223344', DockingEmptyBg = '#fff' } })"));
  Style().Colors[ImGuiCol_Button] = ImVec4(0.5f, 0.5f, 0.5f, 0.5f);  // a leftover the reset removes
  ASSERT_TRUE(service_.ApplyTheme("sea", 1.0f));
  const ImGuiStyle base = Base();
  ExpectColor(Style().Colors[ImGuiCol_TabSelected], 1, 0, 0, 1);
  ExpectColor(Style().Colors[ImGuiCol_TabDimmed], 0, 1, 0, 1);
  ExpectColor(Style().Colors[ImGuiCol_TabDimmedSelected], 0, 0, 1, 1);
  const ImVec4 button = base.Colors[ImGuiCol_Button];
  ExpectColor(Style().Colors[ImGuiCol_Button], button.x, button.y, button.z, button.w);
  // The fourth pair is the alpha, here 0x44 / 255.
  ExpectColor(dock_.Colors[DockCol_DockingPreview], 0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 0x44 / 255.0f);
  ExpectColor(dock_.Colors[DockCol_DockingEmptyBg], 1, 1, 1, 1);
  EXPECT_EQ(service_.current(), "sea");

  // A theme without dock colours gives the tree its defaults back.
  ASSERT_TRUE(Register("return { meta = { name = 'plain' } }"));
  // The new theme says nothing about the dock, so without a reset the preview colour of "sea"
  // would remain.
  ASSERT_TRUE(service_.ApplyTheme("plain", 1.0f));
  // A newly constructed tree, never installed, supplies the default colours to compare with.
  const DockTree fresh;
  const ImVec4 preview = fresh.Colors[DockCol_DockingPreview];
  ExpectColor(dock_.Colors[DockCol_DockingPreview], preview.x, preview.y, preview.z, preview.w);
}

TEST_F(ThemeServiceTest, StyleValuesAreReadFromTheLiveTable) {
  // The table is kept in a Lua global so that the later chunk can change the very one the theme
  // refers to. The values mix valid entries with wrong types and missing elements.
  lua_.RunChunk(R"(
    style = { Alpha = '0.5', FrameRounding = 7, WindowPadding = { 6 }, FramePadding = 6,
              ItemSpacing = { 'a', 3 }, ButtonTextAlign = { 0.25, 0.75 } }
    return nil)", "style");
  ASSERT_TRUE(Register("return { meta = { name = 'live' }, style = style }"));
  ASSERT_TRUE(service_.ApplyTheme("live", 1.0f));
  const ImGuiStyle base = Base();
  EXPECT_FLOAT_EQ(Style().Alpha, base.Alpha);  // a string is not a number
  EXPECT_FLOAT_EQ(Style().FrameRounding, 7.0f);
  EXPECT_FLOAT_EQ(Style().WindowPadding.x, 6.0f);
  // Within a pair a missing or non-numeric element becomes 0, so { 6 } gives (6, 0) and { 'a', 3 }
  // gives (0, 3). Only a value that is no table at all keeps the base.
  EXPECT_FLOAT_EQ(Style().WindowPadding.y, 0.0f);
  EXPECT_FLOAT_EQ(Style().FramePadding.x, base.FramePadding.x);  // not a table: base kept
  EXPECT_FLOAT_EQ(Style().FramePadding.y, base.FramePadding.y);
  EXPECT_FLOAT_EQ(Style().ItemSpacing.x, 0.0f);
  EXPECT_FLOAT_EQ(Style().ItemSpacing.y, 3.0f);
  EXPECT_FLOAT_EQ(Style().ButtonTextAlign.x, 0.25f);
  EXPECT_FLOAT_EQ(Style().ButtonTextAlign.y, 0.75f);

  // No new registration follows: the service holds a reference to the table and reads it at each
  // apply.
  lua_.RunChunk("style.Alpha = 0.5 style.FrameRounding = nil", "change");
  ASSERT_TRUE(service_.ApplyTheme("live", 1.0f));
  EXPECT_FLOAT_EQ(Style().Alpha, 0.5f);
  // A removed member goes back to the base value, not to the 7 of the previous apply.
  EXPECT_FLOAT_EQ(Style().FrameRounding, base.FrameRounding);
}

TEST_F(ThemeServiceTest, ScaleEdgeValues) {
  ASSERT_TRUE(Register("return { meta = { name = 'big' }, style = { FrameRounding = 4, WindowPadding = { 10, 20 } } }"));
  const ImGuiStyle base = Base();
  // Zero, negative and non-finite scales act like 1, so a bad value can neither collapse the sizes
  // nor spread NaN through the style.
  const float unscaled[] = {1.0f, 0.0f, -2.0f, std::nanf(""), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  for (float scale : unscaled) {
    ASSERT_TRUE(service_.ApplyTheme("big", scale));
    EXPECT_FLOAT_EQ(Style().FrameRounding, 4.0f) << scale;
    EXPECT_FLOAT_EQ(Style().WindowPadding.y, 20.0f) << scale;
    EXPECT_FLOAT_EQ(Style().ScrollbarSize, base.ScrollbarSize) << scale;
  }
  ASSERT_TRUE(service_.ApplyTheme("big", 1.5f));
  // 4 × 1.5 = 6. The scaling comes after the theme's values are laid over the base; in the other
  // order this would still be 4.
  EXPECT_FLOAT_EQ(Style().FrameRounding, 6.0f);  // the theme's own sizes scale too
  EXPECT_FLOAT_EQ(Style().WindowPadding.x, 15.0f);
  EXPECT_FLOAT_EQ(Style().WindowPadding.y, 30.0f);
  // ImGui cuts scaled sizes to whole pixels, so a base of 15 would give 22 and not 22.5.
  EXPECT_FLOAT_EQ(Style().ScrollbarSize, std::trunc(base.ScrollbarSize * 1.5f));
  // Applying again starts from the base: no compounding.
  ASSERT_TRUE(service_.ApplyTheme("big", 1.5f));
  EXPECT_FLOAT_EQ(Style().FrameRounding, 6.0f);
}

TEST_F(ThemeServiceTest, ChangeIsPublishedWithTheName) {
  ASSERT_TRUE(Register("return { meta = { name = 'nimbus-dark-2026' } }"));
  ASSERT_TRUE(service_.ApplyTheme("nimbus-dark-2026", 1.0f));
  // One event in all: applying publishes, registering does not.
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_[0], (nlohmann::json{{"name", "nimbus-dark-2026"}}));
  EXPECT_TRUE(HasLog(kLogInfo, "theme applied: nimbus-dark-2026"));

  // Without a bus nothing is published, and the apply still works.
  ThemeService quiet;
  // The chunk is run directly because the fixture's Register always hands its result to service_.
  std::vector<LuaRef> results;
  ASSERT_TRUE(lua_.RunChunk("return { meta = { name = 'q' } }", "q", &results));
  ASSERT_TRUE(quiet.RegisterTheme(results[0]));
  EXPECT_TRUE(quiet.ApplyTheme("q", 1.0f));
  // Still the single event from before, so the second service did not reach the bus.
  EXPECT_EQ(published_.size(), 1u);
  // TearDown releases only the references of service_, so this one has to let go of its own.
  quiet.ReleaseLuaReferences();
}

TEST_F(ThemeServiceTest, UnknownThemeChangesNothing) {
  ASSERT_TRUE(Register("return { meta = { name = 'a' }, imgui = { Text = '#ff0000' } }"));
  ASSERT_TRUE(service_.ApplyTheme("a", 1.0f));
  // Drops the event of the first apply, so that an empty list afterwards means the failed one
  // published nothing.
  published_.clear();
  EXPECT_FALSE(service_.HasTheme("b"));
  EXPECT_FALSE(service_.ApplyTheme("b", 1.0f));
  // The name is looked up before anything is touched: the current theme, its colours and the bus
  // stay as they were, and a warning is all that is left.
  EXPECT_EQ(service_.current(), "a");
  EXPECT_TRUE(published_.empty());
  ExpectColor(Style().Colors[ImGuiCol_Text], 1, 0, 0, 1);
  EXPECT_TRUE(HasLog(kLogWarn, "unknown theme: b"));
}

TEST_F(ThemeServiceTest, ApplyWithoutDockTreeStillSetsImGuiColours) {
  // TearDown uninstalls the tree once more after this test, so Uninstall must stand being called
  // twice.
  dock_.Uninstall();
  ASSERT_EQ(DockTree::Current(), nullptr);
  // The dock colour is set on purpose: with no tree to receive it, it has to be passed over
  // without stopping the ImGui colours.
  ASSERT_TRUE(Register("return { meta = { name = 'x' }, imgui = { DockingPreview = '#fff', Text = '#000' } }"));
  ASSERT_TRUE(service_.ApplyTheme("x", 1.0f));
  ExpectColor(Style().Colors[ImGuiCol_Text], 0, 0, 0, 1);
}

}  // namespace
}  // namespace drelk
