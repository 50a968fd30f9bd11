// Keeps the machine and the display awake while a plug-in's work runs. A hold is two
// inhibitions: the login manager's idle lock on the system bus (a descriptor whose closing
// ends it) and the screen saver's on the session bus (a cookie, tied to the connection that
// asked). Each hold has connections of its own, so holds on several threads stay apart.
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <string>

namespace {

struct Hold {
  int lock = -1;
  sd_bus* session = nullptr;
  uint32_t cookie = 0;
};

// The bus refuses text that is not UTF-8: each invalid sequence becomes U+FFFD.
std::string ValidUtf8(const std::string& text) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t code = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF) length = 2, code = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, code = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, code = c & 0x07, min = 0x10000;
    size_t k = 1;
    while (length && k < length && i + k < n && (s[i + k] & 0xC0) == 0x80) code = (code << 6) | (s[i + k++] & 0x3F);
    if (length && k == length && code >= min && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
      out.append(text, i, length);
    } else {
      out += "\xEF\xBF\xBD";  // one replacement for the broken sequence
    }
    i += k;
  }
  return out;
}

int InhibitIdle(const std::string& reason) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return -1;
  sd_bus_message* reply = nullptr;
  int lock = -1;
  if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "Inhibit", nullptr, &reply, "ssss", "idle", "drelk", reason.c_str(), "block") >= 0) {
    int fd = -1;
    if (sd_bus_message_read(reply, "h", &fd) >= 0) lock = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return lock;
}

bool InhibitScreenSaver(Hold& hold, const std::string& reason) {
  if (sd_bus_open_user(&hold.session) < 0) return false;
  sd_bus_message* reply = nullptr;
  bool ok = sd_bus_call_method(hold.session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                               "org.freedesktop.ScreenSaver", "Inhibit", nullptr, &reply, "ss", "drelk",
                               reason.c_str()) >= 0 &&
            sd_bus_message_read(reply, "u", &hold.cookie) >= 0;
  sd_bus_message_unref(reply);
  if (!ok) hold.session = sd_bus_flush_close_unref(hold.session);
  return ok;
}

}  // namespace

extern "C" {

int32_t awake_supported() { return 1; }

void* awake_hold(const char* reason) {
  std::string text = reason && *reason ? ValidUtf8(reason) : "drelk";
  auto* hold = new (std::nothrow) Hold;
  if (!hold) return nullptr;
  hold->lock = InhibitIdle(text);
  if (hold->lock < 0 || !InhibitScreenSaver(*hold, text)) {
    if (hold->lock >= 0) close(hold->lock);
    delete hold;
    return nullptr;
  }
  return hold;
}

void awake_release(void* handle) {
  if (!handle) return;
  auto* hold = static_cast<Hold*>(handle);
  sd_bus_call_method(hold->session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                     "org.freedesktop.ScreenSaver", "UnInhibit", nullptr, nullptr, "u", hold->cookie);
  sd_bus_flush_close_unref(hold->session);
  close(hold->lock);
  delete hold;
}

}  // extern "C"
