// The outline read at opening: tree order, limits, cycles, titles and targets.
#include <gtest/gtest.h>

#include <fstream>

#include "folio/Document.h"
#include "folio/FolioFixtures.h"

using namespace folio_test;
using Target = OutlineItem::Target;

namespace {

struct Opened {
  nlohmann::json outline;
  bool truncated;
};

Opened Read(const std::vector<OutlineItem>& outline, int pages = 4) {
  TempFolder dir;
  WritePdf(dir.Path("o.pdf"), PagesWithWords(pages, {}), {"", outline});
  pdf::Document doc;
  EXPECT_EQ(doc.Open(dir.Path("o.pdf"), ""), "");
  EXPECT_TRUE(WaitLoaded(doc));
  auto state = doc.Snapshot();
  EXPECT_EQ(state["outline_count"].get<std::size_t>(), doc.Outline().size());
  return {doc.Outline(), state["outline_truncated"].get<bool>()};
}

OutlineItem Item(const std::string& title, int page, std::vector<OutlineItem> children = {}) {
  OutlineItem item;
  item.title = title;
  item.page = page;
  item.children = std::move(children);
  return item;
}

// A one-page file whose object 4 is the outline root, written byte for byte: objects from 5 on
// are `items`, so that a test can give forms the fixture writer never makes.
nlohmann::json ReadRaw(const std::string& outline, const std::vector<std::string>& items, bool* truncated) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", outline};
  objects.insert(objects.end(), items.begin(), items.end());
  TempFolder dir;
  std::ofstream(dir.Path("raw.pdf"), std::ios::binary) << PdfOfObjects(objects);
  pdf::Document doc;
  EXPECT_EQ(doc.Open(dir.Path("raw.pdf"), ""), "");
  EXPECT_TRUE(WaitLoaded(doc));
  *truncated = doc.Snapshot()["outline_truncated"].get<bool>();
  return doc.Outline();
}

}  // namespace

TEST(FolioOutline, TreeInPreOrderWithParents) {
  Opened o = Read({Item("A", 0, {Item("A1", 1), Item("A2", 2)}), Item("B", 3)});
  EXPECT_EQ(o.outline.dump(),
            R"([{"id":1,"page":1,"parent":0,"title":"A"},{"id":2,"page":2,"parent":1,"title":"A1"},)"
            R"({"id":3,"page":3,"parent":1,"title":"A2"},{"id":4,"page":4,"parent":0,"title":"B"}])");
  EXPECT_FALSE(o.truncated);
}

TEST(FolioOutline, NoOutline) {
  Opened o = Read({});
  EXPECT_EQ(o.outline.dump(), "[]");
  EXPECT_FALSE(o.truncated);
}

TEST(FolioOutline, DepthAndEntryLimits) {
  OutlineItem chain = Item("level 33", 0);
  for (int level = 32; level >= 1; --level) chain = Item("level " + std::to_string(level), 0, {chain});
  Opened deep = Read({chain});
  ASSERT_EQ(deep.outline.size(), 32u);
  EXPECT_EQ(deep.outline[31]["title"], "level 32");
  EXPECT_EQ(deep.outline[31]["parent"], 31);
  EXPECT_TRUE(deep.truncated);

  std::vector<OutlineItem> many;
  for (int i = 1; i <= 5000; ++i) many.push_back(Item("entry " + std::to_string(i), i % 4));
  Opened wide = Read(many);
  ASSERT_EQ(wide.outline.size(), 4096u);
  EXPECT_EQ(wide.outline[4095]["title"], "entry 4096");
  EXPECT_TRUE(wide.truncated);
}

