#pragma once
// One PDF document view: requests return at once and queue work for the document's own worker
// thread; the caller polls the state record, the page cache and the pending jump.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pdf {

struct Glyph {
  std::uint32_t codepoint = 0;
  double left = 0, right = 0, bottom = 0, top = 0;  // points, y growing upward
};

// Memory for a raster's pixels. A raster of a megabyte or more is mapped with its pages made
// present at once: faulted in one by one as the engine first clears it, its two thousand pages
// (at 150 dpi) cost a fault each.
void* AllocateRaster(std::size_t bytes);
void FreeRaster(void* memory, std::size_t bytes) noexcept;

// Leaves new elements uninitialised: a raster is cleared by the engine before it draws, so a
// zero fill first would be a second pass over megabytes.
template <typename T>
struct RasterAllocator {
  using value_type = T;
  RasterAllocator() = default;
  template <typename U>
  RasterAllocator(const RasterAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateRaster(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { FreeRaster(p, n * sizeof(T)); }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const RasterAllocator<U>&) const noexcept {
    return true;
  }
};
using Pixels = std::vector<std::uint8_t, RasterAllocator<std::uint8_t>>;

// A rendered page; immutable once it is in the cache.
struct Page {
  std::int32_t page = 0;
  std::int32_t width = 1, height = 1;  // pixels
  double points_width = 0, points_height = 0;
  std::uint64_t serial = 0;
  Pixels pixels;  // RGBA, top row first
  std::vector<Glyph> glyphs;
};

class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  std::string Open(const std::string& path, const std::string& password);
  std::string Request(std::int32_t page, std::int32_t width);
  std::string Search(const std::string& text, std::int32_t page, bool backward);

  void Want(const std::vector<std::pair<std::int32_t, std::int32_t>>& wanted, std::int32_t first,
            std::int32_t last);
  std::shared_ptr<const Page> Raster(std::int32_t page);
  std::int32_t TakeJump();

  std::int32_t Hit(std::int32_t page, double x, double y);
  nlohmann::json GlyphBoxes(std::int32_t page, std::int32_t first, std::int32_t last);
  std::string Text(std::int32_t page, std::int32_t first, std::int32_t last);

  nlohmann::json Snapshot();
  nlohmann::json Outline();
  nlohmann::json PageSizes();

  nlohmann::json CaptureRegion(std::int32_t page, double x0, double y0, double x1, double y1,
                               const std::string& path);

  struct Impl;
  // The state record, for the library's own units.
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Strict UTF-8 to UTF-16; empty when the text is not valid (a zero byte is not).
std::u16string Utf8ToUtf16(std::string_view text);
// Appends one code point; nothing for 0, surrogates and values above U+10FFFF.
void AppendUtf8(std::string& out, std::uint32_t codepoint);

}  // namespace pdf
