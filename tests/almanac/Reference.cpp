/*
 * Starts the script with a mode and a range of years and splits its output at white space, so the
 * meaning and number of the fields are left to the calling test.
 */
#include "Reference.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/TestSupport.h"

namespace almanac_test {

std::vector<std::vector<std::string>> ReferenceRecords(const std::string& mode, int first, int last) {
  const std::string script = std::string(DRELK_TEST_FIXTURES) + "/almanac/reference.py";
  drelk::test::ProgramResult r = drelk::test::RunProgram(
      {"/usr/bin/python3", script, mode, std::to_string(first), std::to_string(last)}, {}, {}, 280);
  // ASSERT cannot be used in a function that returns a value, so a failed run still returns what
  // was printed, and callers check the record count.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::vector<std::string>> records;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> record;
    for (std::string field; fields >> field;) record.push_back(field);
    if (!record.empty()) records.push_back(record);
  }
  return records;
}

}  // namespace almanac_test
