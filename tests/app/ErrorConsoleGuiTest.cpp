// The built program on a display of its own: the console shows in the bottom region with the
// application's output, Ctrl+Alt+E hides it, and another program's record brings it back with
// that program's output selected and written to its log file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPlugin = R"(local FOLDER = "@FOLDER@"
return {
  manifest = { display_name = "Intake", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.console.bind())
    local port = assert(client.listen(0))
    drelk.log.info("intake port " .. port)
    assert(fs.write(FOLDER .. "/port", tostring(port)))
  end,
}
)";

constexpr const char* kSender = R"(import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b'{"name":"ext","message":"hello"}\n')
s.shutdown(socket.SHUT_WR)
s.settimeout(5)
s.recv(1)
)";

// Pixels that differ between two screenshots in their lower third, where the bottom region is.
uint64_t LowerThirdDifference(const std::string& a, const std::string& b) {
  const DecodedImage left = DecodeImageFile(a, kImageMaxSide, kImageMaxPixels);
  const DecodedImage right = DecodeImageFile(b, kImageMaxSide, kImageMaxPixels);
  EXPECT_TRUE(left.error.empty() && right.error.empty()) << left.error << right.error;
  if (left.width != right.width || left.height != right.height || left.pixels.empty()) return 0;
  uint64_t differing = 0;
  for (int32_t y = left.height * 2 / 3; y < left.height; ++y)
    for (int32_t x = 0; x < left.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(left.width) + x) * 4;
      if (left.pixels[i] != right.pixels[i] || left.pixels[i + 1] != right.pixels[i + 1] ||
          left.pixels[i + 2] != right.pixels[i + 2])
        ++differing;
    }
  return differing;
}

void KeepShot(const std::string& png, const std::string& name) {
  std::printf("screenshot: %s\n", png.c_str());
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(png, fs::path(keep) / (name + ".png"), fs::copy_options::overwrite_existing);
  }
}

TEST(ErrorConsoleProgramGui, CtrlAltEHidesTheConsoleAndAnotherProgramsOutputBringsItBack) {
  test::OwnXServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  test::TempDir root;
  const fs::path shared = root / "shared";
  fs::create_directories(shared);
  const fs::path plugin = root / "config/drelk/plugins/intake/plugin.lua";
  fs::create_directories(plugin.parent_path());
  std::string code = kPlugin;
  code.replace(code.find("@FOLDER@"), 8, shared.string());
  test::WriteFile(plugin, code);
  test::WriteFile(root / "sender.py", kSender);
  fs::create_directories(root / "ws");
  auto env = test::IsolatedEnv(root);
  env["DISPLAY"] = server.display();
  const int pid = test::SpawnProgram({DRELK_BINARY, (root / "ws").string()}, env, root.str());
  const fs::path log = root / "config/drelk/drelk.log";
  auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    return test::RunProgram(args, {{"DISPLAY", server.display()}}, {}, 30);
  };
  const std::string saved = "window screenshot saved: ";
  std::size_t from = 0;
  const std::string port = test::WaitForLogLine(log, "intake port ", from);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  xdotool({"key", "F9"});
  const std::string shown = test::WaitForLogLine(log, saved, from);
  // A chord and the F9 after it can reach a busy program in one frame, and a record comes
  // through the console's own thread: the screenshots are taken again until one shows the
  // bottom region changed (the last one taken otherwise).
  auto shotChangedFrom = [&](const std::string& before) {
    std::string shot;
    for (int attempt = 0; attempt < 20; ++attempt) {
      xdotool({"key", "F9"});
      shot = test::WaitForLogLine(log, saved, from);
      if (shot.empty() || before.empty() || LowerThirdDifference(before, shot) > 2000u) break;
    }
    return shot;
  };
  // Held as a person holds them: the modifiers are down before the letter is pressed.
  xdotool({"keydown", "ctrl+alt"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  xdotool({"key", "e"});
  xdotool({"keyup", "ctrl+alt"});
  const std::string hidden = shotChangedFrom(shown);

  test::ProgramResult sent;
  if (!port.empty())
    sent = test::RunProgram({"/usr/bin/python3", (root / "sender.py").string(), port}, {}, {}, 30);
  std::vector<fs::path> logs;
  for (int i = 0; i < 200 && logs.empty(); ++i) {
    std::error_code ec;
    for (const auto& run : fs::directory_iterator(root / "data/drelk/data/console", ec))
      for (const auto& file : fs::directory_iterator(run.path(), ec))
        if (file.path().extension() == ".log") logs.push_back(file.path());
    if (logs.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string back = shotChangedFrom(hidden);
  test::StopProgram(pid);

  const std::string text = test::ReadFile(log);
  ASSERT_FALSE(port.empty()) << text;
  ASSERT_FALSE(shown.empty()) << text;
  ASSERT_FALSE(hidden.empty()) << text;
  ASSERT_FALSE(back.empty()) << text;
  KeepShot(shown, "error-console-shown");
  KeepShot(hidden, "error-console-hidden");
  KeepShot(back, "error-console-back");
  EXPECT_EQ(sent.exitCode, 0) << sent.err;
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(test::ReadFile(logs[0]).find("[info] hello\n"), std::string::npos);
  // The bottom region changes when the console goes and again when it comes back.
  EXPECT_GT(LowerThirdDifference(shown, hidden), 2000u);
  EXPECT_GT(LowerThirdDifference(hidden, back), 2000u);
}

}  // namespace
}  // namespace drelk
