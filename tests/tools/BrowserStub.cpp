// A stand-in browser helper for tests: installed as <dir>/browser/browser, it appends to
// <dir>/browser/stub.log one JSON line with its argv, cwd and pid and then every line it reads
// on its input, verbatim. It acts on a script: the lines of <dir>/browser/stub-script.txt, run
// once the first input line (the host's navigate) has arrived, and the "do" text of every input
// message {"op":"stub","do":"..."}. Script commands, one a line:
//   ready                      {"event":"ready"} on standard output
//   emit TEXT                  TEXT and a line feed, in one write
//   chunk JSON-STRING          the decoded bytes, in one write
//   repeat N TEXT              N lines of TEXT, in one write
//   flood N                    N bytes "x" without a line feed
//   stderr JSON-STRING         the decoded bytes on standard error
//   stderrhex HEX              the bytes written in hexadecimal, on standard error
//   exit CODE                  ends at once with that code
//   frame W H SEQ RRGGBB RRGGBB   a frame, left half the first colour, right half the second
//   autoframe RRGGBB RRGGBB    answers every "resize" message with a frame of that size
//   lock / unlock              takes (waiting) or drops the frame lock; logged {"stub":"locked"}
//   deaf                       stops reading its input and sleeps until killed
//   child                      starts a sleeping child; logged {"stub":"child","pid":N}
//   sleep MS
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/BrowserFrameFile.h"

namespace {

using nlohmann::json;
using drelk::platform::FrameTransport;

int g_log = -1;
std::unique_ptr<FrameTransport> g_frames;
uint64_t g_sequence = 0;
bool g_autoframe = false;
uint32_t g_left = 0, g_right = 0;

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Log(const std::string& line) {
  if (g_log >= 0) WriteAll(g_log, line + "\n");
}

uint32_t Colour(const std::string& hex) { return static_cast<uint32_t>(std::stoul(hex, nullptr, 16)); }

void Frame(uint32_t width, uint32_t height, uint64_t sequence, uint32_t left, uint32_t right) {
  if (!g_frames) return;
  std::vector<uint8_t> pixels(std::size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t rgb = x < width / 2 ? left : right;
      uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
      p[0] = rgb & 0xFF;
      p[1] = (rgb >> 8) & 0xFF;
      p[2] = (rgb >> 16) & 0xFF;
      p[3] = 0xFF;
    }
  drelk::platform::WriteFrame(*g_frames, sequence, width, height, pixels.data());
  g_sequence = sequence;
}

bool g_deaf = false;

void Run(const std::string& command) {
  std::istringstream in(command);
  std::string word;
  in >> word;
  std::string rest;
  std::getline(in >> std::ws, rest);
  if (word == "ready") {
    WriteAll(1, "{\"event\":\"ready\"}\n");
  } else if (word == "emit") {
    WriteAll(1, rest + "\n");
  } else if (word == "chunk" || word == "stderr") {
    WriteAll(word == "chunk" ? 1 : 2, json::parse(rest).get<std::string>());
  } else if (word == "stderrhex") {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
      bytes += static_cast<char>(std::stoi(rest.substr(i, 2), nullptr, 16));
    WriteAll(2, bytes);
  } else if (word == "repeat") {
    std::istringstream r(rest);
    std::size_t count = 0;
    r >> count;
    std::string text;
    std::getline(r >> std::ws, text);
    std::string all;
    for (std::size_t i = 0; i < count; ++i) all += text + "\n";
    WriteAll(1, all);
  } else if (word == "flood") {
    WriteAll(1, std::string(std::stoul(rest), 'x'));
  } else if (word == "exit") {
    _exit(std::stoi(rest));
  } else if (word == "frame") {
    std::istringstream r(rest);
    uint32_t w = 0, h = 0;
    uint64_t seq = 0;
    std::string a, b;
    r >> w >> h >> seq >> a >> b;
    Frame(w, h, seq, Colour(a), Colour(b));
  } else if (word == "autoframe") {
    std::istringstream r(rest);
    std::string a, b;
    r >> a >> b;
    g_left = Colour(a);
    g_right = Colour(b);
    g_autoframe = true;
  } else if (word == "lock") {
    if (g_frames && drelk::platform::LockFrame(*g_frames, true)) Log("{\"stub\":\"locked\"}");
  } else if (word == "unlock") {
    if (g_frames) drelk::platform::UnlockFrame(*g_frames);
    Log("{\"stub\":\"unlocked\"}");
  } else if (word == "deaf") {
    g_deaf = true;
  } else if (word == "child") {
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
      for (;;) pause();
    }
    Log(json({{"stub", "child"}, {"pid", child}}).dump());
  } else if (word == "sleep") {
    usleep(static_cast<useconds_t>(std::stoul(rest)) * 1000);
  }
}

void RunScript(const std::filesystem::path& folder) {
  std::ifstream script(folder / "stub-script.txt");
  std::string line;
  while (!g_deaf && std::getline(script, line))
    if (!line.empty()) Run(line);
}

void Handle(const std::string& line) {
  const json message = json::parse(line, nullptr, false);
  if (!message.is_object()) return;
  const std::string op = message.value("op", "");
  if (op == "stub" && message.contains("do") && message["do"].is_string()) {
    Run(message["do"].get<std::string>());
  } else if (op == "resize" && g_autoframe) {
    Frame(message.value("width", 1u), message.value("height", 1u), g_sequence + 1, g_left, g_right);
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const std::filesystem::path folder = std::filesystem::path(argv[0]).parent_path();
  g_log = open((folder / "stub.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  json start = {{"argv", json::array()}, {"cwd", std::filesystem::current_path().string()}, {"pid", getpid()}};
  for (int i = 0; i < argc; ++i) start["argv"].push_back(argv[i]);
  Log(start.dump());
  const std::string frameFlag = "--drelk-frame=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(frameFlag, 0) == 0) {
      try {
        g_frames = std::make_unique<FrameTransport>(arg.substr(frameFlag.size()), false);
      } catch (const std::exception& e) {
        Log(json({{"stub", "frame"}, {"error", e.what()}}).dump());
      }
    }
  }
  std::string line;
  bool first = true;
  while (!g_deaf && std::getline(std::cin, line)) {
    Log(line);
    if (first) {
      first = false;
      RunScript(folder);
    }
    Handle(line);
  }
  while (g_deaf) pause();
  return 0;
}
