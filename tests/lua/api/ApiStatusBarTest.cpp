// drelk.statusbar.add_item and the item handle's methods against a real panel registry: the
// wrapper's type errors at the plug-in's line, the native content rules, segments through
// the fixture `widget` module, and what each method changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// Joins a real PanelRegistry to a Lua host, so a test can run plug-in code and then inspect the
// stored StatusItem directly. No window or frame is involved: what is checked is the registry's
// data, the log, the raised errors and the redraw requests.
struct StatusHost {
  // Passing false leaves the fixture folder off the package path, so that require('widget') fails
  // in plug-in code.
  explicit StatusHost(bool withWidget = true) {
    host = std::make_unique<test::LuaHost>([this](RegistrarServices& services) { services.panels = &panels; });
    if (withWidget) host->lua.AddPackagePath(std::string(DRELK_TEST_FIXTURES) + "/lua/fixtures/statusbar");
  }
  // The items hold Lua functions and must release them before the Lua state closes, so the order
  // of these two steps matters.
  ~StatusHost() {
    panels.status_items.clear();
    host.reset();
  }
  // With a leading '=' Lua uses the rest of the chunk name as it stands, so error positions read
  // "plugin:3:" and can be compared exactly.
  void Run(const std::string& code) { host->Run(code, "=plugin"); }
  // The error text of a chunk expected to fail.
  std::string Fails(const std::string& code) { return host->Fails(code, "=plugin"); }
  // Returns null for an unknown id. The pointer leads into the registry's own list, so fetch it
  // again after adding or removing items.
  const StatusItem* Item(const std::string& id) const {
    for (const StatusItem& item : panels.status_items) {
      if (item.id == id) return &item;
    }
    return nullptr;
  }
  std::string GlobalText(const char* name) { return host->lua.view()[name].get<std::string>(); }

  // Declared before host, and so destroyed after it: the host's services point at this registry.
  PanelRegistry panels;
  std::unique_ptr<test::LuaHost> host;
};

// Without a registry the whole drelk.statusbar table is absent, so a plug-in can test for it
// instead of meeting functions that fail.
TEST(ApiStatusBarTest, InstallsNothingWithoutAPanelRegistry) {
  test::LuaHost host;
  host.Run("assert(drelk.statusbar == nil)");
}

// A traceback through the wrappers names the chunk of the region checks, as for add_view.
TEST(ApiStatusBarTest, TheWrappersRunUnderThePanelHeaderChunk) {
  StatusHost h;
  h.Run(R"(
    assert(debug.getinfo(drelk.statusbar.add_item, 'S').source == '=panel-header-validation')
    local item = assert(drelk.statusbar.add_item({ text = 'a' }))
    assert(debug.getinfo(item.set_segments, 'S').source == '=panel-header-validation')
  )");
}

