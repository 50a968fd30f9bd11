// Runs reference.py with Debian's Python (python3-ephem, python3-lunardate) and returns its
// records split into fields.
#pragma once
#include <string>
#include <vector>

namespace almanac_test {

std::vector<std::vector<std::string>> ReferenceRecords(const std::string& mode, int first, int last);

}  // namespace almanac_test
