// What the helper reports: JSON lines on its standard output (page state, readiness, console,
// pop-ups, context menus, downloads, network and automation results), a bounded tail of its
// error output, and its end. Every list the helper can grow is bounded here.
#include <string>

#include "base/FrameScheduler.h"
#include "base/Logger.h"
#include "net/LibcurlCore.h"
#include "ui/browser/BrowserSurface.h"

namespace drelk {
namespace {

using nlohmann::json;

// Applies the helper's process events to a surface's state. OnHelperEvent records an exit or
// error, keeps the end of the error output, and cuts standard output into lines. HandleLine drops
// what is not a JSON object with a text "event", and HandleMessage relies on that check when it
// files the message under the state, the network events or the automation results. The free
// functions build log lines and strip addresses for them, with an empty result meaning that there
// is nothing to log.
constexpr std::size_t kMaxPendingOutput = 262144;
constexpr std::size_t kStderrTailBytes = 8192;
constexpr std::size_t kMaxConsole = 100;
constexpr std::size_t kMaxPopups = 16;
constexpr std::size_t kMaxNetworkEvents = 256;
constexpr std::size_t kMaxAutomationResults = 32;
constexpr std::size_t kMaxDownloads = 32;

// Only these members of a "state" message are copied, so such a message cannot overwrite entries
// kept by this side, such as "running" or "downloads".
const char* const kStateMembers[] = {"url",         "title",   "error",      "loading",     "can_back",
                                     "can_forward", "cursor",  "devtools",   "http_status", "navigation_result"};

// A member read as text: "" when absent or of another type.
std::string TextOf(const json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Appends and drops the oldest entry beyond `limit`; true when one was dropped.
bool AppendBounded(json& array, json entry, std::size_t limit) {
  // Callers pass f.state["console"] and the like, which operator[] creates as null on first use;
  // this turns it into a list.
  if (!array.is_array()) array = json::array();
  array.push_back(std::move(entry));
  if (array.size() <= limit) return false;
  array.erase(array.begin());
  return true;
}

// The tail may begin inside a character and hold bytes that are not UTF-8; scripts get text.
std::string TailAsText(const std::string& tail) {
  // Bytes of the form 10xxxxxx continue a character. If the cut fell inside the pair C3 A9, the
  // tail begins with A9, and that byte is skipped.
  std::size_t start = 0;
  while (start < tail.size() && (static_cast<unsigned char>(tail[start]) & 0xC0) == 0x80) ++start;
  return SanitizeUtf8(std::string_view(tail).substr(start));
}

// Every text that is a web address loses what may identify the user in the log.
void StripUrls(json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // `text` refers into `value` itself. This works because UrlForLog has built its result
    // completely before the assignment replaces the string.
    if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) value = UrlForLog(text);
  } else if (value.is_structured()) {
    // Iterating an object visits its member values, so nested texts are reached while the keys
    // stay as they are.
    for (json& item : value) StripUrls(item);
  }
}

void Log(BrowserLogLevel level, std::string text) {
  switch (level) {
    case BrowserLogLevel::Info: LogInfo(std::move(text)); break;
    case BrowserLogLevel::Warning: LogWarn(std::move(text)); break;
    case BrowserLogLevel::Error: LogError(std::move(text)); break;
  }
}

}  // namespace

std::string UrlForLog(std::string_view url) {
  std::string out;
  std::size_t pos = 0;
  const std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    const std::size_t authorityStart = scheme + 3;
    // The user info is looked for only up to the first '/', '?' or '#', so an '@' in the path is
    // not mistaken for its end.
    std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
    std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
    // The last '@' counts, so a password that itself contains one is removed whole: u:p@q@host
    // leaves host.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority = authority.substr(at + 1);
    out.append(url.substr(0, authorityStart));
    out.append(authority);
    pos = authorityEnd;
  }
  const std::size_t end = url.find_first_of("?#", pos);
  out.append(url.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
  return out;
}