TEST(ApiStatusBarTest, WrapperTypeErrorsPointAtThePluginsLine) {
  StatusHost h;
  const std::string fn = "local f = function() end\n";
  struct Case {
    std::string spec;
    std::string message;
  };
  // A width is either a positive number of pixels or a string holding a positive number of font
  // heights. Zero, negatives, NaN (0/0), words and booleans all get the same message. Edge
  // placement is refused as soon as one of its conditions fails: a text beside the icon, the right
  // side, or no flyout.
  const Case cases[] = {
      {"'text'", "drelk.statusbar.add_item: expected a table"},
      {"{ text = 'a', order = '5' }", "drelk.statusbar.add_item.order: expected a number"},
      {"{ text = 'a', flyout = {} }", "drelk.statusbar.add_item.flyout: expected a function"},
      {"{ text = 'a', flyout = f, flyout_width = 0 }",
       "drelk.statusbar.add_item.flyout_width: expected px or a font-height string"},
      {"{ text = 'a', flyout = f, flyout_width = -3 }",
       "drelk.statusbar.add_item.flyout_width: expected px or a font-height string"},
      {"{ text = 'a', flyout = f, flyout_width = 0/0 }",
       "drelk.statusbar.add_item.flyout_width: expected px or a font-height string"},
      {"{ text = 'a', flyout = f, flyout_width = 'wide' }",
       "drelk.statusbar.add_item.flyout_width: expected px or a font-height string"},
      {"{ text = 'a', flyout = f, flyout_width = true }",
       "drelk.statusbar.add_item.flyout_width: expected px or a font-height string"},
      {"{ text = 'a', box = 1 }", "drelk.statusbar.add_item.box: expected a boolean"},
      {"{ text = 'a', box = true, box_width = '0' }",
       "drelk.statusbar.add_item.box_width: expected px or a font-height string"},
      {"{ text = 'a', placement = 'middle' }", "drelk.statusbar.add_item.placement: expected inline or edge"},
      {"{ icon = 'gear', text = 'x', flyout = f, placement = 'edge' }",
       "drelk.statusbar.add_item.placement: edge requires a left icon with a flyout"},
      {"{ icon = 'gear', side = 'right', flyout = f, placement = 'edge' }",
       "drelk.statusbar.add_item.placement: edge requires a left icon with a flyout"},
      {"{ icon = 'gear', placement = 'edge' }",
       "drelk.statusbar.add_item.placement: edge requires a left icon with a flyout"},
      // The first failing step wins.
      {"{ order = 'x', box = 1 }", "drelk.statusbar.add_item.order: expected a number"},
  };
  for (const Case& c : cases) {
    // A traceback may follow the message, so only the text up to the first line break is compared.
    // If there is none, find gives npos and substr keeps the whole string.
    const std::string error = h.Fails(fn + "\ndrelk.statusbar.add_item(" + c.spec + ")");
    // Level 2: the position is the plug-in's call on line 3, not the wrapper.
    EXPECT_EQ(error.substr(0, error.find('\n')), "plugin:3: " + c.message) << c.spec;
  }
  // A refused call must leave nothing behind, so the single item counted further down can only
  // come from the valid call.
  EXPECT_TRUE(h.panels.status_items.empty());
  h.Run(R"(
    local f = function() end
    edge = drelk.statusbar.add_item({ icon = 'gear', flyout = f, placement = 'edge', side = 'left', text = '' })
    assert(edge and edge.id:match('^panel:%d+$'))
  )");
  ASSERT_EQ(h.panels.status_items.size(), 1u);
  EXPECT_EQ(h.panels.status_items[0].placement, "edge");
}

// Content refusals differ from the type errors above: add_item does not raise but returns nil, and
// the reason appears only in the log.
TEST(ApiStatusBarTest, ContentRulesRefuseWithALoggedError) {
  StatusHost h;
  test::LogCapture log;
  struct Case {
    std::string spec;
    std::string message;
  };
  // An option can be refused for being present at all: on_click = false fails although it is
  // falsy. An empty segments list counts as no content, so it gets the same message as an empty
  // table.
  const Case cases[] = {
      {"{ text = 'a', on_click = false }", "statusbar.add_item: actions belong in plugin menus or panels, not on_click"},
      {"{ side = 'right', segments = { { text = 'run' } } }", "statusbar.add_item: side='right' requires an icon or text"},
      {"{ flyout = function() end, segments = { { text = 'run' } } }",
       "statusbar.add_item: a flyout needs an icon or text to click"},
      {"{}",
       "statusbar.add_item: needs an icon, text or segments (put controls in a flyout, shortcuts on commands, modals "
       "in drelk.overlays)"},
      {"{ segments = {} }",
       "statusbar.add_item: needs an icon, text or segments (put controls in a flyout, shortcuts on commands, modals "
       "in drelk.overlays)"},
  };
  for (const Case& c : cases) {
    // The nil check sits inside the Lua chunk, so a raised error would fail the run as well.
    h.Run("assert(drelk.statusbar.add_item(" + c.spec + ") == nil)");
    EXPECT_TRUE(log.Has(kLogError, c.message)) << c.spec;
  }
  EXPECT_TRUE(h.panels.status_items.empty());
}

