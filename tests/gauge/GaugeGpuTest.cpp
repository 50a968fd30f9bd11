// GPU figures from stand-ins of the vendor's library, one variant a case, each loaded by a
// driver process whose library search path leads to it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/LibraryPaths.h"
#include "support/TestSupport.h"

namespace {

using drelk::test::ReadFile;
using drelk::test::RunProgram;
using drelk::test::TempDir;

// What one run of the driver left behind. An output line that opens with a brace is held as a
// parsed object and any other line as a JSON string; calls is the stub's log, empty if no stub
// function was called.
struct Driven {
  std::vector<nlohmann::json> lines;
  std::string calls;
  int exitCode = -1;
};

Driven Drive(const std::string& variant, const std::string& mode = "samples") {
  TempDir dir;
  // Without a variant the search path leads to the fresh temporary folder, which holds no library.
  const std::string folder = variant.empty() ? dir.str() : std::string(drelk::test::NvmlStubsFolder()) + "/" + variant;
  const auto r = RunProgram({drelk::test::GaugeDriverPath(), drelk::test::GaugeLibraryPath(), mode},
                            {{"LD_LIBRARY_PATH", folder}, {"GAUGE_STUB_LOG", (dir / "calls").string()}}, {}, 60);
  Driven d;
  d.exitCode = r.exitCode;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // Plain text such as "ended" would make the parser throw, so it is stored as a string value
    // and keeps its place in the order.
    if (line.empty() || line[0] != '{') {
      d.lines.push_back(line);
      continue;
    }
    d.lines.push_back(nlohmann::json::parse(line));
  }
  if (std::filesystem::exists(dir / "calls")) d.calls = ReadFile(dir / "calls");
  return d;
}

std::string Gpus(const Driven& d) {
  return d.lines.size() >= 2 && d.lines[1].is_object() ? d.lines[1]["gpus"].dump() : "<no sample>";
}

TEST(GaugeGpu, EntriesFollowWhatTheLibraryAnswers) {
  // The texts are compared whole, which works because dump() writes keys in byte order without
  // spaces. In "failhandle" the names go from 0 to 2: a device without a handle is left out and
  // the rest keep their own index. A figure out of range costs an entry only that figure: 101
  // percent drops "percent", 9000 used of 8000 drops both byte counts.
  const struct {
    const char* variant;
    std::string gpus;
  } cases[] = {
      {"plain", R"([{"name":"Stub GPU 0","percent":42,"total_bytes":8000,"used_bytes":3000},)"
                R"({"name":"Stub GPU 1","percent":42,"total_bytes":8000,"used_bytes":3000}])"},
      {"failhandle", R"([{"name":"NVIDIA GPU 0","percent":42,"total_bytes":8000,"used_bytes":3000},)"
                     R"({"name":"NVIDIA GPU 2","percent":42,"total_bytes":8000,"used_bytes":3000}])"},
      {"util101", R"([{"name":"Stub GPU 0","total_bytes":8000,"used_bytes":3000}])"},
      {"usedabove", R"([{"name":"Stub GPU 0","percent":42}])"},
      {"emptyname", R"([{"name":"","percent":42,"total_bytes":8000,"used_bytes":3000}])"},
      {"badname", "[{\"name\":\"GPU\xEF\xBF\xBD\xEF\xBF\xBDx\",\"percent\":42,\"total_bytes\":8000,\"used_bytes\":3000}]"},
      {"noshutdown", "[]"},
      {"", "[]"},  // no library at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    const Driven d = Drive(c.variant);
    ASSERT_EQ(d.exitCode, 0);
    EXPECT_EQ(Gpus(d), c.gpus);
  }
}

TEST(GaugeGpu, CountAndEntryPointsBoundTheQueries) {
  const Driven many = Drive("many");
  ASSERT_GE(many.lines.size(), 2u);
  const auto& gpus = many.lines[1]["gpus"];
  // The last entry is index 31, though the stub can hand out handles for 64 devices.
  ASSERT_EQ(gpus.size(), 32u);
  EXPECT_EQ(gpus[31]["name"], "Stub GPU 31");

  const Driven noName = Drive("noname");
  ASSERT_GE(noName.lines.size(), 2u);
  EXPECT_EQ(noName.lines[1]["gpus"][1].dump(), R"({"name":"NVIDIA GPU 1","percent":42,"total_bytes":8000,"used_bytes":3000})");

  // A library without its shut-down entry is never initialised.
  const Driven noShutdown = Drive("noshutdown");
  EXPECT_EQ(noShutdown.calls.find("nvmlInit_v2"), std::string::npos) << noShutdown.calls;
  // A complete one is initialised once per sampler, queried each cycle and shut down at the end.
  const Driven plain = Drive("plain");
  EXPECT_EQ(plain.calls.rfind("nvmlInit_v2\n", 0), 0u) << plain.calls;
  EXPECT_EQ(plain.calls.find("nvmlInit_v2", 1), std::string::npos);
  // The stub logs no per-device query, so the counts of two successive cycles stand on adjacent
  // lines.
  EXPECT_NE(plain.calls.find("nvmlDeviceGetCount_v2\nnvmlDeviceGetCount_v2\n"), std::string::npos);
  // 13 is the twelve letters of nvmlShutdown plus the line break.
  EXPECT_EQ(plain.calls.substr(plain.calls.size() - 13), "nvmlShutdown\n");
}

TEST(GaugeGpu, FirstTextIsTheInitialDocumentUntilTheSlowFirstSample) {
  const Driven d = Drive("slowinit");
  ASSERT_EQ(d.lines.size(), 3u);
  EXPECT_EQ(d.lines[0].dump(), R"({"gpus":[],"ready":false})");
  EXPECT_TRUE(d.lines[1]["ready"].get<bool>());
  // A load is the difference between two counter readings, so the first sample has none and the
  // second does.
  EXPECT_FALSE(d.lines[1].contains("cpu_percent"));
  EXPECT_TRUE(d.lines[1].contains("logical_cpus"));
  EXPECT_TRUE(d.lines[2].contains("cpu_percent"));
  EXPECT_EQ(d.lines[1]["gpus"].size(), 2u);
}

TEST(GaugeGpu, CloseDuringASampleEndsTheThreadAfterIt) {
  const Driven d = Drive("slowinit", "close");
  ASSERT_EQ(d.lines.size(), 1u);
  EXPECT_EQ(d.lines[0].get<std::string>(), "ended");
  // The sample under way was finished (the devices were counted) before the library was shut down.
  EXPECT_NE(d.calls.find("nvmlDeviceGetCount_v2\nnvmlShutdown\n"), std::string::npos) << d.calls;
}

}  // namespace
