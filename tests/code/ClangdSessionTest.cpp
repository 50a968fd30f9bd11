// The clangd session against a scripted stand-in server (its log shows what went over the
// wire) and against the real clangd of the set-up script.
#include "code/clangd/ClangdSession.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "support/TestSupport.h"

namespace drelk {
namespace {

using test::ErrorOf;
using test::WaitFor;

namespace stdfs = std::filesystem;

// Config() hands this path to the Python interpreter as its first argument, so the script needs no
// execute permission of its own.
const std::string kFakeServer = std::string(DRELK_TEST_FIXTURES) + "/code/fixtures/fake_clangd.py";

// A newline at the end of the text adds no empty last line, and empty text gives an empty list.
// The size can therefore be used directly as the number of log lines written so far.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A workspace with a compilation database, and the stand-in server configured to log there.
struct FakeWorkspace {
  // Must stay declared before log, whose initialiser already uses it.
  test::TempDir root;
  std::string log = (root / "server.log").string();
  // Both variables go into this process's own environment, so a workspace must be built before the
  // session that starts the server. A second workspace would overwrite the first one's log path
  // and mode, which is why each test, or each turn of a loop, has just one alive.
  explicit FakeWorkspace(const std::string& mode = "ok") {
    test::WriteFile(root / "compile_commands.json", "[]");
    ::setenv("FAKE_CLANGD_LOG", log.c_str(), 1);
    ::setenv("FAKE_CLANGD_MODE", mode.c_str(), 1);
  }
  // What the server received, without the colouring traffic (token requests and their
  // cancellations), which the colouring tests look at on their own.
  std::vector<std::string> Synchronisation() const {
    // An answer to a request of the server ("response") is kept here, so a test that compares the
    // whole list has to take it out first.
    std::vector<std::string> out;
    for (const std::string& line : Received())
      if (line != "textDocument/semanticTokens/full" && line != "$/cancelRequest") out.push_back(line);
    return out;
  }
  // The script path goes in front of the given arguments, so by default the interpreter is run
  // with the script and then --fake. The workspace root also serves as the folder that holds the
  // compilation database.
  ClangdSession::Config Config(std::vector<std::string> arguments = {"--fake"}) const {
    arguments.insert(arguments.begin(), kFakeServer);
    return {"/usr/bin/python3", root.str(), root.str(), arguments};
  }
  std::vector<std::string> Received() const {
    std::vector<std::string> out;
    for (const std::string& line : Lines(test::ReadFile(log)))
      if (line.rfind("argv ", 0) != 0 && line.rfind("env ", 0) != 0) out.push_back(line);
    return out;
  }
};

ClangdDocument Doc(const std::string& key, const std::string& path, std::string text, uint64_t revision) {
  return {key, path, std::move(text), revision, {}};
}

TEST(ClangdSession, StartFailuresEndTheSessionWithTheirStatus) {
  test::TempDir root;
  // A folder with the database's name: it exists, yet it must be reported exactly like a missing
  // file.
  stdfs::create_directories(root / "folder/compile_commands.json");
  stdfs::create_directories(root / "db");
  test::WriteFile(root / "db/compile_commands.json", "[]");
  const std::string db = (root / "db").string();
  // /usr/bin/true can be launched without trouble, so the first four statuses come from checks on
  // the configuration and not from a failed launch. 33 arguments are too many, and a single
  // argument of 4097 bytes is too long.
  struct Case {
    ClangdSession::Config config;
    std::string status;
  } cases[] = {
      {{"/usr/bin/true", root.str(), root.str(), {}}, "clangd: failed compile_commands.json missing"},
      {{"/usr/bin/true", root.str(), (root / "folder").string(), {}}, "clangd: failed compile_commands.json missing"},
      {{"/usr/bin/true", root.str(), db, std::vector<std::string>(33, "x")}, "clangd: failed too many clangd arguments"},
      {{"/usr/bin/true", root.str(), db, {std::string(4097, 'a')}}, "clangd: failed clangd argument limit exceeded"},
      {{"", root.str(), db, {}}, "clangd: failed missing executable"},
  };
  for (Case& c : cases) {
    ClangdSession session(c.config);
    // The constructor does not report these failures itself. They show up in the status once the
    // session has finished, so every case has to wait before it reads it.
    ASSERT_TRUE(WaitFor([&] { return session.Finished(); })) << c.status;
    EXPECT_EQ(session.Status(), c.status);
    EXPECT_TRUE(session.ProgressItems("k").empty());
  }
  ClangdSession missing({(root / "no-such-clangd").string(), root.str(), db, {}});
  ASSERT_TRUE(WaitFor([&] { return missing.Finished(); }));
  // The rest of the message depends on the system's error text, so only the prefix and the
  // presence of something after it are checked.
  EXPECT_EQ(missing.Status().rfind("clangd: failed ", 0), 0u) << missing.Status();
  EXPECT_GT(missing.Status().size(), std::string("clangd: failed ").size());
}

TEST(ClangdSession, ALinkedDatabaseAndTheStartItem) {
  FakeWorkspace ws;
  test::TempDir elsewhere;
  stdfs::create_directories(elsewhere / "db");
  // The real database is moved to another folder and only a symbolic link stays in the workspace.
  // The session must follow the link and not refuse it for not being a plain file.
  stdfs::rename(ws.root / "compile_commands.json", elsewhere / "db/compile_commands.json");
  stdfs::create_symlink(elsewhere / "db/compile_commands.json", ws.root / "compile_commands.json");
  ClangdSession session(ws.Config());
  // Taken before any waiting, because the start item disappears as soon as the session is ready,
  // as the last check shows.
  const std::vector<ProgressItem> starting = session.ProgressItems("k");
  ASSERT_FALSE(starting.empty());
  EXPECT_EQ(starting[0].id, "clangd-start");
  EXPECT_EQ(starting[0].title, "Starting clangd");
  ASSERT_TRUE(WaitFor([&] { return session.Status() == "clangd: ready"; })) << session.Status();
  EXPECT_TRUE(session.ProgressItems("k").empty());
}

TEST(ClangdSession, InitializeAnswersThatEndTheSession) {
  const std::pair<const char*, const char*> cases[] = {
      {"error", "clangd: failed clangd initialization failed"},
      {"encoding", "clangd: failed unsupported clangd position encoding"},
      // Capabilities that are no object fail with the JSON library's own message.
      {"capabilities", "clangd: failed [json.exception.type_error.306] cannot use value() with array"},
      {"die", "clangd: failed server exited or process I/O failed"},
  };
  for (const auto& [mode, status] : cases) {
    FakeWorkspace ws(mode);
    ClangdSession session(ws.Config());
    ASSERT_TRUE(WaitFor([&] { return session.Finished(); })) << mode;
    EXPECT_EQ(session.Status(), status) << mode;
  }
}

TEST(ClangdSession, AServerThatNeverAnswersTimesOut) {
  // Static, so that the clock function below can use it without a capture; atomic, because the
  // session may read it from its own thread while the test changes it.
  static std::atomic<int64_t> now{0};
  now = 0;  // a repeated run starts the clock again
  // Installed before the session exists, so that the session never measures part of its wait with
  // the real clock.
  ClangdSession::SetClockForTesting([] { return now.load(); });
  FakeWorkspace ws("silent");
  ClangdSession session(ws.Config());
  // Three lines in the raw log are the arguments, the environment and the initialize request.
  ASSERT_TRUE(WaitFor([&] { return Lines(test::ReadFile(ws.log)).size() >= 3; }));  // initialize arrived
  // Real time passes while the test clock stands still. If the session measured its limit by
  // anything else, this pause would count towards it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(session.Finished());
  // Moves the clock past the limit in one step, so the test needs no long wait.
  now = 30'000'000'001;
  ASSERT_TRUE(WaitFor([&] { return session.Finished(); }));
  ClangdSession::SetClockForTesting(nullptr);
  EXPECT_EQ(session.Status(), "clangd: failed clangd initialization timed out");
}

TEST(ClangdSession, DocumentsReachTheServerInOrder) {
  FakeWorkspace ws;
  const std::string a = (ws.root / "a.cpp").string();
  {
    ClangdSession session(ws.Config({"--one", "--log=verbose"}));
    session.UpdateDocument(Doc("k", a, "int a;", 1));
    ASSERT_TRUE(WaitFor([&] { return ws.Synchronisation().size() >= 3; }));
    session.UpdateDocument(Doc("k", a, "int b;", 2));
    session.UpdateDocument(Doc("k", a, "int c;", 3));
    // The edits must have reached the server before the path changes, or the move could replace
    // them and no didChange would be sent.
    ASSERT_TRUE(WaitFor([&] { return ws.Synchronisation().back().rfind("textDocument/didChange", 0) == 0; }));
    // Same key, new path: the session must close the old file and open the new one, and the
    // version starts again at 1.
    const std::string moved = (ws.root / "b.c").string();
    session.UpdateDocument(Doc("k", moved, "int c;", 4));
    // The size check keeps the very first didOpen v1 from satisfying the wait. By now the log
    // holds at least initialize, initialized, didOpen, didChange, didClose and didOpen, which
    // makes six lines.
    ASSERT_TRUE(WaitFor([&] { return ws.Synchronisation().back() == "textDocument/didOpen v1" && ws.Synchronisation().size() > 5; }));
    session.CloseDocument("k");
    ASSERT_TRUE(WaitFor([&] { return ws.Synchronisation().back() == "textDocument/didClose"; }));
  }
  std::vector<std::string> got = ws.Synchronisation();
  // Two quick edits may share a round; each change still sends the newest text once.
  // Our answer to the server's own request ("response") goes out whenever that request is read.
  EXPECT_EQ(std::erase(got, "response"), 1u);
  std::vector<std::string> changes;
  // The predicate also collects what it removes. The number of didChange lines depends on timing,
  // so they are checked apart from the fixed sequence.
  std::erase_if(got, [&](const std::string& line) {
    if (line.rfind("textDocument/didChange", 0) != 0) return false;
    changes.push_back(line);
    return true;
  });
  EXPECT_EQ(got, (std::vector<std::string>{"initialize", "initialized", "textDocument/didOpen v1", "textDocument/didClose",
                                           "textDocument/didOpen v1", "textDocument/didClose"}));
  ASSERT_FALSE(changes.empty());
  // didOpen carried version 1, so the first change is v2 and a second one v3. Versions count what
  // was sent, not the revisions given to UpdateDocument.
  for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(changes[i], "textDocument/didChange v" + std::to_string(i + 2));
  // The configured arguments come first, the three fixed ones always last; no control-API
  // token reaches the server.
  const std::string argv = Lines(test::ReadFile(ws.log))[0];
  EXPECT_EQ(Lines(test::ReadFile(ws.log))[1], "env ");
  // The text searched for includes the closing bracket, so nothing may follow --log=error. It also
  // shows that the configured --log=verbose is kept and comes earlier.
  EXPECT_NE(argv.find("\"--one\", \"--log=verbose\", \"--compile-commands-dir=" + ws.root.str() +
                      "\", \"--clang-tidy=false\", \"--log=error\"]"),
            std::string::npos)
      << argv;
}

TEST(ClangdSession, AdmissionAndRequestBookkeeping) {
  // The server never answers initialize, so the session thread sends nothing and the
  // bookkeeping of the shared object is seen alone.
  FakeWorkspace ws("silent");
  ClangdSession session(ws.Config());
  ASSERT_TRUE(WaitFor([&] { return !ws.Received().empty(); }));
  // 14 bytes long: the accented letter takes bytes 7 and 8, so offset 8 falls inside it, 14 is the
  // end and 15 lies beyond.
  const std::string text = "int caf\xC3\xA9 = 1;";
  session.UpdateDocument(Doc("a", "/w/a.cpp", text, 1));
  session.UpdateDocument(Doc("a:b", "/w/ab.cpp", "x", 1));
  EXPECT_EQ(session.RequestGeneration(), 0u);  // new documents leave requests valid

  // One byte over the limit is refused, while exactly the limit is admitted two lines below under
  // the same key.
  session.UpdateDocument(Doc("big", "/w/big.cpp", std::string(ClangdSession::kMaxDocumentBytes + 1, 'x'), 1));
  EXPECT_EQ(session.Status(), "clangd: document limit exceeded");
  session.UpdateDocument(Doc("big", "/w/big.cpp", std::string(ClangdSession::kMaxDocumentBytes, 'x'), 1));
  // With "a", "a:b" and "big" these 29 make 32 open documents, and the next new key is refused.
  for (int i = 0; i < 29; ++i) session.UpdateDocument(Doc("d" + std::to_string(i), "/w/d.cpp", "x", 1));
  // Kept for two uses: a refused document must not change it, and the late reply further down
  // carries it as an outdated generation.
  const uint64_t generation = session.RequestGeneration();
  session.UpdateDocument(Doc("one-too-many", "/w/x.cpp", "x", 1));
  EXPECT_EQ(session.Status(), "clangd: document limit exceeded");
  EXPECT_EQ(session.RequestSymbol("one-too-many", 1, 0, "hover", ""), 0u);
  EXPECT_EQ(session.RequestGeneration(), generation);

  // In turn: a revision that is not the current one, an unknown key, an offset past the end, an
  // offset within a character, an unsupported method, and a method name in the wrong case.
  struct Refused {
    const char* key;
    uint64_t revision, offset;
    const char* method;
  } refused[] = {{"a", 2, 0, "hover"}, {"nope", 1, 0, "hover"}, {"a", 1, text.size() + 1, "hover"},
                 {"a", 1, 8, "hover"},  // inside the two bytes of the accented letter
                 {"a", 1, 0, "implementation"}, {"a", 1, 0, "Hover"}};
  for (const Refused& r : refused) EXPECT_EQ(session.RequestSymbol(r.key, r.revision, r.offset, r.method, ""), 0u) << r.method;
  // Serials start at 1, and 0 means refused. Getting 1 here shows that the refusals above used up
  // no serial.
  EXPECT_EQ(session.RequestSymbol("a", 1, text.size(), "hover", ""), 1u);  // the end is a position
  // Same document and method as the request before, which this one therefore supersedes.
  const uint64_t second = session.RequestSymbol("a", 1, 4, "hover", "");
  EXPECT_EQ(second, 2u);
  const uint64_t other = session.RequestSymbol("a:b", 1, 0, "definition", "");

  // The superseded request's answer is dropped; the newer one's is kept.
  ClangdReply old;
  old.serial = 1, old.documentKey = "a", old.method = "hover", old.hoverText = "old";
  session.PublishReply(old);
  ClangdReply fresh = old;
  fresh.serial = second, fresh.hoverText = "new";
  session.PublishReply(fresh);
  // Closing "a" must not take the requests of "a:b".
  session.CloseDocument("a");
  ClangdReply kept;
  kept.serial = other, kept.documentKey = "a:b", kept.method = "definition", kept.hoverText = "x";
  // Read after the close, so that the reply carries the generation the session has at this moment.
  kept.generation = session.RequestGeneration();
  session.PublishReply(kept);
  const std::vector<ClangdReply> replies = session.TakeReplies();
  ASSERT_EQ(replies.size(), 2u);
  // Its document was closed after this reply had been published, but the reply stays in place with
  // its text and is not marked stale.
  EXPECT_EQ(replies[0].hoverText, "new");
  EXPECT_FALSE(replies[0].stale);
  EXPECT_EQ(replies[1].serial, other);
  EXPECT_FALSE(replies[1].stale);

  // A request made before its document was replaced comes back stale and empty.
  session.UpdateDocument(Doc("a:b", "/w/ab.cpp", "y", 2));
  const uint64_t before = session.RequestSymbol("a:b", 2, 0, "hover", "");
  session.UpdateDocument(Doc("a:b", "/w/ab.cpp", "z", 3));
  ClangdReply late;
  late.serial = before, late.documentKey = "a:b", late.method = "hover", late.hoverText = "gone", late.generation = generation;
  session.PublishReply(late);
  const std::vector<ClangdReply> stale = session.TakeReplies();
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_TRUE(stale[0].stale);
  EXPECT_EQ(stale[0].hoverText, "");

  // Three requests are still queued (nothing sends them yet); with 32 queued even an active
  // key is refused.
  int accepted = 0;
  // Each key asks once. The three already queued and these 29 make 32, so the three requests for
  // "big" that follow are refused and the count stays at 29.
  for (int i = 0; i < 29; ++i) accepted += session.RequestSymbol("d" + std::to_string(i), 1, 0, "hover", "") != 0;
  accepted += session.RequestSymbol("big", 1, 0, "hover", "") != 0;
  accepted += session.RequestSymbol("big", 1, 0, "definition", "") != 0;
  accepted += session.RequestSymbol("big", 1, 0, "references", "") != 0;
  EXPECT_EQ(accepted, 29);
  EXPECT_EQ(session.RequestSymbol("big", 1, 0, "hover", ""), 0u);

  // Stopping answers what is still open, stale, and refuses from then on.
  session.RequestStop();
  EXPECT_TRUE(session.ProgressItems("big").empty());
  // The document is open and the revision is current, so only the stop can be the reason for the
  // refusal.
  EXPECT_EQ(session.RequestSymbol("a:b", 3, 0, "rename", "n"), 0u);
  ASSERT_TRUE(WaitFor([&] { return session.Finished(); }));
  const std::vector<ClangdReply> final = session.TakeReplies();
  EXPECT_EQ(final.size(), 29u);  // one per request still active
  for (const ClangdReply& reply : final) EXPECT_TRUE(reply.stale);
}

TEST(ClangdSession, ProgressNotifications) {
  std::map<std::string, ProgressItem> progress;
  // Calls the update function directly on a local map, so no session or server takes part.
  auto send = [&](nlohmann::json params) { UpdateProgress(progress, params); };
  send({{"token", 7}, {"value", {{"kind", "begin"}, {"title", std::string(1500, 't')}}}});
  send({{"token", "abc"}, {"value", {{"kind", "begin"}, {"title", "Index"}}}});
  ASSERT_EQ(progress.size(), 2u);
  // The key is the token written as JSON. A string token keeps its quotes, so the number 7 and the
  // string "7" stay apart.
  EXPECT_EQ(progress["7"].id, "clangd-index:7");
  EXPECT_EQ(progress["7"].title.size(), 1024u);
  EXPECT_EQ(progress["\"abc\""].id, "clangd-index:\"abc\"");
  // Values outside 0 to 100 are pulled to the nearer end, and fractions are kept.
  const std::pair<nlohmann::json, double> percentages[] = {{150, 100}, {-5, 0}, {42.5, 42.5}};
  for (const auto& [given, stored] : percentages) {
    send({{"token", 7}, {"value", {{"kind", "report"}, {"percentage", given}}}});
    EXPECT_EQ(progress["7"].percentage, stored);
  }
  // A percentage that is not a number is ignored, so 42.5 stays, but the message of the same
  // report is still taken.
  send({{"token", 7}, {"value", {{"kind", "report"}, {"percentage", "9"}, {"message", "m"}}}});
  EXPECT_EQ(progress["7"].percentage, 42.5);
  EXPECT_EQ(progress["7"].message, "m");
  // None of these three adds an entry: a fractional token is not accepted, and a report or an end
  // for an unknown token does not create one.
  send({{"token", 1.5}, {"value", {{"kind", "begin"}, {"title", "float"}}}});
  send({{"token", 99}, {"value", {{"kind", "report"}, {"message", "x"}}}});
  send({{"token", 99}, {"value", {{"kind", "end"}}}});
  EXPECT_EQ(progress.size(), 2u);
  // Two entries exist already, so 62 of the 70 are taken before the map is full at 64.
  for (int i = 0; i < 70; ++i) send({{"token", 1000 + i}, {"value", {{"kind", "begin"}, {"title", "n"}}}});
  EXPECT_EQ(progress.size(), 64u);
  // A known token may begin again even when the map is full. The entry starts afresh, without the
  // old message or percentage.
  send({{"token", 7}, {"value", {{"kind", "begin"}, {"title", "again"}}}});
  EXPECT_EQ(progress["7"].message, "");
  EXPECT_FALSE(progress["7"].hasPercentage);
  send({{"token", 7}, {"value", {{"kind", "end"}}}});
  EXPECT_EQ(progress.count("7"), 0u);
}

TEST(ClangdSession, SymbolTargets) {
  test::TempDir dir;
  test::WriteFile(dir / "exact", std::string(1048576, 'a'));
  test::WriteFile(dir / "over", std::string(1048577, 'a'));
  test::WriteFile(dir / "empty", "");
  // The length is given because a string built from the bare literal would end at the zero byte.
  test::WriteFile(dir / "nul", std::string("a\0b", 3));
  test::WriteFile(dir / "disk.h", "on disk");
  stdfs::create_directory(dir / "folder");
  // Two open documents share one path. The entry with the first key wins, which gives "open text"
  // and version 2, not "later" and version 3.
  const std::map<std::string, ClangdFile> open = {
      {"k1", {(dir / "disk.h").string(), "open text", "k1", 5, 2}},
      {"k2", {(dir / "disk.h").string(), "later", "k2", 6, 3}}};
  // Turns an exception into its message, so that contents and failures can be compared in the same
  // way.
  auto read = [&](const std::string& name) {
    try {
      return ReadSymbolTarget(open, (dir / name).string()).text;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(read("disk.h"), "open text");
  EXPECT_EQ(ReadSymbolTarget(open, (dir / "disk.h").string()).version, 2);
  // With no open document for the path, the contents come from disk.
  EXPECT_EQ(ReadSymbolTarget({}, (dir / "disk.h").string()).text, "on disk");
  EXPECT_EQ(read("exact").size(), 1048576u);
  EXPECT_EQ(read("over"), "Symbol target exceeds file limit");
  EXPECT_EQ(read("empty"), "");
  EXPECT_EQ(read("nul"), "Invalid or oversized symbol target");
  EXPECT_EQ(read("folder"), "Symbol target is not a regular file");
  EXPECT_EQ(read("missing"), "Symbol target is not a regular file");
}

// Any process whose working folder is `folder`.
std::vector<int> ProcessesIn(const std::string& folder) {
  std::vector<int> pids;
  for (const auto& entry : stdfs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // A process may end during the walk or refuse to show its folder. The error code keeps that
    // from throwing, and the empty path it yields matches no folder.
    if (stdfs::read_symlink(entry.path() / "cwd", ec).string() == folder) pids.push_back(std::stoi(name));
  }
  return pids;
}

TEST(ClangdSession, RealClangdStartsAndStopsCleanly) {
  test::TempDir ws;
  // The links under /proc show resolved paths, so the root has to be resolved as well for the text
  // comparison to match.
  const std::string root = stdfs::canonical(ws.path()).string();
  test::WriteFile(ws / "a.cpp", "int add(int a, int b) { return a + b; }\nint x = add(1, 2);\n");
  test::WriteFile(ws / "compile_commands.json",
                  "[{\"directory\": \"" + root + "\", \"file\": \"a.cpp\", \"arguments\": [\"c++\", \"-c\", \"a.cpp\"]}]");
  // Held by pointer so that the test can destroy the session before it looks at the processes.
  auto session = std::make_unique<ClangdSession>(
      ClangdSession::Config{"clangd", root, root, {"--background-index=false"}});
  EXPECT_EQ(session->Status(), "clangd: starting");
  // Also stops waiting when the session has finished, so a failed start is reported at once with
  // its status.
  ASSERT_TRUE(WaitFor([&] { return session->Status() == "clangd: ready" || session->Finished(); }, 60)) << session->Status();
  ASSERT_EQ(session->Status(), "clangd: ready");
  session->UpdateDocument(Doc("a", root + "/a.cpp", test::ReadFile(ws / "a.cpp"), 1));
  // Offset 4 is the start of "add" in "int add".
  const uint64_t serial = session->RequestSymbol("a", 1, 4, "definition", "");
  EXPECT_NE(serial, 0u);
  // Collected while the session still runs; after the stop there would be nothing left to find.
  const std::vector<int> running = ProcessesIn(root);
  EXPECT_FALSE(running.empty());
  session->RequestStop();
  ASSERT_TRUE(WaitFor([&] { return session->Finished(); }, 30));
  const std::vector<ClangdReply> replies = session->TakeReplies();
  // The accepted request is not lost in the stop: it comes back exactly once, marked stale.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].serial, serial);
  EXPECT_TRUE(replies[0].stale);
  session.reset();
  for (int pid : running) {
    EXPECT_NE(::kill(pid, 0), 0) << pid;  // gone, and reaped (no zombie left either)
    EXPECT_FALSE(stdfs::exists("/proc/" + std::to_string(pid)));
  }
}

}  // namespace
}  // namespace drelk
