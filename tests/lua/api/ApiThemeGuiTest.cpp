// Themes registered and switched from Lua change what a real window shows: two themes with
// different window and button colours, one screenshot under each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "lua/api/WorkbenchFamilies.h"
#include "ui/ImGuiTestWindow.h"
#include "ui/PixelTestSupport.h"
#include "ui/themes/ThemeService.h"

namespace drelk {
namespace {

// Two themes are registered through Lua in a real ImGui window, and the framebuffer pixels are
// counted to see whether switching recolours it. The test registers the ember and lagoon themes,
// and the shot lambda then selects one by name, draws the same window for several frames and
// returns the last frame's pixels. The ThemeService lives on the test's stack and is handed to the
// Lua host by pointer, so it has to outlive the host. The service's Lua references are released
// before the host goes away.
constexpr int kWidth = 320, kHeight = 200;

using test::Rgb;

int CountColor(const std::vector<uint8_t>& rgb, Rgb c) {
  return test::CountColor(rgb, kWidth, kHeight, c, 0, 0, kWidth, kHeight, 2);
}

TEST(ApiThemeGui, SwitchingThemesChangesTheWindowsColours) {
  test::ImGuiTestWindow window(kWidth, kHeight);
  if (!window) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
  test::TempDir dir;
  ThemeService themes;
  // The services callback stores the address of the local themes object, which is declared earlier
  // and so is destroyed after the host.
  auto host = std::make_unique<test::LuaHost>([&](RegistrarServices& services) { services.theme = &themes; });
  {
    sol::table drelk = host->lua.view()["drelk"];
    InstallTheme(host->lua.view(), *host->registrar, drelk);
  }
  host->Run(R"(
    assert(drelk.theme.register({ meta = { name = 'ember' },
      imgui = { WindowBg = '#402010', Button = '#e05020', Text = '#ffffff' } }))
    assert(drelk.theme.register({ meta = { name = 'lagoon' },
      imgui = { WindowBg = '#103848', Button = '#20c0a0', Text = '#ffffff' } }))
  )");

  // The theme name is pasted into a single-quoted Lua string, so it must not contain a quote. The
  // assert turns a refused switch into a Lua error.
  auto shot = [&](const std::string& theme) {
    host->Run("assert(drelk.theme.set_current('" + theme + "'))");
    std::vector<uint8_t> rgb;
    // Each pass overwrites rgb, so only the third frame is counted and saved, after the new
    // colours have had two frames to settle.
    for (int i = 0; i < 3; ++i) {
      window.Frame(
          [] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
            // Without a title bar or scrollbar the window covers the whole 320 by 200 area, so the
            // pixels outside the button and the text are background.
            ImGui::Begin("themed", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::TextUnformatted("A themed plug-in window");
            ImGui::Button("A button in the theme's colour", ImVec2(260, 60));
            ImGui::End();
          },
          [&] {
            int w = 0, h = 0;
            rgb = window.ReadPixels(w, h);
          });
    }
    test::SaveTestShot(dir.path(), "api-theme-" + theme, kWidth, kHeight, rgb);
    return rgb;
  };
  const Rgb emberBg{0x40, 0x20, 0x10}, emberButton{0xe0, 0x50, 0x20};
  const Rgb lagoonBg{0x10, 0x38, 0x48}, lagoonButton{0x20, 0xc0, 0xa0};

  const std::vector<uint8_t> ember = shot("ember");
  // The area is 320 * 200 = 64000 pixels, so the bound is 21333. The 260 by 60 button takes 15600
  // of them, which leaves ample background; the button's own bound of 10000 allows for its label.
  EXPECT_GT(CountColor(ember, emberBg), kWidth * kHeight / 3);
  EXPECT_GT(CountColor(ember, emberButton), 10000);
  EXPECT_EQ(CountColor(ember, lagoonBg), 0);

  const std::vector<uint8_t> lagoon = shot("lagoon");
  EXPECT_GT(CountColor(lagoon, lagoonBg), kWidth * kHeight / 3);
  EXPECT_GT(CountColor(lagoon, lagoonButton), 10000);
  EXPECT_EQ(CountColor(lagoon, emberBg), 0);
  EXPECT_EQ(CountColor(lagoon, emberButton), 0);
  host->Run("assert(drelk.theme.current() == 'lagoon')");

  // The service may still hold references into the Lua state, so they are dropped while that state
  // exists; only then is the host destroyed.
  themes.ReleaseLuaReferences();
  host.reset();
}

}  // namespace
}  // namespace drelk
