// The command line's requests to a real editor service: the file opened and active, the
// caret placed from "line:column", the comparison announced.
#include "app/StartupRequests.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/EventBus.h"
#include "editor/EditorService.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

// Each case builds its own folder, bus and editor, so no open document or recorded event carries
// over to the next.
TEST(StartupRequests, OpenCaretAndCompare) {
  struct Case {
    std::string caret;
    TextPos expected;
  };
  // The numbers are kept as given: "3:2" becomes {3, 2}, a missing column counts as 0, and text
  // that is no number leaves the caret at {0, 0}.
  const Case cases[] = {{"3:2", {3, 2}}, {"x", {0, 0}}, {"2", {2, 0}}};
  for (const Case& c : cases) {
    test::TempDir dir;
    test::WriteFile(dir / "a.c", "l0\nl1\nl2\nline3\n");
    EventBus bus;
    std::vector<nlohmann::json> compared;
    // Subscribed before the requests are applied, since the event is expected during that call.
    auto subscription = bus.Subscribe("compare.open", [&compared](const nlohmann::json& p) { compared.push_back(p); });
    EditorService editor;
    editor.eventBus = &bus;
    CommandLineOptions options;
    options.openPath = (dir / "a.c").string();
    options.shotCaret = c.caret;
    options.compareLeft = "left.txt";
    options.compareRight = "right.txt";
    ApplyStartupRequests(options, editor, bus);
    const DocumentRecord* active = editor.ActiveDocument();
    ASSERT_NE(active, nullptr) << c.caret;
    EXPECT_EQ(active->path, (dir / "a.c").string());
    EXPECT_EQ(active->editor->cursor, c.expected) << c.caret;
    // Exactly one announcement for each call; the assertion also guards the index below.
    ASSERT_EQ(compared.size(), 1u);
    EXPECT_EQ(compared[0], (nlohmann::json{{"left", "left.txt"}, {"right", "right.txt"}}));
  }
  EventBus bus;
  EditorService editor;
  ApplyStartupRequests(CommandLineOptions{}, editor, bus);  // nothing asked: nothing done
  EXPECT_TRUE(editor.documents.empty());
}

}  // namespace
}  // namespace drelk
