/*
 * Checks two functions on plain JSON values, with no network or client. LimitContextImages edits a
 * conversation in place, so each case hands it a copy and compares the whole result, which also
 * reveals unwanted changes elsewhere. DescribeHostPermissions turns the permissions in a prompt
 * into one sentence for the model, or throws when they are malformed.
 */
#include "Context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ErrorText.h"

namespace parley {
namespace {

using nlohmann::json;
using test::ErrorText;

// The tag makes each image distinct, so a comparison shows which ones survived and not merely how
// many.
json Image(const std::string& tag) {
  return {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + tag}, {"detail", "high"}}}};
}
json Text(const std::string& text) { return {{"type", "text"}, {"text", text}}; }
const json kOmitted = Text(kOmittedImageText);

TEST(parley_context, OnlyTheLastTwoImagesStay) {
  // Pins the length of the replacement text, so an edit to its wording is noticed here.
  EXPECT_EQ(std::string(kOmittedImageText).size(), 138u);
  const json system = {{"role", "system"}, {"content", "You help."}};
  // This content is a string that merely mentions image_url; it must be neither counted nor
  // replaced.
  const json tool = {{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "{\"type\":\"image_url\"}"}};
  // Images are counted from the end of the conversation and across messages. With a and b in one
  // user message and c and d in a later one, c and d stay while a and b become text parts, so the
  // older message still has two parts. Images under another role, or in a message with no role,
  // take no place in the count.
  const struct {
    const char* what;
    json before;
    json after;
  } cases[] = {
      {"a prompt image and a capture are both kept",
       json::array({system, {{"role", "user"}, {"content", json::array({Text("look"), Image("p1")})}}, tool,
                    {{"role", "user"}, {"content", json::array({Text("capture"), Image("c1")})}}}),
       json::array({system, {{"role", "user"}, {"content", json::array({Text("look"), Image("p1")})}}, tool,
                    {{"role", "user"}, {"content", json::array({Text("capture"), Image("c1")})}}})},
      {"two new prompt images after two older ones",
       json::array({system, {{"role", "user"}, {"content", json::array({Image("a"), Image("b")})}}, tool,
                    {{"role", "user"}, {"content", json::array({Text("now"), Image("c"), Image("d")})}}}),
       json::array({system, {{"role", "user"}, {"content", json::array({kOmitted, kOmitted})}}, tool,
                    {{"role", "user"}, {"content", json::array({Text("now"), Image("c"), Image("d")})}}})},
      {"three images in one message keep the part count",
       json::array({{{"role", "user"}, {"content", json::array({Image("a"), Text("x"), Image("b"), Image("c")})}}}),
       json::array({{{"role", "user"}, {"content", json::array({kOmitted, Text("x"), Image("b"), Image("c")})}}})},
      {"other roles and text contents are never touched",
       json::array({{{"role", "assistant"}, {"content", json::array({Image("a"), Image("b"), Image("c")})}},
                    {{"role", "user"}, {"content", "image_url"}},
                    tool,
                    {{"content", json::array({Image("d")})}}}),
       json::array({{{"role", "assistant"}, {"content", json::array({Image("a"), Image("b"), Image("c")})}},
                    {{"role", "user"}, {"content", "image_url"}},
                    tool,
                    {{"content", json::array({Image("d")})}}})},
  };
  for (const auto& c : cases) {
    json conversation = c.before;
    LimitContextImages(conversation);
    EXPECT_EQ(conversation, c.after) << c.what;
  }
}

// Malformed entries are not skipped: a string where a message or part object belongs surfaces as
// the JSON library's exception.
TEST(parley_context, PartsThatAreNoObjectsRaiseTheJsonError) {
  json message_text = json::array({"user says"});
  EXPECT_THROW(LimitContextImages(message_text), json::type_error);
  json part_text = json::array({{{"role", "user"}, {"content", json::array({"part"})}}});
  EXPECT_THROW(LimitContextImages(part_text), json::type_error);
}

TEST(parley_context, PermissionText) {
  const std::string prefix = " Current host approval policy: ";
  const std::string closing =
      "Unchecked means ask for host approval, not missing tools. Permissions are enforced by the host at each call; "
      "this snapshot may change while you respond.";
  EXPECT_EQ(prefix.size(), 31u);
  EXPECT_EQ(closing.size(), 152u);
  // An empty permissions object still gives the full sentence: the five names appear in fixed
  // order, each falling back to ask_each_time.
  EXPECT_EQ(DescribeHostPermissions({{"type", "prompt"}, {"workspace_permissions", json::object()}}),
            prefix + "read=ask_each_time; edit=ask_each_time; delete=ask_each_time; create=ask_each_time; "
                     "save=ask_each_time; " + closing);
  // shell is not among the five names, so it is left out of the text and its odd value is not
  // rejected.
  EXPECT_EQ(DescribeHostPermissions(
                {{"workspace_permissions", {{"read", "auto_approve"}, {"shell", "anything"}, {"save", "ask_each_time"}}}}),
            prefix + "read=auto_approve; edit=ask_each_time; delete=ask_each_time; create=ask_each_time; "
                     "save=ask_each_time; " + closing);
  // Without the member, or with a prompt that is no object, there is nothing to describe and the
  // result is empty. A member that is present but null or an array is an error, as the checks
  // below show.
  EXPECT_EQ(DescribeHostPermissions({{"type", "prompt"}}), "");
  EXPECT_EQ(DescribeHostPermissions(json::array({1})), "");

  // Modes are matched case-sensitively.
  EXPECT_EQ(ErrorText([] { DescribeHostPermissions({{"workspace_permissions", {{"edit", "AUTO_APPROVE"}}}}); }),
            "Invalid host permission mode");
  EXPECT_EQ(ErrorText([] { DescribeHostPermissions({{"workspace_permissions", {{"read", ""}}}}); }),
            "Invalid host permission mode");
  EXPECT_EQ(ErrorText([] { DescribeHostPermissions({{"workspace_permissions", json::array()}}); }),
            "Invalid host permissions");
  EXPECT_EQ(ErrorText([] { DescribeHostPermissions({{"workspace_permissions", nullptr}}); }),
            "Invalid host permissions");
  // A mode that is not a string fails in the JSON library, before it can be compared with the
  // known modes.
  EXPECT_THROW(DescribeHostPermissions({{"workspace_permissions", {{"delete", true}}}}), json::type_error);
}

}  // namespace
}  // namespace parley