// An entry without a text status counts as unfinished, and UpsertDownload will not evict it.
bool IsFinishedDownload(const json& entry) {
  const std::string status = TextOf(entry, "status");
  return status == "failed" || status == "completed" || status == "cancelled";
}

void UpsertDownload(json& downloads, const json& message) {
  if (!downloads.is_array()) downloads = json::array();
  const auto id = message.find("id");
  // Without an integer id there is nothing to match later messages by, so the message is ignored.
  if (id == message.end() || !id->is_number_integer()) return;
  for (json& entry : downloads) {
    if (!entry.is_object() || !entry.contains("id") || entry["id"] != *id) continue;
    const json& old = entry.contains("revision") ? entry["revision"] : json();
    // The revision is this side's own counter. It is read before the merge, because a "revision"
    // in the message would overwrite it; two messages for one id leave revision 2.
    const int64_t revision = old.is_number_integer() ? old.get<int64_t>() : 0;
    entry.update(message);
    entry["revision"] = revision + 1;
    return;
  }
  // A full list gives up its oldest finished entry. If all 32 are still running, the new download
  // is left out, and a later message with its id tries again to enter it.
  if (downloads.size() >= kMaxDownloads) {
    auto finished = downloads.begin();
    while (finished != downloads.end() && !IsFinishedDownload(*finished)) ++finished;
    if (finished == downloads.end()) return;
    downloads.erase(finished);
  }
  json entry = message;
  entry["revision"] = 1;
  downloads.push_back(std::move(entry));
}

