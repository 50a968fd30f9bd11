// Leading terms of the VSOP87D Earth series; each term is A cos(B + C tau).
#pragma once
#include <cstddef>

namespace almanac_core {

struct SeriesTerm {
  double a;
  double b;
  double c;
};

extern const SeriesTerm kEarthL0[221];
extern const SeriesTerm kEarthL1[87];
extern const SeriesTerm kEarthL2[28];
extern const SeriesTerm kEarthL3[5];
extern const SeriesTerm kEarthL4[2];
extern const SeriesTerm kEarthR0[17];
extern const SeriesTerm kEarthR1[3];
extern const SeriesTerm kEarthR2[2];

}  // namespace almanac_core
