// The built program typing into a 100,000-line file, killed with SIGKILL: the recovery file it
// leaves holds the whole document with all but the last moments of the typing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Opens the file, puts the caret at the start of its middle line and pastes one letter per
// frame, noting each letter's count and monotonic time (ms) in a file flushed every time.
constexpr const char* kTypist = R"(local ffi = require("ffi")
pcall(ffi.cdef, "typedef struct { long s; long ns; } typist_time; int clock_gettime(int, typist_time *);")
local clock = ffi.new("typist_time")
local function now()
  ffi.C.clock_gettime(1, clock)
  return tonumber(clock.s) * 1000 + tonumber(clock.ns) / 1e6
end
local path, progress = os.getenv("TYPIST_FILE"), os.getenv("TYPIST_PROGRESS")
local id, ticks, typed, out = nil, 0, 0, nil
return {
  manifest = { display_name = "Typist", version = "1.0.0" },
  activate = function()
    drelk.events.on("file.opened", function(file)
      if file.path == "" or id then return end
      id = file.id
      drelk.views.register({ title = "big", region = "main", mode = "document", path = file.path,
                             render = function() drelk.editor.render(id) end })
    end)
    drelk.events.on("drelk.tick", function()
      ticks = ticks + 1
      if ticks == 5 then drelk.editor.open(path) end
      -- From the 20th tick on, once the open has come through (a large file takes longer).
      if id and not out and ticks >= 20 then
        drelk.editor.reveal_location({ buffer = id, path = path, line = 50000, column = 0 })
        out = io.open(progress, "w")
      end
      if out and ticks > 20 then
        local letter = string.char(97 + typed % 26)
        drelk.clipboard.set(letter)
        drelk.editor.paste()
        typed = typed + 1
        out:write(string.format("%d %.3f\n", typed, now()))
        out:flush()
      end
      drelk.request_frame()
    end)
  end,
})";

std::string Line(int i) { return "int value_" + std::to_string(i) + " = " + std::to_string(i * 7) + "; /* c */"; }

// The typist pastes through the clipboard: on a server of its own, so that no other test's copy
// is pasted and its letters are pasted into no other test.
TEST(EditorRecoveryProgram, AKillWhileTypingInAHundredThousandLineFileLosesUnderASecond) {
  const test::OwnXServer x("1280x1024x24");
  ASSERT_FALSE(x.display().empty());
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws);
  std::string text;
  for (int i = 0; i < 100000; ++i) text += Line(i) + "\n";
  test::WriteFile(ws / "big.c", text);
  const fs::path plugin = root / "config/drelk/plugins/typist";
  fs::create_directories(plugin);
  test::WriteFile(plugin / "plugin.lua", kTypist);
  const fs::path progress = root / "progress.txt";
  auto env = test::IsolatedEnv(root);
  env["DISPLAY"] = x.display();
  env["TYPIST_FILE"] = (ws / "big.c").string();
  env["TYPIST_PROGRESS"] = progress.string();
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, env, ws.string());

  // Several seconds of typing, so that many recovery writes of the large text have happened.
  auto typedCount = [&] {
    std::istringstream lines(test::ReadFile(progress));
    int count = 0;
    double at = 0;
    while (lines >> count >> at) {
    }
    return count;
  };
  const bool typing = test::WaitFor([&] { return typedCount() >= 60; }, 120);
  std::this_thread::sleep_for(std::chrono::seconds(typing ? 4 : 0));
  const double killedAt =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  ::kill(-pid, SIGKILL);  // the program and whatever it started
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(typing) << test::ReadFile(root / "config/drelk/drelk.log");

  std::vector<double> times;  // times[k]: when letter k + 1 was pasted
  std::istringstream lines(test::ReadFile(progress));
  int count = 0;
  double at = 0;
  while (lines >> count >> at) times.push_back(at);
  const nlohmann::json session = nlohmann::json::parse(test::ReadFile(ws / ".drelk/editor-session.json"));
  ASSERT_EQ(session.at("buffers").size(), 1u);
  const nlohmann::json& buffer = session["buffers"][0];
  EXPECT_EQ(buffer.at("path"), (ws / "big.c").string());
  EXPECT_TRUE(buffer.at("dirty").get<bool>());
  const std::string recovered = buffer.at("text").get<std::string>();

  // The recovered text is the file with a prefix of the typed letters at the middle line.
  const std::size_t middle = text.find("\n" + Line(50000) + "\n") + 1;
  ASSERT_GT(recovered.size(), text.size());
  const std::size_t kept = recovered.size() - text.size();
  ASSERT_LE(kept, times.size());
  std::string letters;
  for (std::size_t k = 0; k < kept; ++k) letters.push_back(static_cast<char>('a' + k % 26));
  // Compared by hand: a failed comparison of two texts this long must not print a diff of them.
  const std::string expected = text.substr(0, middle) + letters + text.substr(middle);
  std::size_t differs = 0;
  while (differs < std::min(recovered.size(), expected.size()) && recovered[differs] == expected[differs]) ++differs;
  std::size_t same = 0;  // bytes equal at the ends
  while (same < std::min(recovered.size(), expected.size()) - differs &&
         recovered[recovered.size() - 1 - same] == expected[expected.size() - 1 - same])
    ++same;
  EXPECT_TRUE(recovered == expected) << "first difference at byte " << differs << " (the typed letters begin at "
                                     << middle << "): recovered \"" << recovered.substr(differs, 60)
                                     << "\", expected \"" << expected.substr(differs, 60) << "\"; the last "
                                     << same << " bytes agree; recovered before them: \""
                                     << recovered.substr(recovered.size() - same - 60, 60) << "\"";
  // Every letter typed more than the write interval (500 ms) and one write before the kill
  // is in the file; the bound is generous for sanitizer builds on a busy machine.
  const double lostFor = kept < times.size() ? killedAt - times[kept] : 0.0;
  std::printf("kept %zu of %zu letters; the first one lost was typed %.0f ms before the kill\n", kept, times.size(),
              lostFor);
  EXPECT_LT(lostFor, 1500.0) << "kept " << kept << " of " << times.size() << " letters";
  EXPECT_GT(kept, times.size() / 2);
}

}  // namespace
}  // namespace drelk