TEST(ApiStatusBarTest, StoresWhatTheOptionsSay) {
  StatusHost h;
  test::LogCapture log;
  h.Run(R"(
    local f = function() end
    a = drelk.statusbar.add_item({ text = 'A', title = 'tip', side = 'RIGHT', order = 5000000, flyout = f,
      flyout_width = '26', box = true, box_width = 5000, icon_scale = 1.5, text_scale = 0.9, render = f })
    b = drelk.statusbar.add_item({ icon = 'gear', side = 'right', flyout_width = 300, box_width = 40 })
    c = drelk.statusbar.add_item({ text = 'C', box = true, box_width = '3.5', flyout = f, flyout_width = 320,
      render = setmetatable({}, { __call = f }) })
    d = drelk.statusbar.add_item({ text = 'D', render = 42 })
    ids = { a.id, b.id, c.id, d.id }
  )");
  // Lua arrays start at 1, so ids[1] belongs to a and ids[4] to d.
  sol::table ids = h.host->lua.view()["ids"];
  // These pointers are taken after the last add_item, so the list does not change while they are
  // in use.
  const StatusItem* a = h.Item(ids[1]);
  const StatusItem* b = h.Item(ids[2]);
  const StatusItem* c = h.Item(ids[3]);
  const StatusItem* d = h.Item(ids[4]);
  ASSERT_TRUE(a && b && c && d);
  // The side is matched by exact spelling. 'RIGHT' is not 'right', and it falls back to the left
  // without an error.
  EXPECT_EQ(a->side, "left");
  // An order out of range is limited rather than refused: 5000000 becomes 1000000, and a warning
  // is logged.
  EXPECT_EQ(a->order, 1000000.0f);
  EXPECT_TRUE(log.Has(kLogWarn, "statusbar.add_item.order: invalid number; using bounded ordering"));
  // The option's type picks the field. The string '26' fills the font-height field and leaves the
  // pixel field at 0, whereas the number 320 given for c goes into the pixel field.
  EXPECT_EQ(a->flyout_width_em, 26.0f);
  EXPECT_EQ(a->flyout_width, 0.0f);
  EXPECT_TRUE(a->box);
  // Pixel widths have an upper bound too: 5000 is stored as 2000.
  EXPECT_EQ(a->box_width, 2000.0f);
  EXPECT_EQ(a->icon_scale, 1.5f);
  // 0.9 has no exact binary form, so it is compared with a tolerance; 1.5 above is exact.
  EXPECT_FLOAT_EQ(a->text_scale, 0.9f);
  EXPECT_EQ(a->title, "tip");
  EXPECT_TRUE(a->render.valid());
  EXPECT_EQ(a->placement, "inline");
  // Widths without a flyout or without box have no effect.
  EXPECT_EQ(b->side, "right");
  EXPECT_FALSE(b->flyout.valid());
  EXPECT_EQ(b->flyout_width, 0.0f);
  EXPECT_FALSE(b->box);
  EXPECT_EQ(b->box_width, 0.0f);
  EXPECT_EQ(c->box_width_em, 3.5f);
  EXPECT_EQ(c->flyout_width, 320.0f);
  // A table with a __call metamethod is accepted as a callback, as a function is.
  EXPECT_TRUE(c->render.valid());
  // A render value that cannot be called is dropped, and the item is still created.
  EXPECT_FALSE(d->render.valid());
  // Ids come from the registry's one counter.
  EXPECT_EQ(std::string(ids[1]), "panel:1");
  EXPECT_EQ(std::string(ids[4]), "panel:4");
}

