#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "net/LocalHttpServer.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

TEST(HttpRequestEngineProbeTest, DownloadLeavesExactlyTheOutput) {
  test::LocalHttpServer server;
  test::TempDir dir;
  const fs::path out = dir / "download.bin";
  const nlohmann::json request = {{"url", server.url("/file")}, {"output_path", out.string()}};
  const test::ProgramResult run = test::RunProgram({DRELK_HTTP_PROBE, request.dump()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  EXPECT_TRUE(result["ok"]);
  EXPECT_TRUE(result["saved"]);
  EXPECT_EQ(result["output_path"], out.string());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"download.bin"});
  EXPECT_EQ(test::ReadFile(out), test::LocalHttpServer::FileContent());

  const test::ProgramResult refused = test::RunProgram({DRELK_HTTP_PROBE, request.dump()});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err, "Output already exists; choose a new filename\n");
}

}  // namespace
}  // namespace drelk
