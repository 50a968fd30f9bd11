#include "SessionFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ErrorText.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace parley {
namespace {

using nlohmann::json;
using test::ErrorText;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned ModeOf(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

Options WithStateFile(const fs::path& path) {
  Options options;
  options.state_file = path.string();
  return options;
}

const json kConversation = json::array({{{"role", "system"}, {"content", "You help. \xE2\x9C\x93"}},
                                        {{"role", "user"}, {"content", "hi"}}});

TEST(parley_session, RoundTripWritesMessagesBeforeVersion) {
  drelk::test::TempDir dir;
  const fs::path file = dir / "chats/a/chat.json";  // the folders are made
  EXPECT_EQ(ReadAgentSession(file.string()), std::nullopt);
  EXPECT_EQ(ReadAgentSession(""), std::nullopt);
  SaveAgentSession(WithStateFile(file), kConversation);
  EXPECT_EQ(drelk::test::ReadFile(file), "{\"messages\":" + kConversation.dump() + ",\"version\":1}");
  EXPECT_EQ(ReadAgentSession(file.string()), kConversation);
  EXPECT_EQ(ModeOf(file), 0600u);  // new sessions are the owner's only
  EXPECT_EQ(Names(file.parent_path()), std::vector<std::string>{"chat.json"});

  fs::permissions(file, fs::perms(0640));
  SaveAgentSession(WithStateFile(file), json::array());
  EXPECT_EQ(ModeOf(file), 0640u);  // a file saved over keeps its mode
  EXPECT_EQ(ReadAgentSession(file.string()), json::array());

  Options none;
  EXPECT_NO_THROW(SaveAgentSession(none, kConversation));  // no state file: nothing to save
}

TEST(parley_session, AcceptanceRule) {
  const std::string unsupported = "Unsupported agent session";
  const json messages = json::array({{{"role", "system"}, {"content", "s"}}});
  const struct {
    const char* what;
    json document;
    std::string error;  // empty: accepted
  } cases[] = {
      {"version 1", {{"version", 1}, {"messages", messages}, {"extra", 5}}, ""},
      {"a fraction is cut", {{"version", 1.5}, {"messages", messages}}, ""},
      {"true counts as 1", {{"version", true}, {"messages", messages}}, ""},
      {"version 2", {{"version", 2}, {"messages", messages}}, unsupported},
      {"no version counts as 0", {{"messages", messages}}, unsupported},
      {"messages an object", {{"version", 1}, {"messages", json::object()}}, unsupported},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(SessionMessages(c.document), messages) << c.what;
    } else {
      EXPECT_EQ(ErrorText([&] { SessionMessages(c.document); }), c.error) << c.what;
    }
  }
  // Kinds the conversion refuses, and a missing "messages", are the JSON library's errors.
  for (const json& document : {json(nullptr), json::array({1}), json{{"version", "1"}, {"messages", messages}},
                               json{{"version", nullptr}, {"messages", messages}}})
    EXPECT_THROW(SessionMessages(document), json::type_error) << document.dump();
  EXPECT_THROW(SessionMessages({{"version", 1}}), json::out_of_range);
}

TEST(parley_session, ReadBoundAndStrictParse) {
  drelk::test::TempDir dir;
  const fs::path file = dir / "s.json";
  // A JSON text of exactly the bound, then one byte more.
  drelk::test::WriteFile(file, "\"" + std::string(kJsonFileLimit - 2, 'a') + "\"");
  EXPECT_EQ(ReadJsonFile(file.string()).get<std::string>().size(), kJsonFileLimit - 2);
  drelk::test::WriteFile(file, "\"" + std::string(kJsonFileLimit - 1, 'a') + "\"");
  EXPECT_EQ(ErrorText([&] { ReadJsonFile(file.string()); }), "Configuration/session size limit exceeded");

  for (const char* text : {"{", "{} // note", "{}\n{}", ""}) {
    drelk::test::WriteFile(file, text);
    EXPECT_THROW(ReadJsonFile(file.string()), json::parse_error) << text;
  }
  drelk::test::WriteFile(file, "\r\n{\"a\":\"\xC3\xA9\"}\r\n");
  EXPECT_EQ(ReadJsonFile(file.string()), (json{{"a", "\xC3\xA9"}}));
}

TEST(parley_session, WhatCannotBeReadFailsAtOnce) {
  drelk::test::TempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // In a child with an alarm, so that a read that waits for a writer fails instead of hanging.
  const int status = drelk::test::RunInChild([&] {
    ::alarm(10);
    for (const auto& path : {fifo.string(), std::string("/dev/zero"), dir.str(), (dir / "absent").string()})
      if (ErrorText([&] { ReadJsonFile(path); }) != "Cannot read configuration/session file") return 1;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ErrorText([&] { ReadAgentSession(fifo.string()); }), "Cannot read configuration/session file");
}

TEST(parley_session, SaveBound) {
  drelk::test::TempDir dir;
  const fs::path file = dir / "chat.json";
  SaveAgentSession(WithStateFile(file), kConversation);
  const std::string before = drelk::test::ReadFile(file);
  // {"messages":["…"],"version":1} around one text message.
  const std::size_t overhead = std::string("{\"messages\":[\"\"],\"version\":1}").size();
  const json exact = json::array({std::string(kSessionLimit - overhead, 'x')});
  const json over = json::array({std::string(kSessionLimit - overhead + 1, 'x')});
  EXPECT_EQ(ErrorText([&] { SaveAgentSession(WithStateFile(file), over); }),
            "Session size limit reached; start a new chat");
  EXPECT_EQ(drelk::test::ReadFile(file), before);
  SaveAgentSession(WithStateFile(file), exact);
  EXPECT_EQ(fs::file_size(file), kSessionLimit);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"chat.json"});
}

