// The bridged line protocol: the messages to the child byte for byte, and the status records
// an "ssh" child writes, with their limits and exit rules.
#include "services/TerminalBridge.h"

#include <gtest/gtest.h>

namespace drelk {
namespace {

using terminal_bridge::ControlMessage;
using terminal_bridge::InputMessage;
using terminal_bridge::ReadStatusRecords;
using terminal_bridge::ResizeMessage;
using terminal_bridge::StatusExitError;

TEST(TerminalBridge, MessagesAreCompactSortedLines) {
  // The keys stand in alphabetical order, so data comes before type whatever order the code sets
  // them in. The line feed ends the message and carriage returns within the data are escaped, so a
  // message stays on one line.
  EXPECT_EQ(InputMessage("ls\r"), "{\"data\":\"ls\\r\",\"type\":\"Input\"}\n");
  // The arguments are rows first, then columns; the sorted line shows them the other way round.
  EXPECT_EQ(ResizeMessage(30, 100), "{\"cols\":100,\"rows\":30,\"type\":\"Resize\"}\n");
  // A byte that isn't valid UTF-8 becomes U+FFFD, the three bytes EF BF BD. The literals are split
  // because b is a hex digit and would be read as part of the escape.
  EXPECT_EQ(InputMessage("a\xff" "b"), "{\"data\":\"a\xEF\xBF\xBD" "b\",\"type\":\"Input\"}\n");
  EXPECT_EQ(InputMessage("\xC3\xA9"), "{\"data\":\"\xC3\xA9\",\"type\":\"Input\"}\n");  // not escaped
  EXPECT_EQ(ControlMessage("auth", "{}"), "{\"data\":\"{}\",\"type\":\"auth\"}\n");
  // Terminal input is repaired, control data is not: the same invalid byte throws here.
  EXPECT_ANY_THROW(ControlMessage("auth", "\xff"));
}

TEST(TerminalBridge, StatusRecords) {
  struct Case {
    const char* name;
    std::string chunk;
    std::string error;  // of the read
    std::string phase;  // afterwards
  };
  // The text around the padding is 26 bytes long, 24 before and 2 after it, so the record is
  // exactly 65536 bytes without its line feed.
  const std::string big = "{\"phase\":\"ready\",\"pad\":\"" + std::string(65536 - 26, 'x') + "\"}";
  ASSERT_EQ(big.size(), 65536u);
  // A phase that is still "starting" means no record was applied. The size limit leaves out the
  // line feed: 65536 bytes pass with one behind them, and 65537 fail with or without it.
  const std::vector<Case> cases = {
      {"counter", "{\"phase\":\"ready\",\"rx_packets\":12}\n", "", "ready"},
      {"negative counter", "{\"phase\":\"ready\",\"exit_code\":-3}\n", "", "ready"},
      {"fractional counter", "{\"phase\":\"ready\",\"rx_packets\":1.5}\n", "Invalid SSH transport status", "starting"},
      {"exponent counter", "{\"phase\":\"ready\",\"rx_packets\":1e3}\n", "Invalid SSH transport status", "starting"},
      {"echo as text", "{\"phase\":\"ready\",\"echo\":\"yes\"}\n", "Invalid SSH transport status", "starting"},
      {"no phase", "{\"backend\":\"libssh\"}\n", "Invalid SSH transport status", "starting"},
      {"numeric phase", "{\"phase\":3}\n", "Invalid SSH transport status", "starting"},
      {"other member not text", "{\"phase\":\"ready\",\"host\":1}\n", "Invalid SSH transport status", "starting"},
      {"empty line", "\n", "Invalid SSH transport status", "starting"},
      {"two in one chunk", "{\"phase\":\"a\"}\n{\"phase\":\"b\",\"echo\":true}\r\n", "", "b"},
      {"unfinished", "{\"phase\":\"ready\"", "", "starting"},
      {"longest line", big + "\n", "", "ready"},
      {"line too long", big + "x\n", "SSH status exceeds 64 KiB", "starting"},
      {"no line feed in 65537 bytes", std::string(65537, 'x'), "SSH status exceeds 64 KiB", "starting"},
  };
  for (const Case& c : cases) {
    nlohmann::json status = {{"backend", "libssh"}, {"phase", "starting"}};
    std::string buffer = c.chunk;
    EXPECT_EQ(ReadStatusRecords(buffer, status), c.error) << c.name;
    EXPECT_EQ(status["phase"], c.phase) << c.name;
    // A record replaces the whole status and isn't merged into it, so the initial backend is gone
    // once one has been applied.
    if (c.error.empty() && c.phase != "starting") {
      EXPECT_FALSE(status.contains("backend")) << c.name;
    }
  }

  // A record split over three chunks applies when its line feed arrives.
  nlohmann::json status = {{"phase", "starting"}};
  std::string buffer;
  // The buffer carries the unfinished part from one call to the next; an incomplete record is no
  // error while more can come.
  for (const char* part : {"{\"pha", "se\":\"re", "ady\"}\n"}) {
    buffer += part;
    EXPECT_EQ(ReadStatusRecords(buffer, status), "");
  }
  EXPECT_EQ(status["phase"], "ready");
  EXPECT_TRUE(buffer.empty());

  // An invalid record before a valid one: the valid line is never read and stays behind.
  buffer = "{\"phase\":3}\n{\"phase\":\"ready\"}\n";
  EXPECT_EQ(ReadStatusRecords(buffer, status), "Invalid SSH transport status");
  EXPECT_EQ(buffer, "{\"phase\":\"ready\"}\n");
}

TEST(TerminalBridge, ExitRules) {
  EXPECT_EQ(StatusExitError({{"phase", "ready"}}, ""), "");
  EXPECT_EQ(StatusExitError({{"phase", "error"}}, ""), "SSH transport error");
  EXPECT_EQ(StatusExitError({{"phase", "error"}, {"message", "host key mismatch"}}, ""), "host key mismatch");
  // The second argument is what was left unread at exit. If it isn't empty it wins over the phase,
  // even over an error phase with its own message.
  EXPECT_EQ(StatusExitError({{"phase", "error"}, {"message", "x"}}, "{\"ph"), "Truncated SSH transport status");
  EXPECT_EQ(StatusExitError({{"phase", "ready"}}, "{\"ph"), "Truncated SSH transport status");
}

}  // namespace
}  // namespace drelk
