// Test-only probe: performs one request record given as JSON (the first argument, or standard
// input when there is none) and prints the result record. A request that cannot start prints
// its message on standard error and exits 2.
#include <iostream>
#include <iterator>
#include <string>

#include "net/HttpRequestEngine.h"

int main(int argc, char** argv) {
  const std::string text =
      argc > 1 ? std::string(argv[1]) : std::string(std::istreambuf_iterator<char>(std::cin), {});
  nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
  if (request.is_discarded()) {
    std::cerr << "The request is not JSON\n";
    return 2;
  }
  std::atomic<bool> cancel{false};
  try {
    std::cout << drelk::HttpRequestEngine(request, &cancel, {}).dump() << "\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  return 0;
}
