/*
 * Looks up the stems attached to each branch and finds the relations among a list of pillars by
 * testing its pairs and triples against fixed rule tables. FindRelations first collects the
 * matches and then drops the pairs that a complete triple replaces, so its result depends on both
 * passes. Stems are numbered 0 to 9 and branches 0 to 11; the plain table lookups do not check
 * this, so callers must pass a branch in range.
 */
#include "almanac/Relations.h"

#include <algorithm>

#include "almanac/CoreError.h"

namespace almanac_core {
namespace {

// One row per branch; -1 marks an unused slot.
constexpr int kHidden[12][3] = {
    {9, -1, -1}, {5, 9, 7}, {0, 2, 4}, {1, -1, -1}, {4, 1, 9}, {2, 4, 6},
    {3, 5, -1},  {5, 3, 1}, {6, 8, 4}, {7, -1, -1}, {4, 7, 3}, {8, 0, -1},
};

// Same numbering as a stem halved: each entry equals the branch's first hidden stem divided by 2.
constexpr int kBranchElements[12] = {4, 2, 0, 0, 2, 1, 1, 2, 3, 3, 2, 4};

// Slots of stem and days. The days of each row add up to 30, and an unused slot is stem -1 with 0
// days.
constexpr int kRuling[12][3][2] = {
    {{8, 10}, {-1, 0}, {9, 20}}, {{9, 9}, {7, 3}, {5, 18}},  {{4, 7}, {2, 7}, {0, 16}},
    {{0, 10}, {-1, 0}, {1, 20}}, {{1, 9}, {9, 3}, {4, 18}},  {{4, 7}, {6, 7}, {2, 16}},
    {{2, 10}, {5, 9}, {3, 11}},  {{3, 9}, {1, 3}, {5, 18}},  {{4, 7}, {8, 7}, {6, 16}},
    {{6, 10}, {-1, 0}, {7, 20}}, {{7, 9}, {3, 3}, {4, 18}},  {{4, 7}, {0, 7}, {8, 16}},
};

struct PairRule {
  int32_t type;
  bool stems;  // compared on stems, otherwise on branches
  std::vector<std::pair<int, int>> members;
};

// One pair may stand under several types: branches 5 and 8 are a harmony, a punishment and a
// destruction at once. The half combinations are the pairs of a three harmony that include its
// middle branch, so 8 and 4 alone do not count.
const std::vector<PairRule>& PairRules() {
  static const std::vector<PairRule> rules = {
      {kSixHarmony, false, {{0, 1}, {2, 11}, {3, 10}, {4, 9}, {5, 8}, {6, 7}}},
      {kStemCombination, true, {{0, 5}, {1, 6}, {2, 7}, {3, 8}, {4, 9}}},
      {kStemClash, true, {{0, 6}, {1, 7}, {2, 8}, {3, 9}}},
      {kSixClash, false, {{0, 6}, {1, 7}, {2, 8}, {3, 9}, {4, 10}, {5, 11}}},
      {kPunishmentPair, false, {{0, 3}, {2, 5}, {5, 8}, {2, 8}, {1, 10}, {10, 7}, {1, 7}}},
      {kSelfPunishment, false, {{4, 4}, {6, 6}, {9, 9}, {11, 11}}},
      {kSixDestruction, false, {{0, 9}, {1, 4}, {2, 11}, {3, 6}, {5, 8}, {7, 10}}},
      {kSixHarm, false, {{0, 7}, {1, 6}, {2, 5}, {3, 4}, {8, 11}, {9, 10}}},
      {kHalfCombination, false, {{8, 0}, {0, 4}, {2, 6}, {6, 10}, {5, 9}, {9, 1}, {11, 3}, {3, 7}}},
  };
  return rules;
}

struct TripleRule {
  int32_t type;
  std::vector<std::array<int, 3>> members;
};

const std::vector<TripleRule>& TripleRules() {
  static const std::vector<TripleRule> rules = {
      {kThreeHarmony, {{8, 0, 4}, {2, 6, 10}, {5, 9, 1}, {11, 3, 7}}},
      {kDirectionalCombination, {{2, 3, 4}, {5, 6, 7}, {8, 9, 10}, {11, 0, 1}}},
      {kThreePunishment, {{2, 5, 8}, {1, 10, 7}}},
  };
  return rules;
}

bool PairMatches(const PairRule& rule, int a, int b) {
  for (const auto& [x, y] : rule.members)
    if ((x == a && y == b) || (x == b && y == a)) return true;
  return false;
}

// Both sides are sorted copies, so the order of the pillars does not matter.
bool TripleMatches(const TripleRule& rule, std::array<int, 3> branches) {
  std::sort(branches.begin(), branches.end());
  for (std::array<int, 3> members : rule.members) {
    std::sort(members.begin(), members.end());
    if (members == branches) return true;
  }
  return false;
}

bool Contains(const Relation& triple, const Relation& pair) {
  auto has = [&](int32_t i) { return std::find(triple.indices.begin(), triple.indices.end(), i) != triple.indices.end(); };
  return has(pair.indices[0]) && has(pair.indices[1]);
}

}  // namespace

std::array<int, 3> HiddenStems(int branch) {
  return {kHidden[branch][0], kHidden[branch][1], kHidden[branch][2]};
}

// The low bit tells whether the parities differ, the rest how many elements the stem lies past the
// master, 0 to 4. Master 6 and stem 1 give 1 + 2 * 2 = 5.
int TenGod(int master, int stem) {
  if (master < 0 || master > 9 || stem < 0 || stem > 9) throw CoreError("invalid_time");
  int bit = (master ^ stem) & 1;
  int step = ((stem / 2) - (master / 2) + 5) % 5;
  return bit + 2 * step;
}

// Results are ordered by position i, then j, and by type only within one pair; the triples
// starting with i and j follow that pair's own matches.
std::vector<Relation> FindRelations(const std::vector<std::pair<int, int>>& pillars) {
  std::vector<Relation> found;
  const int n = static_cast<int>(pillars.size());
  const auto& pairRules = PairRules();
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      // The pair rules in type order, the six harmonies first.
      for (const PairRule& rule : pairRules) {
        int a = rule.stems ? pillars[i].first : pillars[i].second;
        int b = rule.stems ? pillars[j].first : pillars[j].second;
        if (PairMatches(rule, a, b)) found.push_back(Relation{rule.type, {i, j}});
      }
      for (int k = j + 1; k < n; ++k) {
        int bi = pillars[i].second, bj = pillars[j].second, bk = pillars[k].second;
        // The members of each triple rule are three different branches, so a repeated one cannot
        // match.
        if (bi == bj || bi == bk || bj == bk) continue;
        for (const TripleRule& rule : TripleRules())
          if (TripleMatches(rule, {bi, bj, bk})) found.push_back(Relation{rule.type, {i, j, k}});
      }
    }
  }
  // A full three harmony or three punishment takes the place of its own pairs.
  std::vector<Relation> kept;
  // A second pass is needed because a pair is found before the triple that absorbs it. Branches 2,
  // 5, 8 lose their three punishment pairs but keep, for example, the clash of 2 and 8.
  for (const Relation& r : found) {
    bool absorbed = false;
    if (r.indices.size() == 2 && (r.type == kPunishmentPair || r.type == kHalfCombination)) {
      int32_t whole = r.type == kPunishmentPair ? kThreePunishment : kThreeHarmony;
      for (const Relation& t : found)
        if (t.indices.size() == 3 && t.type == whole && Contains(t, r)) absorbed = true;
    }
    if (!absorbed) kept.push_back(r);
  }
  return kept;
}

int BranchElement(int branch) { return kBranchElements[branch]; }

// Unused slots are returned too, so callers must skip stem -1.
std::array<std::pair<int, int>, 3> RulingStems(int branch) {
  std::array<std::pair<int, int>, 3> slots;
  for (int i = 0; i < 3; ++i) slots[i] = {kRuling[branch][i][0], kRuling[branch][i][1]};
  return slots;
}

}  // namespace almanac_core
