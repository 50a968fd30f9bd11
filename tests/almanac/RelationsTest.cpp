// Hidden stems, ten gods and the relations among pillars.
#include <gtest/gtest.h>

#include "almanac/Relations.h"
#include "support/TestSupport.h"

namespace almanac_core {
namespace {

using drelk::test::ErrorOf;

// Stems go up by two whatever the branch, so a pair need not be one of the sixty: {5, 8} becomes
// (0, 5) and (2, 8). The rows below use at most three, stems 0, 2 and 4, so what they find comes
// from the branches.
std::vector<std::pair<int, int>> Branches(std::initializer_list<int> branches) {
  // Stems 0, 2, 4, ... relate to nothing among themselves for up to five pillars.
  std::vector<std::pair<int, int>> pillars;
  int stem = 0;
  for (int b : branches) {
    pillars.emplace_back(stem, b);
    stem = (stem + 2) % 10;
  }
  return pillars;
}

TEST(AlmanacRelations, HiddenStemsAndTenGods) {
  EXPECT_EQ(HiddenStems(1), (std::array<int, 3>{5, 9, 7}));
  EXPECT_EQ(HiddenStems(0), (std::array<int, 3>{9, -1, -1}));
  EXPECT_EQ(HiddenStems(11), (std::array<int, 3>{8, 0, -1}));
  struct Case {
    int master, stem, god;
  };
  // The results fit twice the distance between the stem pairs, s / 2 modulo 5, plus one when the
  // parities differ. Master 5 and stem 2 give 1 - 2, which is 4 modulo 5, so 8 + 1 = 9.
  const Case cases[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 4, 4}, {0, 7, 7}, {0, 9, 9}, {4, 0, 6},
                        {9, 9, 0}, {9, 0, 3}, {5, 2, 9}};
  for (const Case& c : cases) EXPECT_EQ(TenGod(c.master, c.stem), c.god) << c.master << " " << c.stem;
  EXPECT_EQ(ErrorOf([] { TenGod(10, 0); }), "invalid_time");
  EXPECT_EQ(ErrorOf([] { TenGod(0, -1); }), "invalid_time");
  EXPECT_EQ(BranchElement(0), 4);
  EXPECT_EQ(BranchElement(6), 1);
  EXPECT_EQ(RulingStems(0)[1], (std::pair<int, int>{-1, 0}));
  EXPECT_EQ(RulingStems(6)[2], (std::pair<int, int>{3, 11}));
}

TEST(AlmanacRelations, Table) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> pillars;
    std::vector<Relation> expected;
  };
  // Indices are positions in the input, not branches. The expected order is by indices first and
  // by type second: {0, 1} comes before {0, 1, 2}, then {0, 2}, then {1, 2}. In "2 5 8" the pair 5
  // and 8 loses its type 4 to the triple but keeps types 0 and 6.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      // The three harmony takes the place of its half combinations.
      {"8 0 4", Branches({8, 0, 4}), {{9, {0, 1, 2}}}},
      {"8 0", Branches({8, 0}), {{8, {0, 1}}}},
      {"5 8", Branches({5, 8}), {{0, {0, 1}}, {4, {0, 1}}, {6, {0, 1}}}},
      {"4 4", Branches({4, 4}), {{5, {0, 1}}}},
      {"4 4 4", Branches({4, 4, 4}), {{5, {0, 1}}, {5, {0, 2}}, {5, {1, 2}}}},
      // The three punishment absorbs the pairs it holds; 2-5 is also a harm.
      {"2 5 8", Branches({2, 5, 8}),
       {{7, {0, 1}}, {11, {0, 1, 2}}, {3, {0, 2}}, {0, {1, 2}}, {6, {1, 2}}}},
      {"stems 0 5", {{0, 0}, {5, 2}}, {{1, {0, 1}}}},
      {"stems 0 6, branches 0 6", {{0, 0}, {6, 6}}, {{2, {0, 1}}, {3, {0, 1}}}},
      {"directional 2 3 4", Branches({2, 3, 4}), {{10, {0, 1, 2}}, {7, {1, 2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Relation> found = FindRelations(c.pillars);
    // Stopping on a different count keeps the loop below inside both lists.
    ASSERT_EQ(found.size(), c.expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].type, c.expected[i].type) << i;
      EXPECT_EQ(found[i].indices, c.expected[i].indices) << i;
    }
  }
}

}  // namespace
}  // namespace almanac_core
