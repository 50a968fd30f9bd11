// The keep-awake library against a login manager and a screen saver of the test's own, served
// on two private message buses (one standing for the system bus, one for the session bus).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/LibraryPaths.h"
#include "support/TestSupport.h"

namespace {

using drelk::test::TempDir;

// A dbus-daemon process that lives as long as this object. Its config and socket both sit in the
// given directory under the given name, so two buses can share one directory.
struct Bus {
  Bus(const TempDir& dir, const std::string& name) : socket((dir / (name + ".socket")).string()) {
    const auto config = dir / (name + ".conf");
    // The open policy lets any client own any name, which the test needs in order to claim names
    // such as org.freedesktop.login1 for itself.
    drelk::test::WriteFile(config,
                           "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path=" + socket +
                               "</listen><auth>EXTERNAL</auth>\n"
                               "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                               "<allow receive_sender=\"*\"/></policy></busconfig>\n");
    pid = drelk::test::SpawnProgram({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()});
    // The daemon creates the socket file when it starts to listen. Without this wait, a connection
    // made straight after construction could find nothing there.
    drelk::test::WaitFor([&] { return std::filesystem::exists(socket); }, 30);
  }
  ~Bus() { drelk::test::StopProgram(pid); }
  std::string Address() const { return "unix:path=" + socket; }
  std::string socket;
  int pid = -1;
};

// What the two services were asked, and the lock descriptors' other ends.
struct Services {
  std::mutex mutex;
  std::vector<std::string> inhibits;  // "what|who|why|mode" and "app|reason"
  std::vector<uint32_t> released;
  std::vector<int> lockEnds;          // read ends: hung up once the holder closed its end
  // The first hold gets 100, the number the release test expects back.
  uint32_t nextCookie = 100;
  bool refuseScreenSaver = false;
};

// Asks without waiting. A pipe's read end reports POLLHUP only when every copy of its write end is
// closed, so one forgotten duplicate keeps this false.
bool HungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

// Runs on the serving thread. It hands the caller a pipe's write end as the lock and keeps the
// read end, which shows later whether the caller let go.
int LoginInhibit(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& s = *static_cast<Services*>(data);
  const char *what, *who, *why, *mode;
  if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
  {
    // Recorded before the reply goes out, so a caller that has its answer can count on the entry
    // being there. The strings belong to the message and are copied here.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.inhibits.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
    s.lockEnds.push_back(ends[0]);
  }
  const int r = sd_bus_reply_method_return(m, "h", ends[1]);
  // The reply carries its own duplicate of the descriptor. If this one stayed open, the pipe would
  // never hang up, whatever the holder did.
  close(ends[1]);
  return r;
}

int SaverInhibit(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto& s = *static_cast<Services*>(data);
  const char *app, *reason;
  if (sd_bus_message_read(m, "ss", &app, &reason) < 0) return -EINVAL;
  uint32_t cookie;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.inhibits.push_back(std::string(app) + "|" + reason);
    // A refused request is still listed in inhibits but uses up no cookie. The call returns a
    // negative value, which sd-bus turns into an error reply.
    if (s.refuseScreenSaver) return sd_bus_error_set_const(error, "org.freedesktop.DBus.Error.AccessDenied", "no");
    cookie = s.nextCookie++;
  }
  return sd_bus_reply_method_return(m, "u", cookie);
}

int SaverUnInhibit(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& s = *static_cast<Services*>(data);
  uint32_t cookie = 0;
  if (sd_bus_message_read(m, "u", &cookie) < 0) return -EINVAL;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.released.push_back(cookie);
  }
  return sd_bus_reply_method_return(m, "");
}

