// The bridge sample library called directly, as the bridge would after resolving each export.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "support/LibraryPaths.h"

namespace {

// Must match the library's own layout field by field. With 8-byte alignment for double, 7 bytes of
// padding follow `flag`, and `x` starts at offset 20.
struct Point {
  uint8_t flag;
  double value;
  unsigned char untouched[4];
  int32_t x;
  int32_t y;
};

class Specimen : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves the library's functions at load time, so a missing one fails here and not
    // in the middle of a test.
    module = dlopen(drelk::test::SpecimenLibraryPath(), RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
  }
  void TearDown() override { dlclose(module); }
  template <typename F>
  F* Get(const char* name) {
    void* symbol = dlsym(module, name);
    EXPECT_NE(symbol, nullptr) << name;
    // Nothing checks this cast: F has to be written to match the export's real signature.
    return reinterpret_cast<F*>(symbol);
  }
  void* module = nullptr;
};

// Callbacks are plain function pointers and cannot capture, so they report through globals. There
// is no lock, because the library joins its thread before returning.
std::vector<int32_t> g_seen;
std::thread::id g_thread;
void Record(int32_t value) {
  g_seen.push_back(value);
  g_thread = std::this_thread::get_id();
}
int32_t Triple(int32_t value) {
  g_thread = std::this_thread::get_id();
  return value * 3;
}

TEST_F(Specimen, ValuesComeBackAsTheTableSays) {
  EXPECT_EQ(Get<int64_t(int64_t)>("test_i64")(INT64_MIN), INT64_MIN);
  EXPECT_EQ(Get<uint64_t(uint64_t)>("test_u64")(UINT64_MAX), UINT64_MAX);
  int local = 0;
  EXPECT_EQ(Get<void*(void*)>("test_identity")(&local), &local);
  EXPECT_EQ(Get<void*()>("test_null")(), nullptr);
  EXPECT_FALSE(Get<bool(bool)>("test_bool")(true));
  EXPECT_TRUE(Get<bool(bool)>("test_bool")(false));
  auto mixed = Get<double(int32_t, double, const char*)>("test_mixed");
  // 2 + 0.5 + the 3 characters of "abc"; the empty string adds nothing.
  EXPECT_EQ(mixed(2, 0.5, "abc"), 5.5);
  EXPECT_EQ(mixed(2, 0.5, ""), 2.5);
  const char* text = Get<const char*()>("test_string")();
  // The length is in bytes: 14 for the ASCII part and 3 for each of the three Korean letters.
  EXPECT_EQ(std::strlen(text), 23u);
  EXPECT_STREQ(text, "native UTF-8: 한국어");

  // One byte more than is filled; the last 0xEE shows that nothing is written past the given
  // length.
  std::vector<uint8_t> buffer(301, 0xEE);
  EXPECT_EQ(Get<uint32_t(uint8_t*, uint32_t)>("test_fill")(buffer.data(), 300), 300u);
  // Values wrap at 256, so index 299 holds 43.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(buffer[i], i % 256) << i;
  EXPECT_EQ(buffer[300], 0xEE);
  EXPECT_EQ(Get<uint32_t(uint8_t*, uint32_t)>("test_fill")(buffer.data(), 0), 0u);

  Point p{3, 1.5, {9, 8, 7, 6}, 10, 20};
  EXPECT_EQ(Get<uint8_t(Point*)>("test_point")(&p), 3);
  // The struct is changed in place: `value` goes from 1.5 to 4.5, `x` up by 1 and `y` up by 2.
  EXPECT_EQ(p.value, 4.5);
  EXPECT_EQ(p.x, 11);
  EXPECT_EQ(p.y, 22);
  EXPECT_EQ(p.flag, 3);
  EXPECT_EQ(std::memcmp(p.untouched, "\x09\x08\x07\x06", 4), 0);
}

TEST_F(Specimen, OwnedObjectsGoBackThroughTheLibrary) {
  auto releases = Get<int32_t()>("test_releases");
  auto release = Get<void(int32_t*)>("test_release");
  auto read = Get<int32_t(const int32_t*)>("test_read");
  const int32_t before = releases();
  int32_t* created = Get<int32_t*()>("test_create")();
  EXPECT_EQ(read(created), 42);
  EXPECT_EQ(read(nullptr), -1);
  int32_t* out = nullptr;
  EXPECT_EQ(Get<int32_t*(int32_t**)>("test_out")(&out), out);
  EXPECT_EQ(read(out), 42);
  release(created);
  release(nullptr);
  char* owned = Get<char*()>("test_owned_string")();
  EXPECT_STREQ(owned, "owned");
  Get<void(char*)>("test_free_string")(owned);
  // Three calls are counted: the created object, the null pointer and the string. `out` is
  // released after the check.
  EXPECT_EQ(releases(), before + 3);
  release(out);
}

TEST_F(Specimen, CallbacksRunOnTheCallerOrOnAThreadJoinedBeforeTheReturn) {
  const auto caller = std::this_thread::get_id();
  // 5 times 3, computed in Triple on the calling thread.
  EXPECT_EQ(Get<int32_t(int32_t (*)(int32_t), int32_t)>("test_callback")(Triple, 5), 15);
  EXPECT_EQ(g_thread, caller);
  EXPECT_EQ(Get<int32_t(int32_t (*)(int32_t))>("test_worker")(Triple), 27);
  EXPECT_NE(g_thread, caller);

  auto queue = Get<void(void (*)(int32_t), int32_t)>("test_queue");
  g_seen.clear();
  queue(Record, 0);
  EXPECT_TRUE(g_seen.empty());
  queue(Record, 3);
  // A count of 3 gives the values 0 to 2 in order, complete by the time the call returns.
  EXPECT_EQ(g_seen, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_NE(g_thread, caller);

  auto save = Get<void(void (*)(int32_t))>("test_save");
  auto fire = Get<void()>("test_fire");
  g_seen.clear();
  fire();
  EXPECT_TRUE(g_seen.empty()) << "nothing saved yet";
  save(Record);
  fire();
  fire();
  EXPECT_EQ(g_seen, (std::vector<int32_t>{123, 123}));
  // The library keeps the saved pointer between calls; saving null clears it, so the next fire
  // adds nothing.
  save(nullptr);
  fire();
  EXPECT_EQ(g_seen.size(), 2u);
}

}  // namespace
