// The entry of every test program.
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// ImGui writes its layout to "imgui.ini" in the folder the program runs from unless a context
// is told to keep none; a run that writes one there fails, whatever folder it runs from.
class NoLayoutFileLeft : public testing::Environment {
 public:
  void SetUp() override { before_ = Stat(); }
  void TearDown() override {
    const Seen after = Stat();
    if (after.exists && (!before_.exists || after.inode != before_.inode || after.modified != before_.modified))
      ADD_FAILURE() << "a test wrote imgui.ini into the folder it ran from: its ImGui context keeps a layout file";
  }

 private:
  struct Seen {
    bool exists = false;
    ino_t inode = 0;
    long long modified = 0;
  };
  static Seen Stat() {
    struct stat st {};
    if (::stat("imgui.ini", &st) != 0) return {};
    return {true, st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
  }
  Seen before_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new NoLayoutFileLeft);
  return RUN_ALL_TESTS();
}