// Checks the rules for segment rows and the path of their colours: each colour goes through the
// `widget` module with a label naming the property, and the value that comes back is stored.
TEST(ApiStatusBarTest, SegmentsAreValidatedAndColouredThroughWidget) {
  StatusHost h;
  h.Run(R"(
    widget = require('widget')
    item = drelk.statusbar.add_item({ text = 'plain', segments = {
      { text = 'two\nlines', color = 'red' }, { text = 'b', bg_color = '#123' }, { text = '' } } })
    assert(item)
    assert(widget.calls[1].label == 'statusbar.segments.color' and widget.calls[1].value == 'red')
    assert(widget.calls[2].label == 'statusbar.segments.bg_color')
  )");
  // The handle's id is the link from the Lua side to the stored item, so it is read once and used
  // for every later lookup.
  const std::string id = h.host->lua.view()["item"]["id"].get<std::string>();
  const StatusItem* item = h.Item(id);
  ASSERT_TRUE(item);
  ASSERT_EQ(item->segments.size(), 3u);
  // The name 'red' is stored in its resolved form, #ff0000, and the line break in the text
  // survives. The order of the fields is text, colour, background.
  EXPECT_EQ(item->segments[0], (StatusSegment{"two\nlines", "#ff0000", ""}));
  EXPECT_EQ(item->segments[1], (StatusSegment{"b", "", "#123"}));

  struct Case {
    std::string rows;
    std::string message;
  };
  // Row numbers in the messages count from 1, as in Lua. The doubled backslashes reach Lua as its
  // own escapes, so '\\t' in the C++ string becomes a real tab in the segment's text.
  const Case cases[] = {
      {"'x'", "statusbar.segments: expected an ordered list"},
      {"{ [1.5] = { text = 'a' } }", "statusbar.segments: expected a dense ordered list"},
      {"{ a = { text = 'a' } }", "statusbar.segments: expected a dense ordered list"},
      {"{ { text = 'tab\\there' } }",
       "statusbar.segments[1]: expected text without control characters except line breaks"},
      {"{ { text = 'cr\\r' } }", "statusbar.segments[1]: expected text without control characters except line breaks"},
      {"{ 'row' }", "statusbar.segments[1]: expected text without control characters except line breaks"},
      {"{ { text = 'a' }, { color = 'red' } }",
       "statusbar.segments[2]: expected text without control characters except line breaks"},
      {"{ { text = 'a', colour = 'red' } }", "statusbar.segments[1]: unknown property colour"},
      {"big(513)", "statusbar.segments: expected at most 512 ordered runs"},
  };
  // Global, so that the chunks built below can call it. It makes n valid rows, which leaves the
  // count as the only possible reason for refusal.
  h.Run("function big(n) local t = {} for i = 1, n do t[i] = { text = 'r' } end return t end");
  for (const Case& c : cases) {
    // Every bad list goes in through both entry points. The message must be the same, since it
    // names statusbar.segments and not the function called.
    for (const std::string& call : {"item:set_segments(" + c.rows + ")",
                                    "drelk.statusbar.add_item({ text = 'x', segments = " + c.rows + " })"}) {
      const std::string error = h.Fails("\n" + call);
      EXPECT_EQ(error.substr(0, error.find('\n')), "plugin:2: " + c.message) << call;
    }
  }
  // A hole: # may give 1 or 3, and either message is the documented one.
  const std::string hole = h.Fails("item:set_segments({ [1] = { text = 'a' }, [3] = { text = 'c' } })");
  EXPECT_TRUE(hole.find("statusbar.segments: expected a dense ordered list") != std::string::npos ||
              hole.find("statusbar.segments: expected at most 512 ordered runs") != std::string::npos)
      << hole;
  h.Run("assert(item:set_segments(big(512)) == true)");
  // The limit is inclusive: 512 runs are stored, while 513 are refused above.
  EXPECT_EQ(h.Item(id)->segments.size(), 512u);
  // What widget.color raises reaches the plug-in.
  EXPECT_NE(h.Fails("item:set_segments({ { text = 'a', color = 'mauve' } })").find("widget.color: unknown colour mauve"),
            std::string::npos);
}

TEST(ApiStatusBarTest, ColoursFailWithoutTheWidgetModule) {
  StatusHost h(false);
  // Segments without a colour never need the `widget` module, so this call works although the
  // module cannot be found.
  h.Run("item = drelk.statusbar.add_item({ text = 'plain', segments = { { text = 'no colour' } } })");
  EXPECT_NE(h.Fails("drelk.statusbar.add_item({ text = 'x', segments = { { text = 'a', color = 'red' } } })")
                .find("module 'widget' not found"),
            std::string::npos);
  EXPECT_NE(h.Fails("item:set_icon('gear', '#fff')").find("module 'widget' not found"), std::string::npos);
  // The same method succeeds once no colour is passed, so only the colour argument depends on the
  // module.
  h.Run("assert(item:set_icon('gear') == true)");
}

