// The surface object: what a new one holds, and the lines SendMessage writes to the stub.
#include "BrowserTestSupport.h"

namespace drelk {
namespace {

using nlohmann::json;

TEST(browser_surface, ANewSurfaceStartsNothingAndHoldsTheInitialState) {
  test::TempDir dir;
  ProcessService processes;
  BrowserSurface surface(processes, nullptr, (dir / "browser/browser").string(), "owner.id");
  const BrowserSurfaceFields& f = surface.fields();
  EXPECT_EQ(f.state, json({{"available", false},
                           {"running", false},
                           {"loading", false},
                           {"url", "about:blank"},
                           {"title", "Browser"},
                           {"error", ""},
                           {"can_back", false},
                           {"can_forward", false},
                           {"console", json::array()},
                           {"popups", json::array()}}));
  EXPECT_EQ(f.owner, "owner.id");
  EXPECT_EQ(f.process_id, 0u);
  EXPECT_EQ(f.session_dir, "");
  EXPECT_TRUE(f.visible_sent);
  EXPECT_EQ(f.last_pointer_x, -1);
  EXPECT_EQ(f.last_rendered_frame, -1);
  EXPECT_TRUE(processes.List().empty());
  EXPECT_FALSE(surface.SendMessage({{"op", "stop"}})) << "no helper";
  surface.Close();
  EXPECT_EQ(f.state["downloads"], json::array());
  EXPECT_EQ(f.state["url"], "about:blank");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(browser_surface, MessagesAreCompactSortedLinesAndBadTextRaises) {
  test::BrowserRig rig;
  rig.StartAndWait();
  ASSERT_TRUE(rig.surface->SendMessage(json::parse(R"({"op":"x","b":[1,{"z":1,"y":"é"}],"a":null})")));
  ASSERT_TRUE(rig.surface->SendMessage({{"op", "y"}}));
  EXPECT_THROW(rig.surface->SendMessage({{"op", "z"}, {"text", "bad \xFF"}}), json::type_error);
  ASSERT_TRUE(test::WaitFor([&] { return test::HostMessages(rig.helper, "y").size() == 1; }));
  const std::string text = test::StubLogText(rig.helper);
  EXPECT_NE(text.find("\n{\"a\":null,\"b\":[1,{\"y\":\"é\",\"z\":1}],\"op\":\"x\"}\n{\"op\":\"y\"}\n"), std::string::npos)
      << text;
  // The refused message wrote nothing. Not a search for "bad": the stub's start record holds
  // random hexadecimal text, which now and then spells it.
  EXPECT_TRUE(test::HostMessages(rig.helper, "z").empty()) << text;
  EXPECT_EQ(text.find("\"op\":\"z\""), std::string::npos) << text;
  // Once the helper is gone nothing is written.
  ASSERT_TRUE(rig.Stub("exit 0"));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.f().process_id == 0; }));
  EXPECT_FALSE(rig.surface->SendMessage({{"op", "y"}}));
}

}  // namespace
}  // namespace drelk
