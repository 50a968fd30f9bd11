// The built-in control methods behind ExecuteControlCall: the request frame, the access of
// each caller against each method, and the answers of status and project.info.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "base/EventBus.h"
#include "services/ControlDispatcher.h"
#include "support/NoEditor.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using json = nlohmann::json;

// These tests send JSON requests through ExecuteControlCall under different accesses and compare
// the replies, mostly by error code or message. The fixture builds a dispatcher over folder "one"
// with no open documents and keeps "two" ready for tests that change the workspace. A request
// passes checks on its frame, its access and its parameters before a method answers, and the
// tables pin which check speaks first. Calls have to come from the thread that owns the
// dispatcher, here the test's own.
struct Dispatch {
  test::TempDir dir;
  EventBus bus;
  // Member initializers run before the constructor body, so the folder does not exist yet;
  // weakly_canonical accepts that. The canonical form matters because project.info answers are
  // compared with these paths as text.
  fs::path one = fs::weakly_canonical(dir / "one");
  fs::path two = fs::weakly_canonical(dir / "two");
  // Declared last, so it is destroyed before the bus and the temporary folder it was built on.
  std::unique_ptr<ControlDispatcher> d;
  Dispatch() {
    fs::create_directories(one);
    fs::create_directories(two);
    d = std::make_unique<ControlDispatcher>(one.string(), test::NoDocuments(), bus);
  }
  // "ok" or the error code.
  std::string Code(ControlAccess access, const json& request) {
    // Only a reply without "ok" set to true is searched for an error code.
    const json reply = d->ExecuteControlCall(access, request);
    return reply["ok"] == true ? "ok" : reply["error"]["code"].get<std::string>();
  }
};

TEST(control_dispatch, AccessAgainstMethodMatrix) {
  Dispatch s;
  // Rows of the expected table follow this order. "File.Read" is unknown because names are matched
  // by exact case.
  const std::vector<std::string> methods = {"status",      "capabilities", "project.info", "project.list",
                                            "editor.list", "editor.open",  "file.read",    "file.edit",
                                            "file.create", "file.save",    "file.delete",  "telemetry.publish",
                                            "nope",        "File.Read",    ""};
  // Read, edit, telemetry for each method, in that order; the calls carry no parameters.
  const std::vector<std::vector<std::string>> expected = {
      {"ok", "ok", "ok"},
      {"ok", "ok", "ok"},
      {"ok", "ok", "forbidden"},
      {"ok", "ok", "forbidden"},
      {"ok", "ok", "forbidden"},
      {"forbidden", "invalid_argument", "forbidden"},
      {"invalid_argument", "invalid_argument", "forbidden"},
      {"forbidden", "invalid_argument", "forbidden"},
      {"forbidden", "invalid_argument", "forbidden"},
      {"forbidden", "invalid_argument", "forbidden"},
      {"forbidden", "invalid_argument", "forbidden"},
      {"forbidden", "forbidden", "invalid_argument"},
      {"unknown_method", "unknown_method", "forbidden"},
      {"unknown_method", "unknown_method", "forbidden"},
      {"unknown_method", "unknown_method", "forbidden"},
  };
  // The order has to match the columns. Access is judged before parameters: editor.open without
  // any is "forbidden" for Read but "invalid_argument" for Edit. Telemetry gets "forbidden" even
  // for names that do not exist, so it cannot tell them from real ones.
  const ControlAccess accesses[] = {ControlAccess::Read, ControlAccess::Edit, ControlAccess::Telemetry};
  for (std::size_t m = 0; m < methods.size(); ++m)
    for (int a = 0; a < 3; ++a)
      EXPECT_EQ(s.Code(accesses[a], {{"method", methods[m]}}), expected[m][a]) << methods[m] << " access " << a;
  // The code is "forbidden" in all three cases; the message says which capability the caller
  // lacks.
  EXPECT_EQ(s.d->ExecuteControlCall(ControlAccess::Telemetry, {{"method", "project.info"}})["error"]["message"],
            "Workspace read capability required");
  EXPECT_EQ(s.d->ExecuteControlCall(ControlAccess::Read, {{"method", "telemetry.publish"}})["error"]["message"],
            "Telemetry capability required");
  EXPECT_EQ(s.d->ExecuteControlCall(ControlAccess::Read, {{"method", "editor.open"}})["error"]["message"],
            "Editor capability required");
}

