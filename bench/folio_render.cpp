// Renders pages of a PDF in order through folio, the way a viewer asks for them (the page in
// view and the next one through Want, the worker prefetching neighbours), and prints the pages, the raster
// size and the seconds from the open to the last raster. Run by bench/folio from a Release
// build; not a test.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "folio/Document.h"

namespace {

using Clock = std::chrono::steady_clock;

bool WaitFor(pdf::Document& doc, std::int32_t page, std::int32_t width) {
  // As the viewer looks once a frame, but more often, so that the wait adds little; the state
  // record (a JSON object) only now and then, to see a failure.
  auto deadline = Clock::now() + std::chrono::seconds(120);
  for (unsigned k = 1; Clock::now() < deadline; ++k) {
    auto raster = doc.Raster(page);
    if (raster && raster->width <= width && raster->width >= width - 1) return true;  // truncated
    if (k % 1000 == 0 && !doc.Snapshot()["error"].get<std::string>().empty()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  int pages = 100;
  double dpi = 150;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--pages") == 0 && k + 1 < argc) pages = std::atoi(argv[++k]);
    else if (std::strcmp(argv[k], "--dpi") == 0 && k + 1 < argc) dpi = std::atof(argv[++k]);
    else path = argv[k];
  }
  if (!path || pages < 1 || dpi <= 0) {
    std::fprintf(stderr, "usage: folio_render PDF [--pages N] [--dpi D]\n");
    return 2;
  }
  auto start = Clock::now();
  pdf::Document doc;
  std::string refused = doc.Open(path, "");
  if (!refused.empty()) {
    std::fprintf(stderr, "%s\n", refused.c_str());
    return 1;
  }
  while (doc.Snapshot()["loading"].get<bool>()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  auto state = doc.Snapshot();
  if (!state["loaded"].get<bool>()) {
    std::fprintf(stderr, "%s\n", state["error"].get<std::string>().c_str());
    return 1;
  }
  pages = std::min(pages, state["pages"].get<int>());
  auto sizes = doc.PageSizes();
  int width = 0, height = 0;
  for (int page = 1; page <= pages; ++page) {
    double points = sizes[std::size_t(page - 1)][0].get<double>();
    auto w = std::int32_t(std::lround(points * dpi / 72));
    // The page in view and the next one, as a viewer scrolling down asks.
    std::vector<std::pair<std::int32_t, std::int32_t>> wanted = {{page, w}};
    if (page < pages) wanted.emplace_back(page + 1, w);
    doc.Want(wanted, page, page);
    if (!WaitFor(doc, page, w)) {
      std::fprintf(stderr, "page %d was not rendered\n", page);
      return 1;
    }
    auto raster = doc.Raster(page);
    width = raster->width;
    height = raster->height;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("folio pages %d raster %dx%d seconds %.6f\n", pages, width, height, seconds);
  return 0;
}
