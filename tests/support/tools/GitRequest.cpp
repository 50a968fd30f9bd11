// git-request: runs one built-in Git request and prints its git::Result as one JSON object.
//   git-request --cwd DIR [--user U --password P --url URL] -- ARGS...
// Bytes that are not UTF-8 are printed as U+FFFD.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/git/GitCommandRunner.h"

// Exit status 2 means wrong usage. A request that ran ends in 0 even if Git failed, so callers
// must look at "error" in the JSON.
int main(int argc, char** argv) {
  std::string cwd;
  bool cwdGiven = false, withCredentials = false;
  drelk::GitCredentials credentials;
  std::vector<std::string> arguments;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string option = argv[at];
    if (option == "--") {
      ++at;
      break;
    }
    // Each option takes one value, so a last argument such as a bare "--cwd" is refused before
    // argv is read past its end.
    if (at + 1 >= argc) {
      std::cerr << "git-request: " << option << " needs a value\n";
      return 2;
    }
    const std::string value = argv[++at];
    if (option == "--cwd") {
      cwd = value;
      cwdGiven = true;
    } else if (option == "--user") {
      // Any one of the three credential options is enough to pass credentials on; those not given
      // keep their defaults.
      credentials.username = value, withCredentials = true;
    } else if (option == "--password") {
      credentials.password = value, withCredentials = true;
    } else if (option == "--url") {
      credentials.url = value, withCredentials = true;
    } else {
      std::cerr << "git-request: unknown option " << option << "\n";
      return 2;
    }
  }
  // Tests the flag and not the text, so an explicitly empty folder is still accepted.
  if (!cwdGiven) {
    std::cerr << "usage: git-request --cwd DIR [--user U --password P --url URL] -- ARGS...\n";
    return 2;
  }
  for (; at < argc; ++at) arguments.emplace_back(argv[at]);

  const drelk::git::Result result =
      drelk::GitCommandRunner(arguments, cwd, nullptr, withCredentials ? &credentials : nullptr, nullptr);
  const nlohmann::json out = {
      {"output", result.output}, {"error", result.error}, {"repository_missing", result.repository_missing}};
  // With the default error handler, dump throws on bytes that are not UTF-8.
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}
