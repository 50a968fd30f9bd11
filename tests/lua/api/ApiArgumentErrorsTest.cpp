// An argument of the wrong Lua type, in functions of several families bound with typed
// parameters: the error is Lua's own "bad argument" form, named as the caller named the
// function, and never shows the C++ signature behind it.
#include <gtest/gtest.h>

#include <string>

#include "lua/api/EditorFamilyFixture.h"

namespace drelk {
namespace {

class ApiArgumentErrors : public test::EditorFamilyFixture {};

TEST_F(ApiArgumentErrors, AWrongTypeIsReportedInLuasFormByEveryFamily) {
  struct Case {
    const char* call;
    const char* message;
  };
  const Case cases[] = {
      {"drelk.theme.set_current(nil)", "bad argument #1 to 'set_current' (string expected, got nil)"},
      {"drelk.theme.register('sea')", "bad argument #1 to 'register' (table expected, got string)"},
      {"drelk.crypto.sha256()", "bad argument #1 to 'sha256' (string expected, got no value)"},
      {"drelk.crypto.pbkdf2_sha256('pw', 'salt', 'many')",
       "bad argument #3 to 'pbkdf2_sha256' (number expected, got string)"},
      {"drelk.commands.execute({})", "bad argument #1 to 'execute' (string expected, got table)"},
      {"drelk.editor.set_language('id', print)", "bad argument #2 to 'set_language' (string expected, got function)"},
      {"drelk.plugins.set_enabled('x', 'no')", "bad argument #2 to 'set_enabled' (boolean expected, got string)"},
      {"drelk.events.on(true, print)", "bad argument #1 to 'on' (string expected, got boolean)"},
      {"drelk.editor.set_text('id', 42 == 42)", "bad argument #2 to 'set_text' (string expected, got boolean)"},
      {"drelk.editor.search_workspace('q', 'yes')",
       "bad argument #2 to 'search_workspace' (boolean expected, got string)"},
      {"drelk.editor.render_diff('', '', 5)", "bad argument #3 to 'render_diff' (table expected, got number)"},
      {"drelk.add_workspace_folder(nil)", "bad argument #1 to 'add_workspace_folder' (string expected, got nil)"},
      // A local name is the name the caller used; a call through pcall has none.
      {"local pick = drelk.theme.set_current; pick(1 < 0)",
       "bad argument #1 to 'pick' (string expected, got boolean)"},
  };
  for (const Case& c : cases) {
    const std::string error = host->Fails(c.call, "=probe");
    EXPECT_NE(error.find(c.message), std::string::npos) << c.call << "\n" << error;
    EXPECT_EQ(error.find("std::"), std::string::npos) << error;
    EXPECT_EQ(error.find("stack index"), std::string::npos) << error;
  }
  // pcall sees the same text, with the caller's line in front as for Lua's own functions.
  host->Run(R"lua(
    local ok, message = pcall(function() local digest = drelk.crypto.sha256(5 > 4); return digest end)
    eq(ok, false, 'ok')
    eq(message, "probe:2: bad argument #1 to 'sha256' (string expected, got boolean)", 'message')
    ok, message = pcall(drelk.crypto.sha256, {})
    eq(message, "bad argument #1 to '?' (string expected, got table)", 'through pcall')
  )lua", "=probe");
}

// A value of the right type that does not fit the parameter keeps the binding's reason.
TEST_F(ApiArgumentErrors, AFractionForAnIntegerNamesTheFunctionAndTheReason) {
  const std::string error = host->Fails("drelk.editor.open_workspace_match(1.5, 0)", "=probe");
  EXPECT_NE(error.find("bad argument #1 to 'open_workspace_match' (number has no integer representation)"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find("std::"), std::string::npos) << error;
}

}  // namespace
}  // namespace drelk
