#include "folio/Document.h"

#include <new>
#include <sys/mman.h>

namespace pdf {
namespace {
// Below this a raster takes ordinary heap memory.
constexpr std::size_t kOwnMappingBytes = std::size_t(1) << 20;
}  // namespace

void* AllocateRaster(std::size_t bytes) {
  if (bytes < kOwnMappingBytes) return ::operator new(bytes);
  // Its pages are all faulted in by the one call, not one by one as the engine first clears them.
  void* mapped =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  return mapped;
}

void FreeRaster(void* memory, std::size_t bytes) noexcept {
  if (!memory) return;
  if (bytes < kOwnMappingBytes) ::operator delete(memory);
  else ::munmap(memory, bytes);
}

}  // namespace pdf
