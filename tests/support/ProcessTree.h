#pragma once
// The processes below a process, read from /proc, and whether one still runs.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace drelk::test {

// Every pid whose chain of parents leads to `root`.
inline std::set<int> ProcessDescendants(int root) {
  std::map<int, int> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    int ppid = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) == 1)
      parent[std::stoi(name)] = ppid;
  }
  std::set<int> found;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent)
      if ((ppid == root || found.count(ppid)) && found.insert(pid).second) grew = true;
  }
  return found;
}

// False once the process is gone or only a zombie waiting for its parent.
inline bool ProcessAlive(int pid) {
  if (kill(pid, 0) != 0) return false;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return !(close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// The live processes (zombies left out) whose command line holds `text`.
inline std::vector<int> ProcessesWith(const std::string& text) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = ReadFile(entry.path() / "cmdline");
    if (cmdline.find(text) != std::string::npos && ProcessAlive(std::stoi(name))) found.push_back(std::stoi(name));
  }
  return found;
}

// The live processes with `argument` as one whole argument after the first.
inline std::vector<int> ProcessesWithArgument(const std::string& argument) {
  return ProcessesWith(std::string(1, '\0') + argument + std::string(1, '\0'));
}

// The four kinds of descendant a child can leave behind, each a sleep whose length,
// "4<kind>00.<suffix>", is a command line of its own: a plain background job, one in a
// session of its own, a double-forked one and a nohup job.
inline std::vector<std::string> DescendantMarks(const std::string& suffix) {
  std::vector<std::string> marks;
  for (int kind = 1; kind <= 4; ++kind) marks.push_back("4" + std::to_string(kind) + "00." + suffix);
  return marks;
}

// Shell commands that start them, each in the background.
inline std::string LeaveDescendants(const std::vector<std::string>& marks) {
  return "sleep " + marks[0] + " & setsid sleep " + marks[1] + " & ( sleep " + marks[2] + " & ) ; nohup sleep " +
         marks[3] + " >/dev/null 2>&1 & ";
}

// The marks whose sleep still runs.
inline std::vector<std::string> RunningMarks(const std::vector<std::string>& marks) {
  std::vector<std::string> running;
  for (const std::string& mark : marks)
    if (!ProcessesWithArgument(mark).empty()) running.push_back(mark);
  return running;
}

inline void KillMarked(const std::vector<std::string>& marks) {
  for (const std::string& mark : marks)
    for (const int pid : ProcessesWithArgument(mark)) kill(pid, SIGKILL);
}

}  // namespace drelk::test