// The strings give the argument and result types: "h" is a descriptor, "u" a uint32. The
// unprivileged flag lets ordinary callers in, since sd-bus otherwise demands privileges.
const sd_bus_vtable kLogin[] = {SD_BUS_VTABLE_START(0),
                                SD_BUS_METHOD("Inhibit", "ssss", "h", LoginInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
                                SD_BUS_VTABLE_END};
const sd_bus_vtable kSaver[] = {SD_BUS_VTABLE_START(0),
                                SD_BUS_METHOD("Inhibit", "ss", "u", SaverInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
                                SD_BUS_METHOD("UnInhibit", "u", "", SaverUnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
                                SD_BUS_VTABLE_END};

// Returns null on failure, as sd_bus_unref itself returns null. Marking the connection as a bus
// client makes it greet the daemon and get a unique name, without which it could not request a
// well-known one.
sd_bus* Connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0) return sd_bus_unref(bus);
  return bus;
}

class Vigil : public ::testing::Test {
 protected:
  void SetUp() override {
    module = dlopen(drelk::test::VigilLibraryPath(), RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    supported = reinterpret_cast<int32_t (*)()>(dlsym(module, "awake_supported"));
    hold = reinterpret_cast<void* (*)(const char*)>(dlsym(module, "awake_hold"));
    release = reinterpret_cast<void (*)(void*)>(dlsym(module, "awake_release"));
    // Points the library at the private buses, and has to come before the first hold.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system.Address().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", session.Address().c_str(), 1);
    login = Connect(system.Address());
    saver = Connect(session.Address());
    ASSERT_TRUE(login && saver);
    ASSERT_GE(sd_bus_add_object_vtable(login, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       kLogin, &services), 0);
    ASSERT_GE(sd_bus_add_object_vtable(saver, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                       kSaver, &services), 0);
    ASSERT_GE(sd_bus_request_name(login, "org.freedesktop.login1", 0), 0);
    ASSERT_GE(sd_bus_request_name(saver, "org.freedesktop.ScreenSaver", 0), 0);
    // Started only after the objects and names are set up, because an sd_bus connection must not
    // be used by two threads at once. From here until the join, this thread alone touches login
    // and saver.
    serving = std::thread([this] {
      while (!stop) {
        // Drains what is pending before polling, since messages already read into sd-bus's queue
        // would not wake poll.
        while (sd_bus_process(login, nullptr) > 0) {
        }
        while (sd_bus_process(saver, nullptr) > 0) {
        }
        pollfd fds[2] = {{sd_bus_get_fd(login), static_cast<short>(sd_bus_get_events(login)), 0},
                         {sd_bus_get_fd(saver), static_cast<short>(sd_bus_get_events(saver)), 0}};
        // The 20 ms limit bounds how long a change of stop goes unnoticed.
        poll(fds, 2, 20);
      }
    });
  }
  void TearDown() override {
    stop = true;
    // Must precede the unrefs below, as the thread still uses both connections. It is not joinable
    // if SetUp failed early.
    if (serving.joinable()) serving.join();
    sd_bus_flush_close_unref(login);
    sd_bus_flush_close_unref(saver);
    for (int fd : services.lockEnds) close(fd);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (module) dlclose(module);
  }
  std::vector<std::string> Inhibits() {
    std::lock_guard<std::mutex> lock(services.mutex);
    return services.inhibits;
  }

  // Declared before the buses so that it is built first and removed last, after both daemons have
  // stopped.
  TempDir dir;
  Bus system{dir, "system"};
  Bus session{dir, "session"};
  Services services;
  sd_bus* login = nullptr;
  sd_bus* saver = nullptr;
  std::atomic<bool> stop{false};
  std::thread serving;
  void* module = nullptr;
  int32_t (*supported)() = nullptr;
  void* (*hold)(const char*) = nullptr;
  void (*release)(void*) = nullptr;
};

TEST_F(Vigil, AHoldTakesTheIdleLockAndTheScreenSaverUntilItsRelease) {
  EXPECT_EQ(supported(), 1);
  release(nullptr);
  void* handle = hold(nullptr);
  ASSERT_NE(handle, nullptr);
  // A null reason becomes "drelk". The order matters too: the login manager is asked first, then
  // the screen saver.
  EXPECT_EQ(Inhibits(), (std::vector<std::string>{"idle|drelk|drelk|block", "drelk|drelk"}));
  ASSERT_EQ(services.lockEnds.size(), 1u);
  EXPECT_FALSE(HungUp(services.lockEnds[0]));
  release(handle);
  // Checked without waiting, so release must have closed the descriptor by the time it returns.
  EXPECT_TRUE(HungUp(services.lockEnds[0]));
  EXPECT_EQ(services.released, (std::vector<uint32_t>{100}));
}

TEST_F(Vigil, ReasonsReachTheServicesAsValidText) {
  const struct {
    const char* given;
    std::string seen;
  } cases[] = {{"", "drelk"}, {"빌드 중", "빌드 중"}, {"a\xff" "b\xe2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"}};
  for (const auto& c : cases) {
    void* handle = hold(c.given);
    ASSERT_NE(handle, nullptr) << c.seen;
    // The screen saver's entry is the last one, since it is asked second.
    EXPECT_EQ(Inhibits().back(), "drelk|" + c.seen);
    release(handle);
  }
}

TEST_F(Vigil, HoldsAreIndependentAndARefusalLeavesNothingBehind) {
  void* first = nullptr;
  void* second = nullptr;
  std::thread a([&] { first = hold("one"); });
  std::thread b([&] { second = hold("two"); });
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(services.lockEnds.size(), 2u);
  release(first);
  // Either thread may have reached the login manager first, so the test counts hang-ups instead of
  // tying first to index 0.
  int closed = HungUp(services.lockEnds[0]) + HungUp(services.lockEnds[1]);
  EXPECT_EQ(closed, 1);
  release(second);
  EXPECT_TRUE(HungUp(services.lockEnds[0]) && HungUp(services.lockEnds[1]));
  EXPECT_EQ(services.released.size(), 2u);

  {
    std::lock_guard<std::mutex> lock(services.mutex);
    services.refuseScreenSaver = true;
  }
  // The idle lock is granted before the screen saver refuses, hence a third pipe, and hold has to
  // close it before returning null.
  EXPECT_EQ(hold("refused"), nullptr);
  ASSERT_EQ(services.lockEnds.size(), 3u);
  EXPECT_TRUE(HungUp(services.lockEnds[2])) << "the idle lock was given back";

  // No daemon listens at this path. The variable is changed after earlier holds succeeded, so the
  // library has to look up the address anew for this one.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "nobody").string()).c_str(), 1);
  EXPECT_EQ(hold("no bus"), nullptr);
}

}  // namespace
