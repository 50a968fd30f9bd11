// The markdown view in the real program: a probe shot by --shot-plugin from a program folder
// of the test's own renders a README with every kind of block and logs its outline.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

constexpr const char* kReadme = R"md(# Probe README

Some *italic*, **bold**, `code` and a [link](https://example.test).

- first item
  - nested item
1. numbered

> quoted words

| Name | Left | Right | Centre | More |
|------|:-----|------:|:------:|------|
| a | b | c | d | e |

```lua
local answer = 42 -- the answer
```

## Wide text

中文的文字和 emoji ❤️ here.
)md";

TEST(MarkdownProbe, ShotShowsEachBlockAndLogsTheOutline) {
  test::TempDir root;
  const fs::path program = root / "program";
  fs::create_directories(program / "plugins/uiprobe");
  std::error_code ec;
  fs::create_hard_link(DRELK_BINARY, program / "drelk", ec);
  if (ec) fs::copy_file(DRELK_BINARY, program / "drelk");
  for (const char* folder : {"core", "resources"})
    fs::copy(fs::path(DRELK_BINARY).parent_path() / folder, program / folder, fs::copy_options::recursive);
  test::WriteFile(program / "plugins/uiprobe/README.md", kReadme);
  test::WriteFile(program / "plugins/uiprobe/plugin.lua", R"lua(
local readme = [==[)lua" + std::string(kReadme) + R"lua(]==]
local state, told = {}, false
return {
  manifest = { display_name = "Markdown probe", version = "1.0.0" },
  activate = function()
    local view = drelk.views.register({ title = "Markdown probe", region = "sidebar", render = function()
      ui.markdown(readme, nil, state)
      if not told and state.headings then
        told = true
        local parts = {}
        for _, h in ipairs(state.headings) do parts[#parts + 1] = h.offset .. ":" .. h.level .. ":" .. h.title end
        drelk.log.info("uiprobe outline: " .. table.concat(parts, ", ") .. " active " .. tostring(state.active))
      end
    end })
    view.focus()
  end,
})lua");
  fs::create_directories(root / "ws");
  const fs::path out = root / "out";
  auto r = test::RunProgram({(program / "drelk").string(), "--shot-plugin", "uiprobe", out.string(), "--shot-size",
                             "520x640", (root / "ws").string()},
                            test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(test::ReadFile(out / "index.txt"), "uiprobe PNG OK LOG lines=0 PASS\n");
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("uiprobe outline: 1:1:Probe README, 2:2:Wide text active 1\n"), std::string::npos) << log;
  const DecodedImage shot = DecodeImageFile((out / "plugin-uiprobe.png").string(), 4096, 1 << 24);
  ASSERT_TRUE(shot.error.empty()) << shot.error;
  EXPECT_EQ(shot.width, 520);
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(out / "plugin-uiprobe.png", fs::path(keep) / "markdown-probe.png",
                  fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace drelk
