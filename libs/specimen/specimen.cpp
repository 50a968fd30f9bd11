// Small exports, one for each kind of value or call the native-call bridge carries, each doing
// one fixed thing a plug-in can check. Callbacks on another thread always run while the export
// that started them waits for that thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The layout is fixed for callers that lay the struct out themselves: seven bytes of padding
// follow flag, the fields end at byte 28, and double's alignment rounds the size up to 32.
struct TestPoint {
  uint8_t flag;
  double value;
  unsigned char untouched[4];
  int32_t x;
  int32_t y;
};
static_assert(sizeof(TestPoint) == 32);
static_assert(offsetof(TestPoint, flag) == 0);
static_assert(offsetof(TestPoint, value) == 8);
static_assert(offsetof(TestPoint, untouched) == 16);
static_assert(offsetof(TestPoint, x) == 20);
static_assert(offsetof(TestPoint, y) == 24);

using IntToInt = int32_t (*)(int32_t);
using IntToVoid = void (*)(int32_t);

// Counts calls to both release exports, null pointers included, and is never reset, so compare
// differences instead of absolute values.
std::atomic<int32_t> g_releases{0};
std::atomic<IntToVoid> g_saved{nullptr};

// Uses malloc because test_release ends in free; the result is null when the allocation fails.
int32_t* NewInteger() {
  auto* value = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
  if (value) *value = 42;
  return value;
}

}  // namespace

extern "C" {

int64_t test_i64(int64_t value) { return value; }
uint64_t test_u64(uint64_t value) { return value; }
void* test_identity(void* pointer) { return pointer; }
void* test_null() { return nullptr; }
bool test_bool(bool value) { return !value; }

// The length is in bytes, not characters: 2, 0.5 and "abc" give 5.5.
double test_mixed(int32_t a, double x, const char* text) {
  return static_cast<double>(a) + x + static_cast<double>(static_cast<uint64_t>(std::strlen(text)));
}

// Points at static storage, so it must not go to test_free_string.
const char* test_string() { return "native UTF-8: \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"; }

uint32_t test_fill(uint8_t* buffer, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(i % 256);
  return count;
}

uint8_t test_point(TestPoint* point) {
  const uint8_t flag = point->flag;
  point->value += static_cast<double>(flag);
  point->x += 1;
  point->y += 2;
  return flag;
}

int32_t* test_create() { return NewInteger(); }

// The same pointer comes back twice, through out and as the result, but it is one allocation to
// release once.
int32_t* test_out(int32_t** out) {
  *out = NewInteger();
  return *out;
}

int32_t test_read(const int32_t* pointer) { return pointer ? *pointer : -1; }

void test_release(int32_t* pointer) {
  g_releases.fetch_add(1);
  std::free(pointer);
}

char* test_owned_string() {
  auto* text = static_cast<char*>(std::malloc(6));
  if (text) std::memcpy(text, "owned", 6);
  return text;
}

void test_free_string(char* text) {
  g_releases.fetch_add(1);
  std::free(text);
}

int32_t test_releases() { return g_releases.load(); }

int32_t test_callback(IntToInt fn, int32_t value) { return fn(value); }

int32_t test_worker(IntToInt fn) {
  int32_t result = 0;
  // The join keeps the captured locals alive for the thread and makes its write to result visible
  // before the return.
  std::thread([&] { result = fn(9); }).join();
  return result;
}

void test_queue(IntToVoid fn, int32_t count) {
  std::thread([=] {
    for (int32_t i = 0; i < count; ++i) fn(i);
  }).join();
}

void test_save(IntToVoid fn) { g_saved.store(fn); }

void test_fire() {
  if (!g_saved.load()) return;
  std::thread([] {
    // Loaded again because test_save may have stored null since the first check.
    if (IntToVoid fn = g_saved.load()) fn(123);
  }).join();
}

}  // extern "C"
