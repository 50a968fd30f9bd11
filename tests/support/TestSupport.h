#pragma once
// Shared helpers: temporary folders, running a program, forked children.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace drelk::test {

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// The names of a folder's entries, sorted.
std::vector<std::string> SortedNames(const std::filesystem::path& folder);
// Width and height from a PNG file's header; false when the file is no PNG.
bool ReadPngSize(const std::filesystem::path& path, uint32_t& width, uint32_t& height);

struct ProgramResult {
  int exitCode = -1;  // 128 + signal when killed by a signal
  std::string out;
  std::string err;
};

// Runs `argv` with the current environment changed by `env` (an empty value removes the
// variable) in `cwd`, and waits for it (killed after `timeoutSeconds`).
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         const std::string& cwd = {}, int timeoutSeconds = 120);

// Starts `argv` like RunProgram (output discarded, own process group) and returns its pid
// without waiting; end it with StopProgram.
int SpawnProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                 const std::string& cwd = {});
// Kills the program's process group and reaps it; returns its exit status as RunProgram does.
int StopProgram(int pid);

// Environment for running drelk in isolation: HOME and the XDG folders inside `root`.
std::map<std::string, std::string> IsolatedEnv(const TempDir& root);

// The message of the std::exception `call` throws; empty when it throws none.
std::string ErrorOf(const std::function<void()>& call);

// Polls `condition` every 10 ms until it holds or `seconds` have passed; its last answer.
bool WaitFor(const std::function<bool()>& condition, int seconds = 30);

// Runs `body` in a forked child and returns its exit status (128 + signal when killed).
int RunInChild(const std::function<int()>& body);

// Runs `body` in a forked child that first drops to an unprivileged uid/gid (nobody), whose
// only supplementary groups are `groups`; returns -1 when the drop is impossible (not root).
int RunAsUnprivileged(const std::function<int()>& body, const std::vector<unsigned>& groups = {});
// The same as user and group `uid` (another user than nobody, say the one who plants a link).
int RunAsUser(unsigned uid, const std::function<int()>& body, const std::vector<unsigned>& groups = {});

// An Xvfb server on a display it picks itself (-displayfd), so no other test's window or
// pointer can reach what runs on it. display() is empty when it did not start.
class OwnXServer {
 public:
  explicit OwnXServer(const std::string& screen = "1280x1024x24");
  ~OwnXServer();
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  int pid_ = -1;
  std::string display_;
};

// This process's windows open on a server of its own while it lives (DISPLAY names it, and is
// put back after): for what every client of a display shares, such as the clipboard.
class ProcessDisplay {
 public:
  explicit ProcessDisplay(const std::string& screen = "1280x1024x24");
  ~ProcessDisplay();
  ProcessDisplay(const ProcessDisplay&) = delete;
  ProcessDisplay& operator=(const ProcessDisplay&) = delete;
  const std::string& display() const { return server_.display(); }

 private:
  OwnXServer server_;
  bool hadDisplay_ = false;
  std::string previous_;
};

}  // namespace drelk::test
