// A record set aside by the symbol budget is held packed; what it unpacks into must equal the
// record that was set aside in every member, including values at the ends of their ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "code/AnalysisFixtures.h"
#include "code/IndexRecords.h"

namespace drelk {
namespace {

TEST(SetAsideRecord, UnpacksIntoTheRecordItWasMadeOf) {
  constexpr uint64_t kFar = std::numeric_limits<uint64_t>::max();
  Symbol plain;
  plain.name = "f";
  plain.kind = 12;
  plain.begin = 10;
  plain.end = 11;
  Symbol full;
  full.name = std::string(300, 'n');  // a length past one byte of its prefix
  full.kind = -7;
  full.begin = kFar - 5;
  full.end = 3;  // before its start: the distance is negative
  full.scope_begin = 0;
  full.scope_end = kFar;
  full.occurrences = {{kFar, 0}, {5, 9}};
  full.container = "ns::C";
  full.qualified_name = "ns::C::g";
  full.file = "other.h";
  full.type_text = std::string("a\0b", 3);  // bytes kept as they are, NUL included
  full.is_definition = true;
  full.signature = "(int a, char* b)";
  full.min_args = std::numeric_limits<int32_t>::min();
  full.max_args = std::numeric_limits<int32_t>::max();
  full.macro_role = "\xe9t\xe9";
  Symbol enumerator = plain;
  enumerator.is_unscoped_enumerator = true;
  enumerator.min_args = -1;

  const std::vector<std::vector<Symbol>> cases = {{}, {plain}, {full}, {plain, full, enumerator, full}};
  for (const std::vector<Symbol>& symbols : cases) {
    IndexFile record;
    record.path = "inc/a.h";
    record.hash = "0123456789abcdef";
    record.namespace_context = "used:1:2";
    record.mtime = std::numeric_limits<int64_t>::min();
    record.size = 4194304;
    record.limited = symbols.size() == 1;
    record.includes = {"<vector>", "\"b.h\""};
    record.symbols = symbols;
    const SetAsideRecord packed(record);
    EXPECT_EQ(packed.SymbolCount(), symbols.size());
    EXPECT_TRUE(packed.Head().symbols.empty());
    EXPECT_EQ(packed.Head().hash, record.hash);
    fixture::ExpectSameRecord(*packed.Unpack(), record);
    fixture::ExpectSameRecord(*packed.Unpack(), record);  // unpacking leaves the packed form as it was
  }
}

}  // namespace
}  // namespace drelk
