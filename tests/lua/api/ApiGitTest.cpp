// drelk.git through real LuaJIT: clients bound during activation run built-in Git requests on
// worker tasks; requests are checked before any job starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "support/GitFixture.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Lua helpers: `collect(client, n)` polls (with progress) until n result events arrived and
// returns every event seen; `result_of(events, id)`.
constexpr const char* kHelpers = R"(
  function collect(client, n)
    local events, results = {}, 0
    local deadline = os.time() + 60
    while results < n and os.time() < deadline do
      for _, e in ipairs(client.poll(true)) do
        events[#events + 1] = e
        if e.event == nil then results = results + 1 end
      end
    end
    assert(results == n, 'timed out waiting for results: ' .. results)
    return events
  end
  function result_of(events, id)
    for _, e in ipairs(events) do if e.id == id and e.event == nil then return e end end
  end
)";

// A repository with one commit and a Lua host that knows it as the global repo. Members are
// destroyed in reverse order, so the host goes before the Git fixture whose repository its jobs
// use.
struct GitHost {
  GitHost() {
    repo = git.Init("repo");
    git.Commit(repo, "a.txt", "a\n", "first");
    // The helpers become Lua globals, so every later script run on this host can call them.
    host.Run(kHelpers);
    host.lua.view()["repo"] = repo.string();
  }
  test::GitFixture git;
  fs::path repo;
  test::LuaHost host;
};

TEST(ApiGitTest, BindOnlyDuringActivation) {
  GitHost h;
  // Run executes outside any activation, so bind returns nil and a message instead of raising.
  h.host.Run(R"(
    assert(drelk.git.backend == 'libgit2')
    local client, err = drelk.git.bind()
    assert(client == nil and err == 'git.bind must run during plugin activation', tostring(err))
  )");
  // The client is kept in a global on purpose: binding is limited to activation, but using the
  // client is not, and the other tests call it from later scripts.
  h.host.RunAs("probe", R"(
    client = assert(drelk.git.bind())
    assert(client.backend == 'in-process' and type(client.dispose) == 'function')
  )");
}