std::string DownloadLogLine(const json& message) {
  const std::string event = TextOf(message, "event");
  if (event != "download" && event != "download_diagnostic") return "";
  // Progress messages still update the list, but logging each of them would flood the log.
  if (event == "download" && TextOf(message, "status") == "in_progress") return "";
  json copy = message;
  copy.erase("event");
  StripUrls(copy);
  // The replace handler puts a substitute character where a text is not valid UTF-8; the default
  // handler would throw.
  return "[browser-download] " + copy.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The result and error come from the message, but the address and HTTP status come from the state,
// so the message must already be merged into it. The order of the tests decides: "cancelled" is
// logged as information even when an error text came along, while an unlisted result with an error
// is a failed load.
std::optional<std::pair<BrowserLogLevel, std::string>> NavigationLogLine(const json& message, const json& state) {
  const std::string result = TextOf(message, "navigation_result");
  if (result == "loading") return std::nullopt;
  const std::string error = TextOf(message, "error");
  const std::string url = UrlForLog(TextOf(state, "url"));
  const auto status = state.find("http_status");
  const std::string httpStatus =
      status != state.end() ? status->dump(-1, ' ', false, json::error_handler_t::replace) : "0";
  const std::string suffix = "; HTTP=" + httpStatus + "; url=" + url;
  using L = BrowserLogLevel;
  if (result == "download") return std::make_pair(L::Info, "[browser] navigation handed to download" + suffix);
  if (result == "cancelled") return std::make_pair(L::Info, "[browser] navigation cancelled" + suffix);
  if (result == "interrupted") return std::make_pair(L::Warning, "[browser] load interrupted; " + error + suffix);
  if (!error.empty()) return std::make_pair(L::Error, "[browser] load failed; " + error + suffix);
  if ((result == "complete" || message.contains("http_status")) && TextOf(state, "error").empty())
    return std::make_pair(L::Info, "[browser] page loaded" + suffix);
  return std::nullopt;
}

void BrowserSurface::OnHelperEvent(const ProcessEvent& event) {
  BrowserSurfaceFields& f = *fields_;
  // Close and an earlier exit set process_id to 0, so late events of an ended helper, or those of
  // another process, change nothing.
  if (f.process_id == 0 || event.id != f.process_id) return;
  if (event.kind == ProcessEvent::Exit || event.kind == ProcessEvent::Error) {
    f.state["running"] = false;
    f.state["loading"] = false;
    f.state["error"] = event.kind == ProcessEvent::Error
                           ? event.message
                           : "Browser process exited (" + std::to_string(event.code) + "). " + TailAsText(f.stderr_tail);
    LogError("[browser] helper=" + f.helper_path + "; " + f.state["error"].get<std::string>());
    // Cleared last, because from here on the surface counts as having no helper: the pump stops
    // sending and further events are ignored.
    f.process_id = 0;
  } else if (event.kind == ProcessEvent::Data && event.stream == 1) {
    f.stderr_tail += event.data;
    // Only the newest 8192 bytes stay, for the message shown when the helper exits. Nothing
    // visible changes yet, so the branch returns without asking for a redraw.
    if (f.stderr_tail.size() > kStderrTailBytes) f.stderr_tail.erase(0, f.stderr_tail.size() - kStderrTailBytes);
    return;
  } else if (event.kind == ProcessEvent::Data) {
    f.stdout_buffer += event.data;
    // The limit applies to the whole buffer before any lines are taken out, so one long unfinished
    // line and a burst of complete ones count alike.
    if (f.stdout_buffer.size() > kMaxPendingOutput) {
      f.state["error"] = "Browser transport exceeded its message limit";
      f.processes.Cancel(f.process_id, 1);
      return;
    }
    // Only complete lines are handled, and the buffer is trimmed once afterwards: "a\nbc" handles
    // "a" and keeps "bc" for the next data event.
    std::size_t start = 0;
    for (std::size_t end; (end = f.stdout_buffer.find('\n', start)) != std::string::npos; start = end + 1)
      HandleLine(f.stdout_buffer.substr(start, end - start));
    f.stdout_buffer.erase(0, start);
  }
  if (f.scheduler != nullptr) f.scheduler->RequestRedraw();
}

void BrowserSurface::HandleLine(const std::string& line) {
  // With exceptions turned off, a parse error yields a discarded value, which is not an object, so
  // the next check drops broken lines too.
  json message = json::parse(line, nullptr, false);
  if (!message.is_object()) return;
  const auto event = message.find("event");
  if (event == message.end() || !event->is_string()) return;
  HandleMessage(message);
}

void BrowserSurface::HandleMessage(const json& message) {
  BrowserSurfaceFields& f = *fields_;
  const std::string event = message["event"].get<std::string>();
  if (event == "state") {
    for (const char* key : kStateMembers)
      if (message.contains(key)) f.state[key] = message[key];
    // Must follow the copy above, since the log line takes the address and status from the updated
    // state.
    if (auto line = NavigationLogLine(message, f.state)) Log(line->first, std::move(line->second));
  } else if (event == "ready") {
    f.state["running"] = true;
    f.state["error"] = "";
  } else if (event == "console") {
    AppendBounded(f.state["console"], message, kMaxConsole);
  } else if (event == "popup") {
    AppendBounded(f.state["popups"], message, kMaxPopups);
  } else if (event == "context") {
    f.state["context"] = message;
  } else if (event == "download") {
    UpsertDownload(f.state["downloads"], message);
  } else if (event == "network") {
    // Counts the events pushed out of the full list, so a gap can be noticed.
    if (AppendBounded(f.network_events, message, kMaxNetworkEvents)) ++f.dropped_events;
  } else if (event == "automation") {
    AppendBounded(f.automation_results, message, kMaxAutomationResults);
  }
  // Runs after every kind of event. A "download_diagnostic" has no branch above and leaves its
  // trace only here.
  const std::string line = DownloadLogLine(message);
  if (line.empty()) return;
  const bool failed = TextOf(message, "status") == "failed" || TextOf(message, "severity") == "error";
  Log(failed ? BrowserLogLevel::Error : BrowserLogLevel::Info, line);
}

}  // namespace drelk
