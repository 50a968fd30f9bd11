// The scripting reference in docs/scripting/ against the scripting surface of a real run: a
// probe plug-in walks `drelk`, `ui`, `json`, `fs` and the handle of every bind function and
// writes what it finds; every member needs an entry, and every entry needs its member.
//
// An entry is a heading whose first code span starts with the member's name:
//   ### `drelk.editor.get_text(id)`
// A page names a handle's members through an alias it declares once:
//   <!-- handle: drelk.git.bind() as git -->   ...   ### `git.start(request)`
// Entries of a family this build does not have (a `drelk.NAME` missing from the run) are not
// checked, so a page can land before or after its family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

const fs::path kReference = fs::path(DRELK_TEST_FIXTURES) / ".." / "docs" / "scripting";

// Writes "NAME TYPE" for every member reached, handle members as "drelk.FAMILY.BIND().NAME".
// Names starting with an underscore are the host's own and not part of the surface.
constexpr const char* kWalker = R"(return {
  manifest = { display_name = "Reference walker", version = "1.0.0" },
  activate = function()
    local out = assert(io.open(os.getenv("DRELK_WALK_OUT"), "w"))
    local seen = {}
    local function walk(prefix, t)
      if seen[t] then return end
      seen[t] = true
      local keys = {}
      for k in pairs(t) do
        if type(k) == "string" and k:sub(1, 1) ~= "_" then keys[#keys + 1] = k end
      end
      table.sort(keys)
      for _, k in ipairs(keys) do
        local v = t[k]
        out:write(prefix .. k .. " " .. type(v) .. "\n")
        if type(v) == "table" then walk(prefix .. k .. ".", v) end
      end
    end
    walk("drelk.", drelk)
    walk("ui.", ui)
    walk("json.", json)
    walk("fs.", fs)
    local families = {}
    for name, family in pairs(drelk) do
      if type(family) == "table" then families[#families + 1] = name end
    end
    table.sort(families)
    for _, name in ipairs(families) do
      for key, bind in pairs(drelk[name]) do
        if type(key) == "string" and key:match("^bind") and type(bind) == "function" then
          local ok, handle = pcall(bind)
          if ok and type(handle) == "table" then walk("drelk." .. name .. "." .. key .. "().", handle)
          else out:write("unbound drelk." .. name .. "." .. key .. "\n") end
        end
      end
    end
    out:close()
    drelk.quit()
  end,
})";

struct Entry {
  std::string name;
  std::string where;  // page:line
};

// The member names the pages document, aliases of handles resolved.
std::vector<Entry> DocumentedMembers(std::vector<std::string>& problems) {
  std::vector<Entry> entries;
  for (const auto& item : fs::directory_iterator(kReference)) {
    if (item.path().extension() != ".md") continue;
    std::istringstream page(test::ReadFile(item.path()));
    std::map<std::string, std::string> aliases;
    std::string line;
    int number = 0;
    while (std::getline(page, line)) {
      ++number;
      const std::string where = item.path().filename().string() + ":" + std::to_string(number);
      const std::string handle = "<!-- handle: ";
      if (line.rfind(handle, 0) == 0) {
        std::istringstream words(line.substr(handle.size()));
        std::string target, as, alias;
        words >> target >> as >> alias;
        if (as != "as" || alias.empty()) problems.push_back(where + ": malformed handle line");
        else aliases[alias] = target;
        continue;
      }
      if (line.rfind("#", 0) != 0) continue;
      const std::size_t tick = line.find('`');
      if (tick == std::string::npos) continue;
      std::size_t end = tick + 1;
      while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_' ||
                                   line[end] == '.' || line[end] == ':'))
        ++end;
      std::string name = line.substr(tick + 1, end - tick - 1);
      std::replace(name.begin(), name.end(), ':', '.');
      const std::string root = name.substr(0, name.find('.'));
      if (auto alias = aliases.find(root); alias != aliases.end()) {
        if (name == root) continue;  // a heading about the handle itself
        name = alias->second + name.substr(root.size());
      } else if (root != "drelk" && root != "ui" && root != "json" && root != "fs") {
        continue;
      }
      if (name.find('.') == std::string::npos) continue;  // a heading about the table itself
      entries.push_back({name, where});
    }
  }
  return entries;
}

TEST(ScriptingReference, EveryMemberOfALiveRunHasAnEntryAndEveryEntryAMember) {
  ASSERT_TRUE(fs::is_regular_file(kReference / "index.md")) << kReference;
  test::TempDir root;
  const fs::path dir = root / "config/drelk/plugins/walker";
  fs::create_directories(dir);
  test::WriteFile(dir / "plugin.lua", kWalker);
  fs::create_directories(root / "ws");
  auto env = test::IsolatedEnv(root);
  env["DRELK_WALK_OUT"] = (root / "members.txt").string();
  const auto run = test::RunProgram({DRELK_BINARY, (root / "ws").string()}, env, root.str(), 120);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::istringstream walked(test::ReadFile(root / "members.txt"));
  std::set<std::string> live, families, tables;
  std::vector<std::string> problems;
  std::string line;
  while (std::getline(walked, line)) {
    if (line.rfind("unbound ", 0) == 0) {
      problems.push_back("the walk could not bind " + line.substr(8));
      continue;
    }
    const std::string name = line.substr(0, line.find(' '));
    live.insert(name);
    if (name.rfind("drelk.", 0) == 0) families.insert(name.substr(0, name.find('.', 6)));
    if (name.find('.', 6) == std::string::npos && line.size() > name.size() && line.substr(name.size() + 1) == "table")
      tables.insert(name);
  }
  ASSERT_GT(live.size(), 300u) << "the walk found too little";

  const std::vector<Entry> entries = DocumentedMembers(problems);
  std::set<std::string> documented;
  for (const Entry& entry : entries) documented.insert(entry.name);
  for (const Entry& entry : entries) {
    // A family the build lacks (its table and everything in it): its page waits for it.
    const std::size_t second = entry.name.find('.', 6);
    const std::string family = entry.name.substr(0, second);
    const auto inside = documented.lower_bound(family + ".");
    const bool isFamily = second != std::string::npos ||
                          (inside != documented.end() && inside->rfind(family + ".", 0) == 0);
    if (entry.name.rfind("drelk.", 0) == 0 && isFamily && !families.count(family)) continue;
    if (!live.count(entry.name)) problems.push_back(entry.where + ": " + entry.name + " does not exist");
  }
  for (const std::string& name : live) {
    if (!documented.count(name)) problems.push_back("no entry for " + name);
  }
  // The index names every family of the run.
  const std::string index = test::ReadFile(kReference / "index.md");
  for (const std::string& table : tables) {
    if (index.find("`" + table + "`") == std::string::npos) problems.push_back("index.md does not list " + table);
  }
  std::string report;
  for (const std::string& problem : problems) report += problem + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << report;
}

TEST(ScriptingReference, TheIndexLinksEveryPage) {
  const std::string index = test::ReadFile(kReference / "index.md");
  for (const auto& item : fs::directory_iterator(kReference)) {
    const std::string name = item.path().filename().string();
    if (item.path().extension() != ".md" || name == "index.md") continue;
    EXPECT_NE(index.find("(" + name + ")"), std::string::npos) << "index.md does not link " << name;
  }
}

}  // namespace
}  // namespace drelk