TEST(ApiGitTest, StatusJobGivesOneResultAfterItsProgress) {
  GitHost h;
  h.host.RunAs("probe", "client = assert(drelk.git.bind())");
  // An event without an event field is the result, and others are progress. collect keeps the rest
  // of the batch in which the result came, so progress placed behind it there would be caught. The
  // expected output is just the branch line because the one file is committed and unchanged.
  h.host.Run(R"(
    local job, err = client.start({ args = { 'status' }, cwd = repo })
    assert(job and err == nil, tostring(err))
    assert(job.id == job.generation)
    local events = collect(client, 1)
    local progress, result = 0, nil
    for _, e in ipairs(events) do
      assert(e.id == job.id and e.generation == job.id)
      if e.event == 'progress' then
        assert(result == nil, 'progress after the result')
        assert(type(e.message) == 'string')
        progress = progress + 1
      else
        result = e
      end
    end
    assert(result.output == '## main\n' and result.error == '' and result.repository_missing == false,
           result.output .. '|' .. result.error)
    assert(#client.poll(true) == 0)

    -- Without a repository: repository_missing, no output.
    local missing = assert(client.start({ args = { 'status' }, cwd = '/' }))
    local r = result_of(collect(client, 1), missing.id)
    assert(r.repository_missing == true and r.output == '' and r.error == 'No Git repository in this folder')
  )");
}

TEST(ApiGitTest, IdsAreSharedAndRefusedStartsUseNone) {
  GitHost h;
  h.host.RunAs("one", "a = assert(drelk.git.bind())");
  h.host.RunAs("two", "b = assert(drelk.git.bind())");
  // Both clients draw from one counter: if first is n, second is n + 1, and third is n + 2 because
  // the refused start between them used no number. Results still go to the client that started the
  // job, hence two from a and one from b.
  h.host.Run(R"(
    local first = assert(a.start({ args = { '--version' }, cwd = repo }))
    local second = assert(b.start({ args = { '--version' }, cwd = repo }))
    assert(second.id == first.id + 1)
    assert(b.start({ args = { 1 }, cwd = repo }) == nil)
    local third = assert(a.start({ args = { '--version' }, cwd = repo }))
    assert(third.id == second.id + 1, third.id)
    collect(a, 2)
    collect(b, 1)
  )");
}

TEST(ApiGitTest, RequestChecks) {
  GitHost h;
  h.host.RunAs("probe", "client = assert(drelk.git.bind())");
  // A refusal is nil plus a message, and it must not leave a job behind. The limits are tested
  // from both sides: 257 strings are refused and 256 pass; two strings of 65537 bytes make 131074
  // and are refused, while two of 65536 make exactly 131072 and pass. Passing these checks says
  // nothing about whether Git accepts the arguments, but an accepted request still gives one
  // result, so four are awaited.
  h.host.Run(R"(
    local function refused(request, message)
      local job, err = client.start(request)
      assert(job == nil and err == message, tostring(err) .. ' ~= ' .. message)
    end
    local function many(n, size)
      local t = {}
      for i = 1, n do t[i] = string.rep('x', size or 1) end
      return t
    end
    refused(nil, 'Git request must be a table')
    refused('status', 'Git request must be a table')
    refused({ args = { 'status' } }, 'Git requires args and cwd')
    refused({ args = { 'status' }, cwd = 5 }, 'Git requires args and cwd')
    refused({ args = 'status', cwd = repo }, 'Git requires args and cwd')
    refused({ args = { 'a', name = 'b' }, cwd = repo }, 'Git args must be a dense array')
    refused({ args = { [0] = 'a' }, cwd = repo }, 'Git args must be a dense array')
    refused({ args = { [1] = 'a', [3] = 'b' }, cwd = repo }, 'Git args must be a dense array of at most 256 strings')
    refused({ args = many(257), cwd = repo }, 'Git args must be a dense array of at most 256 strings')
    refused({ args = { 'status', 1 }, cwd = repo }, 'Git args must contain strings')
    refused({ args = { 'a\0b' }, cwd = repo }, 'Invalid or oversized Git arguments')
    refused({ args = many(2, 65537), cwd = repo }, 'Invalid or oversized Git arguments')
    refused({ args = {}, cwd = '' }, 'Invalid Git working directory')
    refused({ args = {}, cwd = 'a\0b' }, 'Invalid Git working directory')
    refused({ args = {}, cwd = repo, credentials = 'x' }, 'Git credentials must be a table')
    refused({ args = {}, cwd = repo, credentials = { username = 'u' } },
            'Git credentials require username and password strings')
    refused({ args = {}, cwd = repo, credentials = { username = 'u', password = 'p', url = 3 } },
            'Git credential URL must be a string')
    refused({ args = {}, cwd = repo, credentials = { username = '', password = 'p' } },
            'Username is required for authenticated clone.')
    -- Called with a colon, start sees the client table as its request.
    local job, err = client:start({ args = {}, cwd = repo })
    assert(job == nil and err == 'Git requires args and cwd')

    -- Accepted: 256 strings, 131072 bytes in all, an empty list (usage text), a missing folder.
    local ids = {}
    for _, request in ipairs({
      { args = many(256), cwd = repo },
      { args = many(2, 65536), cwd = repo },
      { args = {}, cwd = repo },
      { args = { '--version' }, cwd = '/no/such/folder', credentials = { username = 'u', password = 'p' } },
    }) do
      local j, e = client.start(request)
      assert(j, tostring(e))
      ids[#ids + 1] = j.id
    end
    local events = collect(client, 4)
    assert(result_of(events, ids[3]).output:find('^Usage: git <operation>'))
    assert(result_of(events, ids[4]).output:find('^drelk built%-in Git: libgit2 '))
  )");
}

TEST(ApiGitTest, LimitCancelAndDispose) {
  GitHost h;
  h.host.RunAs("probe", "client = assert(drelk.git.bind())");
  // Nothing polls between the starts, so finished jobs must keep their places until their results
  // are collected; otherwise the ninth start could succeed on a fast machine. A cancel needs
  // matching id and generation, and calling it with a colon passes the client instead of the job.
  // Of eight jobs just the first is dropped, which leaves seven results. Collecting them frees
  // places for another start, and that last job is still uncollected when dispose empties the
  // queue.
  h.host.Run(R"(
    local jobs = {}
    for i = 1, 8 do jobs[i] = assert(client.start({ args = { '--version' }, cwd = repo })) end
    local job, err = client.start({ args = { '--version' }, cwd = repo })
    assert(job == nil and err == 'Too many pending Git requests (limit 8)')
    -- References that name nothing change nothing.
    client.cancel({ id = jobs[2].id, generation = jobs[2].id + 1 })
    client.cancel({ id = 0, generation = 0 })
    client.cancel({ id = 1.5, generation = 1.5 })
    client.cancel(nil)
    client:cancel(jobs[3])
    client.cancel(jobs[1])  -- dropped, finished or not
    local events = collect(client, 7)
    assert(result_of(events, jobs[1].id) == nil)
    assert(result_of(events, jobs[2].id) and result_of(events, jobs[3].id))
    assert(client.start({ args = { '--version' }, cwd = repo }))

    client.dispose()
    client.dispose()
    local j, e = client.start({ args = {}, cwd = repo })
    assert(j == nil and e == 'Git client was disposed')
    assert(#client.poll(true) == 0)
  )");
}

TEST(ApiGitTest, DeactivationDisposesAndTheHelperIsLookedUpBesideTheProgram) {
  GitHost h;
  h.host.RunAs("probe", "client = assert(drelk.git.bind())");
  // Does from outside what client.dispose() does from the script. The Lua global still refers to
  // the client, so it has to answer with an error and not touch anything that is gone.
  h.host.registrar->DisposePlugin("probe");
  h.host.Run(R"(
    local j, e = client.start({ args = {}, cwd = repo })
    assert(j == nil and e == 'Git client was disposed')
    -- The test program has no helper beside it.
    local path, err = drelk.git.helper()
    assert(path == nil and err == 'Built-in Git helper missing. Rebuild/reinstall drelk.', tostring(err))
  )");
}

// A shell loop of `git add` on fresh files runs while a plug-in adds, commits and lists status
// through drelk.git in the same repository: every add that answered success, on either side,
// is in the index at the end. A refusal (the other side holds index.lock) loses nothing.
TEST(ApiGitTest, AddsRacingCommandLineAddsAreNeverLost) {
  GitHost h;
  constexpr int kPluginAdds = 120;
  // The plug-in's files exist before the race starts, and their prefix differs from the shell's,
  // so neither side ever adds a file of the other.
  for (int i = 1; i <= kPluginAdds; ++i)
    test::WriteFile(h.repo / ("lua_" + std::to_string(i) + ".txt"), std::to_string(i) + "\n");
  const fs::path stop = h.git / "stop";
  const fs::path cliLog = h.git / "cli-added.txt";
  // A name is logged just after its git add succeeded, so the log never claims an add that was
  // refused. A refused add does not spoil the exit code, since an if without a true branch returns
  // 0. The stop file is looked for before each add, which ends the loop early once the plug-in
  // side is done.
  const std::string loop = "cd '" + h.repo.string() + "' && for i in $(seq 1 400); do [ -e '" + stop.string() +
                           "' ] && break; echo $i > cli_$i.txt; if git add cli_$i.txt 2>/dev/null; then echo cli_$i.txt >> '" +
                           cliLog.string() + "'; fi; done";
  // Written by the thread and read by the test, so it may be looked at only after join.
  test::ProgramResult shell;
  std::thread cli([&] { shell = test::RunProgram({"/bin/bash", "-c", loop}); });
  h.host.RunAs("probe", "client = assert(drelk.git.bind())");
  h.host.lua.view()["plugin_adds"] = kPluginAdds;
  // Destroying a std::thread that is still joinable ends the program, so a failing script must not
  // leave this scope before the join.
  try {
    // Requests run one at a time, and a name is kept just when its add came back without an error.
    // With 120 files, status and commit run 8 times, after every 15th add.
    h.host.Run(R"(
      local function run(args)
        local job = assert(client.start({ args = args, cwd = repo }))
        return result_of(collect(client, 1), job.id)
      end
      local added = {}
      for i = 1, plugin_adds do
        local name = 'lua_' .. i .. '.txt'
        if run({ 'add', '--', name }).error == '' then added[#added + 1] = name end
        if i % 15 == 0 then
          run({ 'status' })
          run({ 'commit', '-m', 'step ' .. i })
        end
      end
      plugin_added = table.concat(added, '\n')
    )");
  } catch (...) {
    // The stop file comes before the join; otherwise the wait could last for the remainder of the
    // 400 adds.
    test::WriteFile(stop, "");
    cli.join();
    throw;
  }
  test::WriteFile(stop, "");
  cli.join();
  ASSERT_EQ(shell.exitCode, 0) << shell.err;

  // ls-files lists committed files as well, so the commits made along the way hide nothing. The
  // leading newline lets the first name be matched between two newlines like the others, so no
  // name can match as part of a longer one.
  const std::string listed = "\n" + h.git.Git(h.repo, {"ls-files"});
  std::size_t cliAdds = 0, pluginAdds = 0;
  // Copes with a last line that does or does not end in a newline: the shell's log has one, the
  // joined Lua list has none. For "a\nb" it takes "a", continues at 2, finds no further newline
  // and takes "b" up to the end.
  const auto expectListed = [&](const std::string& names, std::size_t& count) {
    std::size_t at = 0;
    while (at < names.size()) {
      std::size_t end = names.find('\n', at);
      if (end == std::string::npos) end = names.size();
      const std::string name = names.substr(at, end - at);
      at = end + 1;
      if (name.empty()) continue;
      ++count;
      EXPECT_NE(listed.find("\n" + name + "\n"), std::string::npos) << name << " was added and is gone";
    }
  };
  // The log is not there if no shell add succeeded; the count then stays 0 and the check below
  // reports it.
  expectListed(fs::exists(cliLog) ? test::ReadFile(cliLog) : std::string(), cliAdds);
  expectListed(h.host.lua.view()["plugin_added"].get<std::string>(), pluginAdds);
  // Without a success on both sides there was no race, and the checks above would pass without
  // proving anything.
  EXPECT_GT(cliAdds, 0u);
  EXPECT_GT(pluginAdds, 0u);
  // A lock file left behind would make later git add calls in this repository fail.
  EXPECT_FALSE(fs::exists(h.repo / ".git" / "index.lock"));
  EXPECT_NO_THROW(h.git.Git(h.repo, {"fsck", "--strict", "--no-progress"}));
}

}  // namespace
}  // namespace drelk