TEST(parley_session, FailedSavesKeepTheOldFileAndLeaveNoTemporary) {
  drelk::test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const std::string old = "{\"messages\":[],\"version\":1}";

  // A session file without write permission.
  const fs::path read_only = dir / "ro/chat.json";
  fs::create_directories(read_only.parent_path());
  drelk::test::WriteFile(read_only, old);
  fs::permissions(read_only, fs::perms(0444));
  EXPECT_EQ(ErrorText([&] { SaveAgentSession(WithStateFile(read_only), kConversation); }),
            "Cannot replace agent session");
  EXPECT_EQ(drelk::test::ReadFile(read_only), old);
  EXPECT_EQ(Names(read_only.parent_path()), std::vector<std::string>{"chat.json"});

  // A session path that is a folder.
  const fs::path folder = dir / "isdir/chat.json";
  fs::create_directories(folder / "inside");
  EXPECT_EQ(ErrorText([&] { SaveAgentSession(WithStateFile(folder), kConversation); }),
            "Cannot replace agent session");
  EXPECT_EQ(Names(folder.parent_path()), std::vector<std::string>{"chat.json"});
  EXPECT_EQ(Names(folder), std::vector<std::string>{"inside"});

  // A folder the writer may not create files in (the file itself is writable).
  const fs::path locked = dir / "locked/chat.json";
  fs::create_directories(locked.parent_path());
  drelk::test::WriteFile(locked, old);
  fs::permissions(locked, fs::perms(0666));
  const int status = drelk::test::RunAsUnprivileged([&] {
    return ErrorText([&] { SaveAgentSession(WithStateFile(locked), kConversation); }) == "Cannot save agent session"
               ? 0
               : 1;
  });
  ASSERT_NE(status, -1) << "needs root to drop to an unprivileged user";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(drelk::test::ReadFile(locked), old);
  EXPECT_EQ(Names(locked.parent_path()), std::vector<std::string>{"chat.json"});

  // Folders that cannot be made: the file system's own error.
  drelk::test::WriteFile(dir / "plain", "x");
  try {
    SaveAgentSession(WithStateFile(dir / "plain/sub/chat.json"), kConversation);
    ADD_FAILURE() << "saved below a file";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("create_directories"), std::string::npos) << e.what();
    EXPECT_EQ(e.code(), std::error_code(ENOTDIR, std::generic_category()));
  }
}

// Two turns saving one state file while a third reads it: every read sees one whole session
// and no temporary file outlives its save.
TEST(parley_session, ConcurrentSavesAreEachWhole) {
  drelk::test::TempDir dir;
  const fs::path file = dir / "chat.json";
  SaveAgentSession(WithStateFile(file), kConversation);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto saver = [&](const std::string& who) {
    json conversation = kConversation;
    for (int i = 0; i < 200; ++i) {
      conversation.push_back({{"role", "user"}, {"content", who + std::to_string(i)}});
      try {
        SaveAgentSession(WithStateFile(file), conversation);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "save: " << e.what();
        ++failures;
      }
    }
  };
  int reads = 0;
  std::thread reader([&] {
    while (!done.load()) {
      try {
        const auto messages = ReadAgentSession(file.string());
        if (!messages || messages->size() < 2) ++failures;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "read: " << e.what();
        ++failures;
      }
      ++reads;
    }
  });
  std::thread a(saver, "a"), b(saver, "b");
  a.join();
  b.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(ReadAgentSession(file.string())->size(), kConversation.size() + 200);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"chat.json"});
}

}  // namespace
}  // namespace parley
