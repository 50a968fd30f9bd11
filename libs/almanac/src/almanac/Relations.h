// Hidden stems of the branches, the ten-god code of a stem against a master stem, and the
// combinations, clashes, punishments, destructions and harms among a list of pillars.
#pragma once
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace almanac_core {

struct Relation {
  int32_t type = 0;
  std::vector<int32_t> indices;  // two or three positions in the input, ascending
  bool operator==(const Relation&) const = default;
};

// Relation types.
enum RelationType : int32_t {
  kSixHarmony = 0,
  kStemCombination = 1,
  kStemClash = 2,
  kSixClash = 3,
  kPunishmentPair = 4,
  kSelfPunishment = 5,
  kSixDestruction = 6,
  kSixHarm = 7,
  kHalfCombination = 8,
  kThreeHarmony = 9,
  kDirectionalCombination = 10,
  kThreePunishment = 11,
};

std::array<int, 3> HiddenStems(int branch);
int TenGod(int master, int stem);
std::vector<Relation> FindRelations(const std::vector<std::pair<int, int>>& pillars);  // (stem, branch)
int BranchElement(int branch);
std::array<std::pair<int, int>, 3> RulingStems(int branch);  // (stem, days)

}  // namespace almanac_core