TEST(control_dispatch, StatusListsTheMethodsOfEachAccess) {
  Dispatch s;
  // JSON arrays compare element by element, so the order of the methods is part of the check. Edit
  // gets the Read list with its own five methods after it.
  const json read = {"status", "capabilities", "project.info", "project.list", "file.read", "editor.list"};
  json edit = read;
  for (const char* m : {"editor.open", "file.edit", "file.create", "file.save", "file.delete"}) edit.push_back(m);
  const std::vector<std::pair<ControlAccess, json>> cases = {
      {ControlAccess::Read, read},
      {ControlAccess::Edit, edit},
      {ControlAccess::Telemetry, {"status", "capabilities", "telemetry.publish"}},
  };
  for (const auto& [access, methods] : cases) {
    const json status = s.d->ExecuteControlCall(access, {{"method", "status"}});
    // The whole object is compared, so a field added to the status answer fails here. The file
    // limit of 262144 is 256 * 1024 bytes.
    EXPECT_EQ(status["result"],
              (json{{"version", 1}, {"methods", methods}, {"file_limit", 262144}, {"edit_mode", "buffer_only"}}));
    EXPECT_EQ(s.d->ExecuteControlCall(access, {{"method", "capabilities"}})["result"], status["result"]);
  }
  // Status takes no parameters, not even ignored ones. In the dumped text "error" comes before
  // "ok" because the library sorts object keys.
  EXPECT_EQ(s.d->ExecuteControlCall(ControlAccess::Read, {{"method", "status"}, {"params", {{"x", 1}}}}).dump(),
            R"({"error":{"code":"invalid_argument","message":"Unknown parameter"},"ok":false})");
}

TEST(control_dispatch, TheRequestFrame) {
  Dispatch s;
  auto message = [&](const json& request) {
    const json reply = s.d->ExecuteControlCall(ControlAccess::Read, request);
    return reply["ok"] == true ? std::string("ok") : reply["error"]["message"].get<std::string>();
  };
  const std::string idError = "id must be a string of at most 128 bytes";
  // The limit is 128 bytes inclusive. A null id is refused like a number and does not count as
  // left out.
  EXPECT_EQ(message({{"method", "status"}, {"id", std::string(128, 'i')}}), "ok");
  EXPECT_EQ(message({{"method", "status"}, {"id", std::string(129, 'i')}}), idError);
  EXPECT_EQ(message({{"method", "status"}, {"id", 5}}), idError);
  EXPECT_EQ(message({{"method", "status"}, {"id", nullptr}}), idError);
  // A name of 64 bytes reaches the method lookup; at 65 the length check answers first.
  EXPECT_EQ(message({{"method", std::string(64, 'm')}}), "Unknown control method");
  EXPECT_EQ(message({{"method", std::string(65, 'm')}}), "String too long or contains NUL");
  // A wrong type and a missing key give the same message.
  EXPECT_EQ(message({{"method", 3}}), "Missing or invalid string parameter");
  EXPECT_EQ(message(json::object()), "Missing or invalid string parameter");
  EXPECT_EQ(message({{"method", "status"}, {"extra", 1}}), "Unknown parameter");
  EXPECT_EQ(message(json::array()), "Parameters must be an object");
  // Parameters inside "params" go through the same kind of check as the frame's own fields.
  EXPECT_EQ(message({{"method", "project.list"}, {"params", {{"path", 5}}}}), "Missing or invalid string parameter");

  // The id comes back only in a successful reply; the failed one below is compared whole and has
  // none.
  EXPECT_EQ(s.d->ExecuteControlCall(ControlAccess::Read, {{"method", "project.info"}, {"id", "a1"}})["id"], "a1");
  const json failed = s.d->ExecuteControlCall(ControlAccess::Read, {{"method", "nope"}, {"id", "a1"}});
  EXPECT_EQ(failed.dump(), R"({"error":{"code":"unknown_method","message":"Unknown control method"},"ok":false})");

  // The async policy forces a second thread. A deferred call would run inside get() on this thread
  // and be accepted.
  auto elsewhere = std::async(std::launch::async, [&] { return s.d->ExecuteControlCall(ControlAccess::Read, {{"method", "status"}}); });
  EXPECT_EQ(elsewhere.get()["error"]["code"], "wrong_thread");
  // This check stays installed on the dispatcher and refuses even status, so it comes last.
  s.d->SetWorkspaceUnlockedCheck([] { return false; });
  EXPECT_EQ(s.d->ExecuteControlCall(ControlAccess::Read, {{"method", "status"}})["error"]["code"], "app_locked");
}

TEST(control_dispatch, ProjectInfoNamesTheFolders) {
  Dispatch s;
  auto info = [&] { return s.d->ExecuteControlCall(ControlAccess::Edit, {{"method", "project.info"}})["result"]; };
  // The extra braces make "folders" an array holding one object; with one pair fewer it would be
  // the object itself.
  EXPECT_EQ(info(), (json{{"root", s.one.string()}, {"name", "one"}, {"folders", {{{"name", "one"}, {"path", "."}}}}}));
  // The first folder gives the root and the name and has the path ".". Later ones are addressed by
  // their place counted from 1, so "one" in second place becomes "@2".
  s.d->SetWorkspaceRoots({s.two.string(), s.one.string()});
  EXPECT_EQ(info(), (json{{"root", s.two.string()},
                          {"name", "two"},
                          {"folders", {{{"name", "two"}, {"path", "."}}, {{"name", "one"}, {"path", "@2"}}}}}));
  s.d->SetWorkspaceRoots({});
  // With no folders the fields remain, as empty strings and an empty array, not null.
  EXPECT_EQ(info(), (json{{"root", ""}, {"name", ""}, {"folders", json::array()}}));
}

}  // namespace
}  // namespace drelk