// Each method returns true when it changed something and false when it did not. The redraw request
// is checked along with it, so that repeated calls with equal values cost no frames.
TEST(ApiStatusBarTest, MethodsReportChangesAndRequestFrames) {
  StatusHost h;
  FrameScheduler& scheduler = h.host->scheduler;
  h.Run(R"(
    item = drelk.statusbar.add_item({ text = 'T', flyout = function() end })
    plain = drelk.statusbar.add_item({ text = 'P' })
  )");
  const std::string id = h.host->lua.view()["item"]["id"].get<std::string>();
  // Drops any request left over from add_item. ConsumeRedraw clears the flag as it reads it, so
  // the next true must come from set_icon.
  scheduler.ConsumeRedraw();
  h.Run("assert(item:set_icon('gear', 'red') == true)");
  EXPECT_TRUE(scheduler.ConsumeRedraw());
  EXPECT_EQ(h.Item(id)->icon, "gear");
  EXPECT_EQ(h.Item(id)->icon_color, "#ff0000");
  // The same icon and colour count as no change. Leaving out the colour is a change, because it
  // removes the one set before.
  h.Run(R"(
    assert(item:set_icon('gear', 'red') == false)
    assert(item:set_icon('gear') == true)
  )");
  EXPECT_EQ(h.Item(id)->icon_color, "");
  h.Run(R"(
    local w = require('widget')
    assert(w.calls[#w.calls].label == 'statusbar item:set_icon color')
    assert(item:set_segments({}) == false)
    assert(item:set_segments({ { text = 'a' }, { text = 'b', color = 'blue' } }) == true)
  )");
  EXPECT_EQ(h.Item(id)->segments.size(), 2u);
  scheduler.ConsumeRedraw();
  // The rows are new Lua tables with equal content, so the comparison must go by value and not by
  // table identity.
  h.Run("assert(item:set_segments({ { text = 'a' }, { text = 'b', color = 'blue' } }) == false)");
  EXPECT_FALSE(scheduler.ConsumeRedraw());
  h.Run("assert(item:set_segments({}) == true)");
  EXPECT_TRUE(h.Item(id)->segments.empty());
  h.Run(R"(
    assert(item:update('new', 'title') == true)
    assert(item:update('new', 'title') == false)
  )");
  EXPECT_EQ(h.Item(id)->text, "new");
  EXPECT_EQ(h.Item(id)->title, "title");
  // update needs both the text and the title; leaving one out raises Lua's usual argument error.
  EXPECT_NE(h.Fails("item:update('only')").find("bad argument"), std::string::npos);
  const std::string empty = h.Fails("\nitem:set_icon('')");
  EXPECT_EQ(empty.substr(0, empty.find('\n')), "plugin:2: statusbar item:set_icon: expected an icon name");
  // Lua often turns numbers into strings by itself, but here 5 is refused and does not become the
  // icon name "5".
  EXPECT_NE(h.Fails("item:set_icon(5)").find("statusbar item:set_icon: expected an icon name"), std::string::npos);
  // Visibility.
  h.Run(R"(
    assert(item:hide() == true)
    assert(item:hide() == false)
  )");
  // Hiding only clears the flag. The item stays in the registry, and that is why show can bring it
  // back.
  EXPECT_FALSE(h.Item(id)->visible);
  h.Run("assert(item:show() == true and item:show() == false)");
  EXPECT_TRUE(h.Item(id)->visible);
  // Flyouts.
  h.Run("assert(item:open_flyout() == true and plain:open_flyout() == false)");
  // No frame is drawn here, so the call leaves a request on the item. The plain item has no flyout
  // to open and answers false.
  EXPECT_TRUE(h.Item(id)->flyout_requested);
  // Dot syntax shifts the arguments: the handle slot takes the first one.
  h.Run("assert(item.update(nil, 'dot', 'syntax') == true)");
  // The item was found although nil took the handle's place, so the method is tied to its item and
  // does not rely on self.
  EXPECT_EQ(h.Item(id)->text, "dot");
}

TEST(ApiStatusBarTest, DisposeAndDeactivationRemoveTheItem) {
  StatusHost h;
  // Created under another plug-in's name, so that DisposePlugin("owner") has one item to remove
  // and three to leave alone.
  h.host->RunAs("owner", "owned = drelk.statusbar.add_item({ text = 'owned' })");
  h.Run(R"(
    loose = drelk.statusbar.add_item({ text = 'loose' })
    first = drelk.statusbar.add_item({ text = 'one', order = 3 })
    second = drelk.statusbar.add_item({ text = 'two', order = 3 })
  )");
  EXPECT_EQ(h.panels.status_items.size(), 4u);
  h.host->registrar->DisposePlugin("owner");
  EXPECT_EQ(h.panels.status_items.size(), 3u);
  // A handle may outlive its item. Its methods then return false instead of raising, and a second
  // dispose does nothing.
  h.Run(R"(
    assert(owned:hide() == false and owned:update('a', 'b') == false)
    assert(owned.dispose() == nil)
    assert(loose.dispose() == nil)
    assert(loose:hide() == false and loose:show() == false and loose:set_icon('x') == false)
    loose.dispose()
  )");
  // Four items were made; one went with its plug-in and one through dispose, which leaves 'one'
  // and 'two'.
  ASSERT_EQ(h.panels.status_items.size(), 2u);
  // Equal orders keep the order of creation.
  EXPECT_TRUE(!StatusItemBefore(h.panels.status_items[1], h.panels.status_items[0]));
  EXPECT_EQ(h.panels.status_items[0].text, "one");
}

}  // namespace
}  // namespace drelk
