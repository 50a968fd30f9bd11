/*
 * Checks how windows of the program share out icon colours through lock files in a registry
 * folder, and how a chosen colour is kept in the settings of a workspace. Forked children stand
 * for other processes, and a probe that tries to take a colour exclusively tells whether somebody
 * holds it. The workspace tests reserve an automatic colour first, then apply the stored one to
 * that reservation and compare memory, locks and the file on disk. The last tests cover pure
 * functions for colour text, icon tinting and window titles.
 */
#include "app/InstanceColors.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "services/AtomicSave.h"
#include "services/SettingsStore.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // The old value is recorded before the change. A null value removes the variable, which is how a
  // test simulates an environment without it.
  void Set(const char* name, const char* value) {
    Remember(name);
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  // Keeps just the first value seen for a name. A test that sets XDG_DATA_HOME three times
  // therefore restores what was there before the test, not its own second value.
  void Remember(const char* name) {
    for (auto& [n, v] : saved_)
      if (n == name) return;
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  // nullopt marks a variable that did not exist, so the destructor unsets it instead of leaving it
  // defined but empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A colour is in use by someone when an automatic (exclusive) attempt on it fails.
bool ColorIsHeld(const fs::path& registry, RgbColor color) {
  // The reservation returned here is discarded at once, so a successful probe does not keep the
  // colour. A runtime_error with another message still returns true, but also fails the running
  // test.
  try {
    InstanceColorRegistry::Reserve(registry, {color}, false);
    return false;
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No unused instance color could be reserved");
    return true;
  }
}

// A forked child that reserves an automatic colour, reports it and holds it until told to go.
struct Holder {
  pid_t pid = -1;
  int report = -1;   // child -> parent: the colour
  int release = -1;  // parent -> child: a byte lets the child end
};

// Forks with one pipe in each direction and returns the parent's two ends. The child leaves
// through _exit on every path, so no destructor or exit handler copied from the parent runs in it.
// Its exit code is 0 after a release byte, 1 when reserving threw, 2 when the report could not be
// written and 3 when no byte came.
Holder StartHolder(const fs::path& registry) {
  int toParent[2], toChild[2];
  EXPECT_EQ(pipe2(toParent, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(toChild, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(toParent[0]);
    close(toChild[1]);
    // Lies above 0xFFFFFF, the largest RGB value, so the parent can tell a failed reservation from
    // a colour.
    uint32_t color = 0xFFFFFFFF;
    try {
      // Its destructor never runs, as the child ends by _exit or by a signal; the lock goes when
      // the process does.
      InstanceColorReservation held = InstanceColorRegistry::Reserve(registry, {}, false);
      color = held.color();
      if (write(toParent[1], &color, sizeof color) != sizeof color) _exit(2);
      // One byte, not end of file: later children inherit the write ends of earlier ones.
      char byte;
      _exit(read(toChild[0], &byte, 1) == 1 ? 0 : 3);
    } catch (...) {
      if (write(toParent[1], &color, sizeof color) != sizeof color) _exit(2);
      _exit(1);
    }
  }
  // With the parent's copy of the write end closed, a child that dies before reporting gives
  // ReadColor an end of file instead of a read that blocks forever.
  close(toParent[1]);
  close(toChild[0]);
  return {pid, toParent[0], toChild[1]};
}

// Blocks until the child has reported, so on return the child already holds its colour. After a
// short read the result stays 0xFFFFFFFF, which the callers reject with their range check.
uint32_t ReadColor(const Holder& h) {
  uint32_t color = 0xFFFFFFFF;
  EXPECT_EQ(read(h.report, &color, sizeof color), static_cast<ssize_t>(sizeof color));
  return color;
}

// Waits for the child to end, so its lock is gone when this returns. The result is the raw wait
// status and has to be read with WIFEXITED and WEXITSTATUS.
int Finish(Holder& h) {
  const char go = 1;
  EXPECT_LE(write(h.release, &go, 1), 1);
  close(h.release);
  close(h.report);
  int status = 0;
  waitpid(h.pid, &status, 0);
  return status;
}

// All children are started before the first report is read, so they compete for the registry at
// the same time. With 12 palette colours and 14 holders, exactly two must fall back to a random
// colour.
TEST(InstanceColorRegistry, FourteenProcessesReserveFourteenDistinctColours) {
  test::TempDir dir;
  const fs::path registry = dir / "instance-colors";
  std::vector<Holder> holders;
  for (int i = 0; i < 14; ++i) holders.push_back(StartHolder(registry));
  std::set<uint32_t> colors;
  std::set<uint32_t> palette(kInstanceColorPalette.begin(), kInstanceColorPalette.end());
  int fromPalette = 0;
  for (auto& h : holders) {
    uint32_t c = ReadColor(h);
    ASSERT_LE(c, 0xFFFFFFu) << "a child failed to reserve";
    colors.insert(c);
    fromPalette += palette.count(c) ? 1 : 0;
  }
  EXPECT_EQ(colors.size(), 14u);
  EXPECT_EQ(fromPalette, 12);  // the palette is used up before random colours
  for (uint32_t c : colors) EXPECT_TRUE(ColorIsHeld(registry, c)) << std::hex << c;
  for (auto& h : holders) {
    int status = Finish(h);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Needs every child to be finished first. The colours are free now although their lock files
  // remain, so a file's existence says nothing about whether its colour is in use.
  for (uint32_t c : colors) EXPECT_FALSE(ColorIsHeld(registry, c)) << std::hex << c;
  EXPECT_TRUE(fs::exists(registry / "selection.lock"));
  EXPECT_TRUE(fs::exists(registry / "e34b4b.lock"));  // colour files stay on disk
}

// SIGKILL gives the holder no chance to clean up, so the colour can be freed only by the system
// dropping the lock of the dead process. The wait before the final probe makes sure that has
// happened.
TEST(InstanceColorRegistry, KilledHolderFreesItsColour) {
  test::TempDir dir;
  const fs::path registry = dir / "instance-colors";
  Holder h = StartHolder(registry);
  const uint32_t color = ReadColor(h);
  ASSERT_LE(color, 0xFFFFFFu);
  EXPECT_TRUE(ColorIsHeld(registry, color));
  kill(h.pid, SIGKILL);
  int status = 0;
  waitpid(h.pid, &status, 0);  // no release byte: the pipe has no reader any more
  close(h.release);
  close(h.report);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(ColorIsHeld(registry, color));
}

// Two explicit requests for one colour succeed together because both locks are shared, while an
// automatic choice wants an exclusive lock and has to pass that colour by.
TEST(InstanceColorRegistry, ExplicitColourIsSharedAndSkippedByAutomaticChoices) {
  test::TempDir dir;
  const fs::path registry = dir / "instance-colors";
  InstanceColorReservation first = InstanceColorRegistry::Reserve(registry, {0xE34B4B}, true);
  InstanceColorReservation second = InstanceColorRegistry::Reserve(registry, {0xE34B4B}, true);
  EXPECT_EQ(first.color(), 0xE34B4Bu);
  EXPECT_EQ(second.color(), 0xE34B4Bu);
  EXPECT_TRUE(second.holdsLock());
  EXPECT_EQ(second.folder(), registry);
  std::vector<InstanceColorReservation> others;
  // The reservations stay in the vector, so each round finds fewer free colours. Twenty rounds go
  // beyond the 12 palette entries and test the random choice as well.
  for (int i = 0; i < 20; ++i) {
    others.push_back(InstanceColorRegistry::Reserve(registry, {}, false));
    EXPECT_NE(others.back().color(), 0xE34B4Bu);
  }
  // An explicit colour fails only while someone holds it exclusively.
  platform::LockedFile exclusive(platform::OpenLockFile((registry / "123456.lock").string()));
  // The lock file is named after the colour in six hex digits, so locking 123456.lock by hand
  // blocks the colour 0x123456.
  ASSERT_EQ(platform::LockFile(exclusive.fd(), true, false), platform::LockOutcome::kLocked);
  try {
    InstanceColorRegistry::Reserve(registry, {0x123456}, true);
    ADD_FAILURE() << "reserved an exclusively locked colour";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No unused instance color could be reserved");
  }
}

// Two opens of one path conflict even inside one process, which is what lets ColorIsHeld probe
// colours held by the test itself. The successful shared open is a temporary that closes at the
// end of its statement; otherwise the last exclusive open would fail.
TEST(InstanceColorRegistry, LocksBelongToTheOpenFile) {
  test::TempDir dir;
  const std::string path = (dir / "x.lock").string();
  platform::LockedFile a = OpenLockedFile(path, false, false);
  ASSERT_TRUE(a.valid());
  EXPECT_FALSE(OpenLockedFile(path, true, false).valid());  // same process, second open
  EXPECT_TRUE(OpenLockedFile(path, false, false).valid());
  a.Close();
  EXPECT_TRUE(OpenLockedFile(path, true, false).valid());
}

TEST(InstanceColorRegistry, PlantedLinksAndFifosAreRefused) {
  test::TempDir dir;
  const fs::path registry = dir / "instance-colors";
  fs::create_directories(registry);
  fs::create_symlink(dir / "elsewhere", registry / "selection.lock");
  try {
    InstanceColorRegistry::Reserve(registry, {}, false);
    ADD_FAILURE() << "followed a link";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot open the instance color reservation");
  }
  // The link's target did not exist, so an open that followed the link and created the file would
  // have left it here.
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  ASSERT_EQ(mkfifo((dir / "fifo.lock").c_str(), 0600), 0);
  EXPECT_THROW(OpenLockedFile((dir / "fifo.lock").string(), true, true), std::runtime_error);
}

// Colours are limited to 24 bits, so 0x1000000 is the first value refused. A change must take the
// new colour and free the old one, and nullopt asks for an automatic colour that differs from the
// current one.
TEST(InstanceColorReservation, SetColorRules) {
  test::TempDir dir;
  const fs::path registry = dir / "instance-colors";
  InstanceColorReservation r = InstanceColorRegistry::Reserve(registry, {}, false);
  try {
    r.SetColor(0x1000000);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid RGB color");
  }
  const RgbColor held = r.color();
  r.SetColor(held);  // nothing changes, the colour stays held
  EXPECT_EQ(r.color(), held);
  EXPECT_TRUE(ColorIsHeld(registry, held));
  for (int i = 0; i < 20; ++i) {
    const RgbColor before = r.color();
    r.SetColor(std::nullopt);
    EXPECT_NE(r.color(), before);
    EXPECT_FALSE(ColorIsHeld(registry, before));  // the old colour is free again
    EXPECT_TRUE(ColorIsHeld(registry, r.color()));
  }
  r.SetColor(0x00FF00);
  EXPECT_EQ(r.color(), 0x00FF00u);
  EXPECT_EQ(r.folder(), registry);
  r.Release();
  EXPECT_FALSE(ColorIsHeld(registry, 0x00FF00));
}

// A failure to reach the registry is reported through the error text, and the caller still gets a
// usable fallback colour without a lock. The three stages are no location at all, a location that
// is a regular file, and a writable folder.
TEST(InstanceColorReservation, StartUpReservationFallsBack) {
  test::TempDir dir;
  ScopedEnv env;
  env.Set("XDG_DATA_HOME", nullptr);
  env.Set("HOME", nullptr);
  std::string error;
  InstanceColorReservation r = ReserveInstanceColor(error);
  EXPECT_EQ(error, "Cannot locate the instance color registry");
  EXPECT_EQ(r.color(), kFallbackInstanceColor);
  EXPECT_FALSE(r.holdsLock());
  EXPECT_TRUE(r.folder().empty());

  test::WriteFile(dir / "file", "");
  env.Set("XDG_DATA_HOME", (dir / "file").c_str());
  // Cleared by hand before each call, so the checks below see this call's message and not the one
  // left by the previous stage.
  error.clear();
  r = ReserveInstanceColor(error);
  EXPECT_NE(error.find("create_directories"), std::string::npos) << error;
  EXPECT_NE(error.find((dir / "file").string()), std::string::npos) << error;
  EXPECT_EQ(r.color(), kFallbackInstanceColor);

  env.Set("XDG_DATA_HOME", dir.str().c_str());
  error.clear();
  r = ReserveInstanceColor(error);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(r.holdsLock());
  EXPECT_EQ(r.folder(), dir.path() / "drelk" / "instance-colors");
  EXPECT_TRUE(fs::exists(dir.path() / "drelk" / "instance-colors" / "selection.lock"));
}

// A default-constructed reservation has no folder of its own, so SetColor has to find the registry
// through the environment. The probe on the path below XDG_DATA_HOME shows that the lock landed
// there.
TEST(InstanceColorReservation, FallbackSetColorUsesTheRegistry) {
  test::TempDir dir;
  ScopedEnv env;
  env.Set("XDG_DATA_HOME", dir.str().c_str());
  InstanceColorReservation fallback;
  fallback.SetColor(0x418CE8);
  EXPECT_TRUE(fallback.holdsLock());
  EXPECT_TRUE(fallback.folder().empty());  // the folder stays as it was
  EXPECT_TRUE(ColorIsHeld(dir.path() / "drelk" / "instance-colors", 0x418CE8));
}

// A workspace on disk with its settings store and a registry of its own.
class WorkspaceIconColorTest : public ::testing::Test {
 protected:
  // Only computes paths and points the environment at them; no settings file is created. registry_
  // has to match the folder ReserveInstanceColor derives from XDG_DATA_HOME, or the probes would
  // look at the wrong locks.
  void SetUp() override {
    env_.Set("XDG_DATA_HOME", (dir_ / "data").c_str());
    registry_ = dir_.path() / "data" / "drelk" / "instance-colors";
    userFile_ = (dir_ / "config" / "settings.json").string();
    workspaceFile_ = (dir_ / "ws" / ".drelk" / "settings.json").string();
  }
  void WriteWorkspace(const json& doc) {
    fs::create_directories(fs::path(workspaceFile_).parent_path());
    test::WriteFile(workspaceFile_, doc.dump());
  }
  // Each call gives a new store read from disk, standing for one window. Files must be written
  // before it, as the tests do.
  std::unique_ptr<SettingsStore> Load() {
    auto store = std::make_unique<SettingsStore>();
    store->Load(userFile_, workspaceFile_);
    return store;
  }
  json WorkspaceOnDisk() { return json::parse(test::ReadFile(workspaceFile_)); }

  // Declared before env_ and so destroyed after it: the environment is restored while the folder
  // still exists.
  test::TempDir dir_;
  ScopedEnv env_;
  fs::path registry_;
  std::string userFile_, workspaceFile_;
};

TEST_F(WorkspaceIconColorTest, WorkspaceWithoutColourRecordsTheHeldOne) {
  WriteWorkspace({{"editor", {{"tabSize", 4}}}});
  auto store = Load();
  std::string error;
  InstanceColorReservation r = ReserveInstanceColor(error);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(ApplyWorkspaceIconColor(r, *store, error)) << error;
  const json disk = WorkspaceOnDisk();
  // The colour reserved at start-up is written back as the workspace's own, and the unrelated
  // tabSize has to survive that write.
  EXPECT_EQ(disk["window"]["iconColor"], FormatIconColor(r.color()));
  EXPECT_EQ(disk["editor"]["tabSize"], 4);
  EXPECT_TRUE(fs::exists(workspaceFile_ + ".icon.lock"));

  // A second window on the workspace takes the same colour, shared, through the stored value.
  auto store2 = Load();
  InstanceColorReservation r2 = ReserveInstanceColor(error);
  // The first window still holds its colour, so the automatic choice must differ; applying the
  // stored value then moves the second window to the shared one.
  EXPECT_NE(r2.color(), r.color());
  ASSERT_TRUE(ApplyWorkspaceIconColor(r2, *store2, error)) << error;
  EXPECT_EQ(r2.color(), r.color());
  EXPECT_EQ(WorkspaceOnDisk(), disk);
}

TEST_F(WorkspaceIconColorTest, MissingWorkspaceFileIsCreated) {
  auto store = Load();
  std::string error;
  InstanceColorReservation r = ReserveInstanceColor(error);
  ASSERT_TRUE(ApplyWorkspaceIconColor(r, *store, error)) << error;
  EXPECT_EQ(WorkspaceOnDisk()["window"]["iconColor"], FormatIconColor(r.color()));
}

TEST_F(WorkspaceIconColorTest, LowerCaseColourIsHeldEvenWhenAnotherWindowHoldsIt) {
  InstanceColorReservation other = InstanceColorRegistry::Reserve(registry_, {0xE34B4B}, true);
  WriteWorkspace({{"window", {{"iconColor", "#e34b4b"}}}});
  // Taken as raw text, since a rewrite of the lower-case value to upper case would be lost in a
  // comparison of parsed colours.
  const std::string before = test::ReadFile(workspaceFile_);
  auto store = Load();
  std::string error;
  InstanceColorReservation r = ReserveInstanceColor(error);
  ASSERT_TRUE(ApplyWorkspaceIconColor(r, *store, error)) << error;
  EXPECT_EQ(r.color(), 0xE34B4Bu);
  EXPECT_TRUE(r.holdsLock());
  EXPECT_EQ(test::ReadFile(workspaceFile_), before);  // nothing written
  // A third window's automatic choice skips it.
  for (int i = 0; i < 12; ++i) EXPECT_NE(InstanceColorRegistry::Reserve(registry_, {}, false).color(), 0xE34B4Bu);
}

// A malformed value must leave everything as it was: the call returns false with one fixed
// message, the reservation keeps its automatic colour and the file is not touched.
TEST_F(WorkspaceIconColorTest, ValidationTable) {
  const json bad[] = {"red", "#12345", "#1234567", "#GGGGGG", "12345678", " #123456", "#12345g", 123, true,
                      json::array({"#123456"}), json::object({{"r", 1}})};
  for (const json& value : bad) {
    WriteWorkspace({{"window", {{"iconColor", value}}}});
    const std::string before = test::ReadFile(workspaceFile_);
    auto store = Load();
    std::string error;
    InstanceColorReservation r = ReserveInstanceColor(error);
    const RgbColor automatic = r.color();
    EXPECT_FALSE(ApplyWorkspaceIconColor(r, *store, error)) << value.dump();
    EXPECT_EQ(error, "window.iconColor must be #RRGGBB.") << value.dump();
    EXPECT_EQ(r.color(), automatic) << value.dump();
    EXPECT_EQ(test::ReadFile(workspaceFile_), before) << value.dump();
  }
  // These values count as no colour set rather than as a malformed one, so the call succeeds and
  // records the held colour.
  const json empty[] = {nullptr, ""};
  for (const json& value : empty) {
    WriteWorkspace({{"window", {{"iconColor", value}}}});
    auto store = Load();
    std::string error;
    InstanceColorReservation r = ReserveInstanceColor(error);
    ASSERT_TRUE(ApplyWorkspaceIconColor(r, *store, error)) << value.dump() << error;
    EXPECT_EQ(WorkspaceOnDisk()["window"]["iconColor"], FormatIconColor(r.color())) << value.dump();
  }
}

// With no workspace file, the user's colour wins over the automatic one. It is stored in normal
// form, so #a6c844 becomes #A6C844.
TEST_F(WorkspaceIconColorTest, UserColourIsHeldAndCopiedToTheWorkspace) {
  fs::create_directories(fs::path(userFile_).parent_path());
  test::WriteFile(userFile_, R"({"window": {"iconColor": "#a6c844"}})");
  auto store = Load();
  std::string error;
  InstanceColorReservation r = ReserveInstanceColor(error);
  ASSERT_TRUE(ApplyWorkspaceIconColor(r, *store, error)) << error;
  EXPECT_EQ(r.color(), 0xA6C844u);
  EXPECT_EQ(WorkspaceOnDisk()["window"]["iconColor"], "#A6C844");
}

TEST_F(WorkspaceIconColorTest, NoWorkspacePath) {
  SettingsStore store;
  store.Load(userFile_, "");
  std::string error;
  InstanceColorReservation r = ReserveInstanceColor(error);
  EXPECT_FALSE(ApplyWorkspaceIconColor(r, store, error));
  EXPECT_EQ(error, "No workspace settings path.");
  EXPECT_THROW(IconLockPath(store), std::runtime_error);
  EXPECT_FALSE(r.SetProjectIconColor(store, 0x123456, error));
  EXPECT_EQ(error, "No workspace settings path.");
}

// One call both takes the colour and saves it. nullopt picks a different automatic colour and
// saves that, and an out-of-range value is returned as an error here, whereas SetColor throws.
TEST_F(WorkspaceIconColorTest, ProjectIconColourIsHeldAndSaved) {
  auto store = Load();
  std::string error;
  InstanceColorReservation r = ReserveInstanceColor(error);
  ASSERT_TRUE(r.SetProjectIconColor(*store, 0x0a0b0c, error)) << error;
  EXPECT_EQ(r.color(), 0x0A0B0Cu);
  EXPECT_EQ(WorkspaceOnDisk()["window"]["iconColor"], "#0A0B0C");
  const RgbColor before = r.color();
  ASSERT_TRUE(r.SetProjectIconColor(*store, std::nullopt, error)) << error;
  EXPECT_NE(r.color(), before);
  EXPECT_EQ(WorkspaceOnDisk()["window"]["iconColor"], FormatIconColor(r.color()));
  EXPECT_FALSE(r.SetProjectIconColor(*store, 0x1000000, error));
  EXPECT_EQ(error, "Invalid RGB color");
}

// Colour and file have to change together. When the save fails, the reservation must be back on
// its old colour with a lock, the new colour must be free and the file unchanged.
TEST_F(WorkspaceIconColorTest, FailedSaveKeepsThePreviousColour) {
  WriteWorkspace({{"window", {{"iconColor", "#51BB76"}}}});
  auto store = Load();
  std::string error;
  InstanceColorReservation r = ReserveInstanceColor(error);
  ASSERT_TRUE(ApplyWorkspaceIconColor(r, *store, error)) << error;
  ASSERT_EQ(r.color(), 0x51BB76u);
  const std::string before = test::ReadFile(workspaceFile_);
  {
    // Another window holds the settings file's save lock for longer than the store waits.
    SaveLock busy = AcquireSaveLock(workspaceFile_, 1000);
    ASSERT_TRUE(busy.held());
    EXPECT_FALSE(r.SetProjectIconColor(*store, 0x9867D9, error));
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(r.color(), 0x51BB76u);
  EXPECT_TRUE(r.holdsLock());
  EXPECT_TRUE(ColorIsHeld(registry_, 0x51BB76));
  EXPECT_FALSE(ColorIsHeld(registry_, 0x9867D9));  // the attempted colour was let go
  EXPECT_EQ(test::ReadFile(workspaceFile_), before);
}

// Output is upper case and padded to six digits, while input may mix cases. Black parses to 0,
// which is a valid colour and distinct from the nullopt given for malformed text.
TEST(IconColorText, FormatAndParse) {
  EXPECT_EQ(FormatIconColor(0xE34B4B), "#E34B4B");
  EXPECT_EQ(FormatIconColor(0x00000A), "#00000A");
  EXPECT_EQ(ParseIconColor("#e34B4b"), 0xE34B4Bu);
  EXPECT_EQ(ParseIconColor("#000000"), 0u);
  for (const char* bad : {"", "#", "E34B4B", "#E34B4", "#E34B4BB", "#E34B4G", "##34B4B", "#E34B4 "})
    EXPECT_FALSE(ParseIconColor(bad).has_value()) << bad;
}

TEST(TintIconPixels, ShadesAndBlend) {
  struct Case {
    RgbColor color;
    std::array<uint8_t, 4> in;
    std::array<uint8_t, 4> out;
  };
  // m is the brightest channel of the input pixel: up to 59 gives the colour, from 232 the shade,
  // and between them a blend by c = (m - 59) / 173. For m = 120 the first channel is 227 + 23 * 61
  // / 173 = 235.1, stored as 235, and the others 75 + 175 * 61 / 173 = 136.7, cut to 136. Alpha
  // passes through unchanged.
  const Case cases[] = {
      {0x202020, {0, 0, 0, 255}, {0x20, 0x20, 0x20, 255}},   // black takes the colour
      {0x202020, {255, 10, 0, 7}, {250, 250, 250, 7}},        // bright takes the light shade
      {0xF5F5F5, {232, 0, 0, 9}, {24, 24, 24, 9}},            // m >= 232: the dark shade
      {0xF5F5F5, {59, 59, 59, 0}, {0xF5, 0xF5, 0xF5, 0}},     // m = 59: still the colour
      {0xE34B4B, {0, 120, 0, 128}, {235, 136, 136, 128}},     // between: c = 61/173
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> pixels(c.in.begin(), c.in.end());
    TintIconPixels(pixels, c.color);
    EXPECT_EQ(std::vector<uint8_t>(c.out.begin(), c.out.end()), pixels) << std::hex << c.color;
  }
  // Luma boundary: 150000 is below 150001 (light shade), 150001 is not.
  std::vector<uint8_t> p = {255, 255, 255, 1};
  // A white pixel takes the pure shade, so the result shows directly which shade was chosen for
  // black: the light one, 250.
  TintIconPixels(p, 0x000000);
  EXPECT_EQ(p[0], 250);
}

// Only the first folder counts, and its path is normalised before the last component is taken, so
// trailing slashes, a final dot and a parent step do not change the name. The root has no last
// component and is shown as a slash.
TEST(WindowTitle, FirstFolderNamesTheWindow) {
  EXPECT_EQ(WindowTitle({}), "drelk");
  EXPECT_EQ(WindowTitle({""}), "drelk");
  EXPECT_EQ(WindowTitle({"", "/b"}), "drelk");
  EXPECT_EQ(WindowTitle({"/work/proj/"}), "proj - drelk");
  EXPECT_EQ(WindowTitle({"/work/proj//", "/other"}), "proj - drelk");
  EXPECT_EQ(WindowTitle({"/work/proj/."}), "proj - drelk");
  EXPECT_EQ(WindowTitle({"/work/a/../proj"}), "proj - drelk");
  EXPECT_EQ(WindowTitle({"/"}), "/ - drelk");
  // A backslash is an ordinary character in a file name here, not a separator, and the UTF-8 bytes
  // in the next case must come through unchanged.
  EXPECT_EQ(WindowTitle({"/work/back\\slash"}), "back\\slash - drelk");
  EXPECT_EQ(WindowTitle({"/work/\xE6\x96\x87\xE4\xBB\xB6"}), "\xE6\x96\x87\xE4\xBB\xB6 - drelk");
}

}  // namespace
}  // namespace drelk
