// The built program's save of a document whose file another program changed meanwhile: a user
// plug-in edits an open file, has a shell append to it (a generator run in the terminal) and
// saves twice through the scripting interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"
#include "support/UserPluginRun.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// The first save writes nothing and leaves a warning that names the file until dismissed; the
// second writes the document over the change, the user having been told.
TEST(EditorSaveProgram, ASaveOverAnotherProgramsChangeIsRefusedOnceWithALastingNotice) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const fs::path notes = root / "ws/notes.txt";
  test::WriteFile(notes, "as opened\n");
  const auto run = test::RunWithUserPlugin(root, "saver", R"lua(
local ticks = 0
return {
  manifest = { display_name = "Saver", version = "1.0.0" },
  activate = function()
    drelk.events.on("drelk.tick", function()
      ticks = ticks + 1
      drelk.request_frame()
      if ticks ~= 5 then return end
      local path = drelk.workspace() .. "/notes.txt"
      local id = drelk.editor.open(path)
      drelk.editor.set_text(id, "typed here\n")
      os.execute("printf 'from the generator\\n' >> '" .. path .. "'")
      local ok, err = drelk.editor.save(id)
      local f = io.open(path, "rb")
      local disk = f:read("*a")
      f:close()
      drelk.log.info("saver first " .. tostring(ok) .. " [" .. err .. "] [" .. disk .. "]")
      for _, n in ipairs(drelk.notifications.list(false)) do
        drelk.log.info("saver notice " .. n.severity .. ": " .. n.message)
      end
      ok, err = drelk.editor.save(id)
      drelk.log.info("saver second " .. tostring(ok) .. " [" .. err .. "]")
      drelk.quit()
    end)
  end,
})lua");
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  const std::string& log = run.log;
  EXPECT_NE(log.find("saver first false [The file changed on disk] [as opened\nfrom the generator\n]"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("saver notice warning: " + notes.string() + " changed on disk"), std::string::npos) << log;
  EXPECT_NE(log.find("saver second true []"), std::string::npos) << log;
  EXPECT_EQ(test::ReadFile(notes), "typed here\n");
}

}  // namespace
}  // namespace drelk
