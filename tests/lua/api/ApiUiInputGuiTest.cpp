// The text-entry members with real input through ImGui's event queue: the single-line field,
// the PIN cells, the submit field and the multi-line field (editing, submit modes, wrap,
// scroll requests, colouring by a script-defined language), each case as frames of steps.
#include <map>

#include "editor/LanguageRegistry.h"
#include "script/Sol.h"
#include "lua/api/UiTestFixture.h"
#include "ui/themes/ThemeService.h"
#include "ui/widgets/MultilineField.h"

namespace drelk::test {
namespace {

using Steps = std::map<int, std::function<void()>>;

// Turns a table of steps into the callback that Frames runs with the frame number. Frames without
// an entry do nothing, so a script states only the moments of input.
std::function<void(int)> Play(Steps steps) {
  return [steps = std::move(steps)](int frame) {
    if (const auto it = steps.find(frame); it != steps.end()) it->second();
  };
}
// The text is captured by value because the step runs long after the call that built it has
// returned.
std::function<void()> Chars(std::string text) {
  return [text] { ImGui::GetIO().AddInputCharactersUTF8(text.c_str()); };
}
// Ctrl is queued ahead of the key, so ImGui already holds it when the key itself goes down.
std::function<void()> Key(ImGuiKey key, bool down, bool ctrl = false) {
  return [=] {
    if (ctrl) ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, down);
    ImGui::GetIO().AddKeyEvent(key, down);
  };
}
// A key pressed at `frame` and released at the next one.
void Press(Steps& steps, int frame, ImGuiKey key, bool ctrl = false) {
  // Both entries are assigned, so a press replaces whatever was planned for its frame and the one
  // after. Two presses must start at least two frames apart, as at 1, 3, 5 and 7 in the PIN cases.
  steps[frame] = Key(key, true, ctrl);
  steps[frame + 1] = Key(key, false, ctrl);
}

// Gives the scripts a language registry and a theme service that belong to the test. They stay as
// constructed until UseLuaAndTheme fills them, so tests that need colours or the 'lua' language
// call it first.
class ApiUiInput : public UiFamilyFixture {
 protected:
  void SetUp() override {
    UiFamilyFixture::SetUp();
    UsePrivateClipboard();
  }
  void MoreServices(RegistrarServices& services) override {
    // The services receive pointers to members of this fixture, so what a test registers later is
    // seen by the fields without another step.
    services.languages = &languages_;
    services.theme = &theme_;
  }

  void UseLuaAndTheme() {
    std::string error;
    lua_State* S = host_->lua.raw();
    sol::state_view view(S);
    const sol::table lua = view.script("return {name = 'Lua', lexer = 'lua', keywords = {'local', 'end'}}");
    ASSERT_TRUE(languages_.RegisterLanguage("lua", lua, error)) << error;
    // The theme table stays on top of the stack, where RegisterTheme reads it at index -1. The pop
    // below restores the stack. Pure red for keywords is the colour that the keyword test counts.
    ASSERT_EQ(luaL_dostring(S, "return {meta = {name = 'probe'}, tokens = {keyword = '#ff0000'}}"), 0);
    ASSERT_TRUE(theme_.RegisterTheme(S, -1, &error)) << error;
    lua_pop(S, 1);
    ASSERT_TRUE(theme_.ApplyTheme("probe", 1.0f));
  }

  // Vertices of `colour` in the draw lists of the host's child windows (the fields' regions).
  static int ChildVertices(ImU32 colour) {
    int count = 0;
    // Fields draw into child windows, so windows without a parent are skipped. Either activity
    // flag is accepted, which keeps the count usable on both sides of a frame change.
    for (ImGuiWindow* window : GImGui->Windows)
      if (window->ParentWindow != nullptr && (window->WasActive || window->Active))
        for (const ImDrawVert& vertex : window->DrawList->VtxBuffer) count += vertex.col == colour;
    return count;
  }

