// The program the launcher tests start in place of SSH. What it does comes from the
// environment (SSHTEE_PROBE: a comma list of "fds", "read", "trap"), so that its arguments
// reach it untouched: it prints them, writes SSHTEE_PROBE_STDERR to its error output and ends
// with SSHTEE_PROBE_EXIT.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const char* modes = std::getenv("SSHTEE_PROBE");
  const std::string mode = modes ? modes : "";
  std::printf("argc=%d\n", argc - 1);
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  if (mode.find("fds") != std::string::npos) {
    DIR* dir = opendir("/proc/self/fd");
    std::string list;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(dir)) continue;
      list += std::string(" ") + entry->d_name;
    }
    closedir(dir);
    std::printf("fds:%s\n", list.c_str());
  }
  if (const char* err = std::getenv("SSHTEE_PROBE_STDERR")) {
    std::fputs(err, stderr);
    std::fflush(stderr);
  }
  if (mode.find("read") != std::string::npos) {
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    std::printf("got:%s\n", line.c_str());
  }
  if (mode.find("trap") != std::string::npos) {
    signal(SIGINT, [](int) { _exit(7); });
    std::printf("ready\n");
    std::fflush(stdout);
    for (int i = 0; i < 200; ++i) usleep(50000);
    return 9;
  }
  std::fflush(stdout);
  const char* code = std::getenv("SSHTEE_PROBE_EXIT");
  return code ? std::atoi(code) : 0;
}