TEST(FolioOutline, SiblingLoopStopsOnlyItsLevel) {
  OutlineItem looping = Item("P", 0, {Item("c1", 1), Item("c2", 2)});
  looping.children[1].next_back_to = 0;  // c2's next is c1 again
  Opened o = Read({looping, Item("Q", 3)});
  std::vector<std::string> titles;
  for (const auto& entry : o.outline) titles.push_back(entry["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"P", "c1", "c2", "Q"}));
  EXPECT_TRUE(o.truncated);
}

TEST(FolioOutline, TitlesAndTargets) {
  OutlineItem empty = Item("", 1);
  OutlineItem far = Item("far", 0);
  far.target = Target::far_index;
  OutlineItem named = Item("named", 0);
  named.target = Target::named;
  OutlineItem go_to = Item("go to", 2);
  go_to.target = Target::go_to;
  OutlineItem nowhere = Item("nowhere", 0);
  nowhere.target = Target::none;
  OutlineItem latin = Item("\xC3\xA9t\xC3\xA9", 3);  // stored as PDF text, read back as UTF-8
  Opened o = Read({empty, far, named, go_to, nowhere, latin});
  ASSERT_EQ(o.outline.size(), 6u);
  EXPECT_EQ(o.outline[0]["title"], "Untitled");
  EXPECT_EQ(o.outline[0]["page"], 2);
  EXPECT_EQ(o.outline[1]["page"], 0);
  EXPECT_EQ(o.outline[2]["page"], 0);
  EXPECT_EQ(o.outline[3]["page"], 3);
  EXPECT_EQ(o.outline[4]["page"], 0);
  EXPECT_EQ(o.outline[5]["title"], "\xC3\xA9t\xC3\xA9");
  EXPECT_FALSE(o.truncated);
}

TEST(FolioOutline, LongTitleIsUntitled) {
  Opened o = Read({Item(std::string(4095, 't'), 0), Item(std::string(4096, 't'), 0)});
  ASSERT_EQ(o.outline.size(), 2u);
  EXPECT_EQ(o.outline[0]["title"], std::string(4095, 't'));  // 8192 bytes with the terminator
  EXPECT_EQ(o.outline[1]["title"], "Untitled");
}

TEST(FolioOutline, ItemsWrittenInlineAreEachListed) {
  // Items that are no objects of their own have no number: each is still a bookmark of its own.
  bool truncated = true;
  nlohmann::json outline = ReadRaw(
      "<< /Type /Outlines /First << /Title (A) /Dest [3 0 R /Fit] /First << /Title (A1) /Dest [3 0 R /Fit] >> "
      "/Next << /Title (B) /Dest [3 0 R /Fit] >> >> >>",
      {}, &truncated);
  EXPECT_EQ(outline.dump(),
            R"([{"id":1,"page":1,"parent":0,"title":"A"},{"id":2,"page":1,"parent":1,"title":"A1"},)"
            R"({"id":3,"page":1,"parent":0,"title":"B"}])");
  EXPECT_FALSE(truncated);
}

TEST(FolioOutline, SurrogatesWithoutPartnerLeaveTheTitle) {
  // UTF-16 titles: a lone surrogate is dropped, a pair is one character, a NUL ends the title.
  const std::vector<std::pair<std::string, std::string>> titles = {
      {"<FEFF0041D8000042>", "AB"},                      // high surrogate before a plain unit
      {"<FEFF0041DC00>", "A"},                           // low surrogate at the end
      {"<FEFFDC00DC01>", "Untitled"},                    // nothing but lone surrogates
      {"<FEFFD800>", "Untitled"},
      {"<FEFF0041D83DDE00>", "A\xF0\x9F\x98\x80"},       // a pair: U+1F600
      {"<FFFE41003DD800DE>", "A\xF0\x9F\x98\x80"},       // the same, little-endian
      {"<FEFF004100000042>", "A"},                       // ends at the NUL
      {"(plain)", "plain"},
  };
  std::vector<std::string> items;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    std::string next = i + 1 < titles.size() ? " /Next " + std::to_string(6 + i) + " 0 R" : "";
    items.push_back("<< /Title " + titles[i].first + " /Dest [3 0 R /Fit]" + next + " >>");
  }
  bool truncated = true;
  nlohmann::json outline = ReadRaw("<< /Type /Outlines /First 5 0 R >>", items, &truncated);
  ASSERT_EQ(outline.size(), titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i)
    EXPECT_EQ(outline[i]["title"], titles[i].second) << titles[i].first;
  EXPECT_FALSE(truncated);
}