  LanguageRegistry languages_;
  ThemeService theme_;
};

TEST_F(ApiUiInput, InputTextReportsTypingEnterAndOutsideChanges) {
  // F counts frames from 0, in step with the numbers used by Play. Each log entry reads E for
  // entered, C for changed, then the text and the active flag, so "-Cab:true" is a change to "ab"
  // while editing.
  const LuaRef fn = Function(R"(
    S = {} LOG = {}
    return function()
      F = (F or -1) + 1
      if F == 0 then ui.focus_next_item() end
      if F == 6 then S.text = "" end
      local entered, changed = ui.input_text("Name", S, 200)
      LOG[F] = (entered and "E" or "-") .. (changed and "C" or "-") .. tostring(S.text) .. ":" .. tostring(S.active)
    end)");
  // Focus is requested at frame 0 and the first character is sent at frame 2, when the field is
  // already active.
  Steps steps{{2, Chars("a")}, {3, Chars("b")}};
  Press(steps, 5, ImGuiKey_Enter);
  // Enter ended editing; a click-free way back in: focus again and type after the clear.
  Frames(fn, 8, Play(steps));
  EXPECT_EQ(Value("LOG[0]"), "--nil:false");
  EXPECT_EQ(Value("LOG[2]"), "-Ca:true");
  EXPECT_EQ(Value("LOG[3]"), "-Cab:true");
  EXPECT_EQ(Value("LOG[4]"), "--ab:true");
  // Enter reports entered but not changed, since the text was already stored at frame 3, and it
  // ends editing within the same call.
  EXPECT_EQ(Value("LOG[5]"), "E-ab:false");
  // The script itself cleared the text at frame 6. That must not come back as a change made by the
  // user.
  EXPECT_EQ(Value("LOG[7]"), "--:false");
}

TEST_F(ApiUiInput, ClearingTheTextWhileEditingEmptiesTheField) {
  const LuaRef fn = Function(R"(
    S = {}
    return function()
      F = (F or -1) + 1
      if F == 0 then ui.focus_next_item() end
      if F == 4 then S.text = "" end
      ui.input_text("Name", S, 200)
    end)");
  // At frame 4 the script empties the text while the field is being edited. If the field kept its
  // own buffer, the later "z" would give "abcz".
  Frames(fn, 7, Play({{2, Chars("abc")}, {5, Chars("z")}}));
  EXPECT_EQ(Value("S.text"), "z") << "the field reloaded the empty text with the cursor at the end";
}

TEST_F(ApiUiInput, PasswordMasksOnlyForTheExactKind) {
  // Compares pictures, because the mask is not visible in the state. A masked "ab" must look
  // exactly like a plain "**", which has the same length.
  auto pixels = [&](const char* text, const char* kind) {
    const LuaRef fn = Function(std::string("return function() ui.input_text('P', {text = '") + text + "'}, 200, '" +
                               kind + "') end");
    // Two frames are drawn first, so that the picture is taken of a settled layout.
    Frames(fn, 2);
    return Pixels(fn);
  };
  const std::vector<uint8_t> stars = pixels("**", "text");
  EXPECT_EQ(pixels("ab", "password"), stars);
  EXPECT_NE(pixels("ab", "PASSWORD"), stars);
}

TEST_F(ApiUiInput, CapsCutWholeCharacters) {
  // Each "é" takes two bytes, so the long texts have 2000 bytes, and the one with a leading "x"
  // has 2001.
  ASSERT_TRUE(Draw(R"(
    S = {text = string.rep("é", 1000)} T = {text = string.rep("é", 1000)} E = {text = "x" .. string.rep("é", 1000)}
    return function()
      R1, R2 = ui.input_text("a", S, 200)
      ui.input_text_enter("b", T)
      ui.combo("c", E, {"one"}, 200, "editable")
    end)"));
  EXPECT_EQ(Value("R2"), "true") << "the cut text differs from the stored one";
  // 1022 bytes are 511 whole characters. One byte more would keep half of the next one.
  EXPECT_EQ(Value("#S.text"), "1022");
  EXPECT_EQ(Value("#T.text"), "1022");
  // 0xC3 is the first of the two bytes of "é". A text ending in it would have been cut inside a
  // character.
  EXPECT_EQ(Value("S.text:byte(-1) ~= 0xC3 and T.text:byte(-1) ~= 0xC3"), "true");
  EXPECT_EQ(Value("#E.text"), "2001") << "the editable combo keeps the long text until it is edited";
}

TEST_F(ApiUiInput, PinCellsFollowTheirScript) {
  // Six digits, as many as the field has cells when no length is given, so the paste case fills it
  // completely.
  ImGui::SetClipboardText("123456");
  struct Case {
    const char* name;
    const char* setup;  // Lua run before the frames: S, N (length), R (focus requests by frame)
    int frames;
    std::function<void(Steps&)> input;
    const char* expectCells;
    const char* expectText;
  };
  // A cell without a digit shows as a space in the cells text and is left out of the joined text:
  // '12a4' becomes "12 4    " and "124".
  const Case cases[] = {
      {"digits only, length 8", "S = {text = '12a4'} N = 8", 1, {}, "12 4    ", "124"},
      {"empty", "S = {}", 1, {}, "      ", ""},
      {"typing advances", "S = {} R = {[0] = 1}", 5,
       [](Steps& s) {
         // No arrow key is sent between the two digits, so the second lands in the next cell only
         // if typing moved the focus there.
         s[1] = Chars("5");
         s[3] = Chars("7");
       },
       "57    ", "57"},
      {"paste fills and focuses the last", "S = {} R = {[0] = 1}", 7,
       [](Steps& s) {
         Press(s, 2, ImGuiKey_V, true);  // shortcut routes are granted a frame after they are asked for
         // After the paste the last cell has the focus, so 9 replaces the pasted 6 and gives
         // "123459".
         s[5] = Chars("9");
       },
       "123459", "123459"},
      {"a letter is ignored", "S = {} R = {[0] = 1}", 3, [](Steps& s) { s[1] = Chars("a"); }, "      ", ""},
      {"backspace in an empty cell goes back", "S = {text = '123'} R = {[0] = 1}", 12,
       [](Steps& s) {
         // Three steps to the right lead from the first cell to the empty fourth one. Backspace
         // there returns to the third, and the 7 typed afterwards takes the place of the 3.
         Press(s, 1, ImGuiKey_RightArrow);
         Press(s, 3, ImGuiKey_RightArrow);
         Press(s, 5, ImGuiKey_RightArrow);
         Press(s, 7, ImGuiKey_Backspace);
         s[10] = Chars("7");
       },
       "127   ", "127"},
      {"left in the first cell stays", "S = {text = '1'} R = {[0] = 1}", 5,
       [](Steps& s) {
         Press(s, 1, ImGuiKey_LeftArrow);
         s[3] = Chars("4");
       },
       "41    ", "41"},  // the caret moved before the selected digit, which stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lua globals outlive a case, so F, N and R are reset before the setup runs and may set N or R
    // again. Without this the frame count would go on from the previous case.
    const LuaRef fn = Function(std::string("F = nil N = nil R = {} ") + c.setup + R"(
      return function()
        F = (F or -1) + 1
        ui.pin_input("otp", S, 240, 8, R[F] or 0, N)
      end)");
    Steps steps;
    if (c.input) c.input(steps);
    Frames(fn, c.frames, Play(steps));
    EXPECT_EQ(Value("S._cells"), c.expectCells);
    EXPECT_EQ(Value("S.text"), c.expectText) << ImGui::GetClipboardText();
    // Every case uses the same field name. Dropping the active item and drawing one more frame
    // keeps the focus of this case out of the next.
    ImGui::ClearActiveID();
    Frames(fn, 1);
  }
}

TEST_F(ApiUiInput, PinFocusRequestsAndGeometry) {
  // The requests for frames 0, 1 and 2 are 1, 1 and 2. From frame 1 on the focus is cleared before
  // the field is drawn, so ACTIVE is true only where the request number is a new one.
  const LuaRef fn = Function(R"(
    S = {} ACTIVE = {}
    local requests = {[0] = 1, 1, 2}
    return function()
      F = (F or -1) + 1
      if F > 0 then ui.clear_input_focus() end
      ui.pin_input("otp", S, 240, 8, requests[F] or 0)
      ACTIVE[F] = S.active
    end)");
  Frames(fn, 3);
  EXPECT_EQ(Value("ACTIVE[0]"), "true");
  EXPECT_EQ(Value("ACTIVE[1]"), "false") << "the same request number focuses once";
  EXPECT_EQ(Value("ACTIVE[2]"), "true");
  EXPECT_EQ(Value("S._focus_request"), "2");

  // With no length given there are six cells. A spacing of 1000 cannot fit into a width of 60, and
  // a width of 0 leaves no room at all.
  ASSERT_TRUE(Draw(R"(return function()
      ui.pin_input("wide", {}, 60, 1000, 0) test_item()
      ui.pin_input("none", {}, 0, 4, 0) test_item()
    end)"));
  ASSERT_EQ(probe_.items.size(), 2u);
  EXPECT_NEAR(probe_.items[0].GetWidth(), 60.0f, 0.5f) << "the spacing shrinks so every cell keeps 1 pixel";
  // Six cells of at least 1 pixel with no spacing between them give 6, even for the width 0.
  EXPECT_NEAR(probe_.items[1].GetWidth(), 6.0f, 0.5f);
}

TEST_F(ApiUiInput, MultilineEditsLongTextsAndGrows) {
  const LuaRef fn = Function(R"(
    S = {text = string.rep("x", 100000)} E = {}
    return function()
      F = (F or -1) + 1
      if F == 0 then ui.focus_next_item() end
      if F < 5 then ui.input_text_multiline("long", S, 300, 100) end
      if F == 5 then ui.focus_next_item() end
      if F >= 5 then ui.input_text_multiline("empty", E, 300, 100) end
    end)");
  Steps steps;
  // Ctrl+End moves the caret behind the last of the 100000 characters, so the "y" is appended and
  // the text ends in "xy".
  Press(steps, 2, ImGuiKey_End, true);
  steps[4] = Chars("y");
  // Nine portions of 1000 characters, one per frame from 7 to 15, go into the field that started
  // empty. Its buffer has to grow while it is being edited, and all 9000 must arrive.
  for (int i = 0; i < 9; ++i) steps[7 + i] = Chars(std::string(1000, 'a'));
  Frames(fn, 17, Play(steps));
  EXPECT_EQ(Value("#S.text"), "100001");
  EXPECT_EQ(Value("S.text:sub(-2)"), "xy");
  EXPECT_EQ(Value("#E.text"), "9000");
}

TEST_F(ApiUiInput, MultilineSubmitModes) {
  struct Case {
    const char* submit;
    bool ctrl;
    const char* result;
    const char* text;
  };
  // By default Enter submits and Ctrl+Enter adds a line. 'newline' swaps the two. The submitting
  // key must not leave a line break in the text.
  const Case cases[] = {
      {"nil", false, "true", "ab"},
      {"nil", true, "false", "ab\n"},
      {"'newline'", false, "false", "ab\n"},
      {"'newline'", true, "true", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.submit) + (c.ctrl ? " ctrl" : ""));
    // The submit value is pasted in as Lua source, which is why the strings in the table carry
    // their own quotes. SUBMITTED keeps a true result from any frame, because the call reports it
    // only once.
    const LuaRef fn = Function(std::string(R"(
      S = {} SUBMITTED = false F = nil
      return function()
        F = (F or -1) + 1
        if F == 0 then ui.focus_next_item() end
        if ui.input_text_multiline("m", S, 300, 100, false, )") + c.submit + R"() then SUBMITTED = true end
        ACTIVE = S.active
      end)");
    Steps steps{{2, Chars("ab")}};
    Press(steps, 3, ImGuiKey_Enter, c.ctrl);
    Frames(fn, 6, Play(steps));
    EXPECT_EQ(Value("SUBMITTED"), c.result);
    EXPECT_EQ(Value("S.text"), c.text);
    EXPECT_EQ(Value("ACTIVE"), c.result == std::string("true") ? "false" : "true") << "submitting ends editing";
  }
}

TEST_F(ApiUiInput, ReadOnlyAndDisabledNeverWriteText) {
  // D starts with a stale `active = true`. The disabled field has to correct that flag even though
  // it must leave the text alone.
  const LuaRef fn = Function(R"(
    R = {text = "abc"} D = {text = "abc", active = true} RES = {}
    return function()
      F = (F or -1) + 1
      if F == 0 then ui.focus_next_item() end
      RES[1] = ui.input_text_multiline("r", R, 300, 60, false, nil, nil, true)
      RES[2] = ui.input_text_multiline("d", D, 300, 60, true)
    end)");
  // The character is typed while the read-only field has the focus, so an unchanged text shows
  // that the input was refused.
  Frames(fn, 4, Play({{2, Chars("x")}}));
  EXPECT_EQ(Value("R.text"), "abc");
  EXPECT_EQ(Value("R.active"), "true") << "a read-only field can still be focused for selection";
  EXPECT_EQ(Value("D.text"), "abc");
  EXPECT_EQ(Value("D.active"), "false");
  EXPECT_EQ(Value("RES[1] or RES[2]"), "false");
  ASSERT_TRUE(Draw("N = {} return function() ui.input_text_multiline('n', N) end"));
  EXPECT_EQ(Value("N.text"), "") << "an editable field writes the empty text back";
}

TEST_F(ApiUiInput, WrapModes) {
  UseLuaAndTheme();
  struct Case {
    const char* args;
    bool wraps;
  };
  // The arguments are language, read-only and wrap. Without a usable wrap value a language turns
  // wrapping on. 'none' switches it off again, and the number 5 counts as not given: it wraps with
  // 'lua' and does not without.
  const Case cases[] = {
      {"nil, nil, 'word'", true}, {"'lua'", true},          {"nil", false},
      {"nil, nil, 5", false},     {"'lua', nil, 5", true}, {"'lua', nil, 'none'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The text is 300 bytes without a line break, so more than one visual line can only come from
    // wrapping.
    ASSERT_TRUE(Draw(std::string("W = {text = string.rep('word ', 60)} return function() "
                                 "ui.input_text_multiline('w', W, 200, 100, false, nil, ") +
                     c.args + ") end"));
    EXPECT_EQ(Value("W.visual_lines > 1"), c.wraps ? "true" : "false");
    EXPECT_EQ(Value("W.layout_text == W.text"), "true");
  }
}

TEST_F(ApiUiInput, ScrollRequests) {
  // Twenty lines of eight bytes each: line k starts at 8 * k.
  struct Case {
    const char* request;
    const char* offsetAtCall;
    const char* offsetAfter;  // visible_offset on the next frame, from the scroll position
    const char* requestAfter;
  };
  // Offset 35 lies in the line that starts at 32. 1e9 is cut to the text length, 20 * 8 = 160. NaN
  // becomes 0, while the string '12' is no request and stays in the state.
  const Case cases[] = {
      {"0", "0", "0", "nil"},
      {"35", "35", "32", "nil"},  // mid line 5: four lines above it
      {"1e9", "160", "large", "nil"},
      {"0/0", "0", "0", "nil"},
      {"'12'", "0", "0", "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Takes away a redraw left over from earlier work, so that the check below sees only what this
    // case asked for.
    host_->scheduler.ConsumeRedraw();
    const LuaRef fn = Function(std::string(R"(
      local lines = {} for i = 0, 19 do lines[#lines + 1] = string.format("line %02d\n", i) end
      S = {text = table.concat(lines)} F = nil
      return function()
        F = (F or -1) + 1
        if F == 1 then S.scroll_to = )") + c.request + R"( end
        ui.input_text_multiline("s", S, 300, 100)
        if F == 1 then AT_CALL = S.visible_offset end
      end)");
    // The request is set at frame 1, the second of these two. In that same call the offset is the
    // requested one, and later frames work it out from the real scroll position.
    Frames(fn, 2);
    EXPECT_EQ(Value("AT_CALL"), c.offsetAtCall);
    EXPECT_EQ(Value("S.scroll_to"), c.requestAfter);
    // A redraw is asked for exactly when the request was used and removed. The ignored string must
    // not cause one.
    EXPECT_EQ(host_->scheduler.ConsumeRedraw(), std::string(c.requestAfter) == "nil");
    Frames(fn, 2);
    // The view cannot scroll so far that the end of the text is its first line. Where it stops
    // depends on the line height, so only an offset beyond the tenth line is required.
    if (std::string(c.offsetAfter) == "large")
      EXPECT_GT(std::stoi(Value("S.visible_offset")), 80);
    else
      EXPECT_EQ(Value("S.visible_offset"), c.offsetAfter);
  }
}

TEST_F(ApiUiInput, AHiddenFieldLeavesItsKeys) {
  // The 5000 pixel high dummy pushes the field out of the visible area. The four keys hold values
  // that the field would not produce itself, so any write to them would show.
  ASSERT_TRUE(Draw(R"(
    S = {text = "a", visual_lines = -7, layout_text = "keep", visible_offset = -1, scroll_to = 3}
    return function() ui.dummy(10, 5000) ui.input_text_multiline("h", S, 300, 100) end)", 2));
  EXPECT_EQ(Value("tostring(S.visual_lines) .. S.layout_text .. tostring(S.visible_offset) .. tostring(S.scroll_to)"),
            "-7keep-13");
}

TEST_F(ApiUiInput, KeywordsTakeTheThemeColourWithTheTextAlpha) {
  UseLuaAndTheme();
  // Red comes from the theme's keyword colour, and the alpha 128 from the 80 at the end of the
  // pushed text colour.
  const ImU32 red = IM_COL32(255, 0, 0, 128);
  int coloured = -1;
  const auto count = [&] { coloured = ChildVertices(red); };
  ASSERT_TRUE(Draw(R"(
    T = {text = "local a\nlocal b = 1 end"}
    return function()
      ui.push_style_color("Text", "#FFFFFF80")
      ui.input_text_multiline("code", T, 400, 100, false, nil, "lua")
      ui.pop_style_color(1)
    end)", 2, {}, count));
  // Each glyph is a quad of four vertices, so the 13 letters give 52. More would mean that other
  // text was coloured as well.
  EXPECT_EQ(coloured, 4 * (5 + 5 + 3)) << "two 'local' and one 'end'";
  // The hook belongs to the thread and must be empty after the call, or text drawn later would
  // pass through it too.
  EXPECT_EQ(ThreadTextDrawHook().function, nullptr);

  // 8200 lines of 8 bytes make 65600 bytes, just above the limit of 65536.
  ASSERT_TRUE(Draw(R"(
    B = {text = string.rep("local a\n", 8200)}
    return function()
      ui.push_style_color("Text", "#FFFFFF80")
      ui.input_text_multiline("big", B, 400, 100, false, nil, "lua")
      ui.pop_style_color(1)
    end)", 2, {}, count));
  EXPECT_GT(std::stoi(Value("#B.text")), 65536);
  EXPECT_EQ(coloured, 0) << "texts over 65536 bytes stay plain";

  // A state whose write raises: the call ends in an error and the hook slot is empty again.
  Draw(R"(
    local X = setmetatable({}, {__newindex = function() error("no writes") end})
    return function() ui.input_text_multiline("x", X, 300, 60, false, nil, "lua") end)");
  // The result of Draw is not asserted above, because that script is meant to fail. What counts is
  // that the hook is cleared on the way out through the error.
  EXPECT_EQ(ThreadTextDrawHook().function, nullptr);
}

}  // namespace
}  // namespace drelk::test
