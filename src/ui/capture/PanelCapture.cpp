/*
 * Serves panel captures one after another from a queue, each spread over several frames.
 * RequestCapture resolves the panel and queues it, BeginCaptureFrame reveals the front panel and
 * counts its frames, and ProcessCaptureQueue takes the picture once the panel has been drawn
 * uncovered, or gives up. The link between drawing and capturing is the registry's capture_rects,
 * which RecordCaptureRect stamps with the frame number. Results go to the listener and then to the
 * request's callback.
 */
#include "ui/capture/PanelCapture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <utility>

#include "base/Logger.h"
#include "imgui_internal.h"
#include "ui/capture/Capture.h"
#include "ui/layout/MenuWidgets.h"
#include "platform/Paths.h"
#include "ui/fonts/IconFont.h"

namespace drelk {
namespace {

constexpr const char* kUnavailableMessage = "Panel was removed, hidden or covered before capture.";

nlohmann::json Failure(const std::string& code, const std::string& message) {
  return {{"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

bool IsSuccess(const nlohmann::json& result) {
  if (!result.is_object()) return false;
  const auto ok = result.find("ok");
  // Only a real boolean true counts; a number 1 or a missing member is a failure.
  return ok != result.end() && ok->is_boolean() && ok->get<bool>();
}

// A string member of a JSON object, or an empty text.
std::string StringAt(const nlohmann::json& object, const char* outer, const char* inner) {
  if (!object.is_object()) return {};
  const auto o = object.find(outer);
  if (o == object.end() || !o->is_object()) return {};
  const auto i = o->find(inner);
  return i != o->end() && i->is_string() ? i->get<std::string>() : std::string();
}

// Menus, context menus, combo lists and modal dialogs over the workbench.
bool WorkbenchCovered() {
  if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) return true;
  // A popup closed during this frame has left the open list but its window was still drawn, so the
  // windows are looked at as well.
  for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
    if (window->Active && !window->Hidden && (window->Flags & ImGuiWindowFlags_Popup)) return true;
  return false;
}


// The base folder is the user's (it may well be reached through a link); the folders below
// it are made and entered one at a time without following a link, so a link planted at
// ".drelk", "captures" or "panels" cannot send captures elsewhere.
bool MakePanelCaptureFolders(const std::string& base_folder) {
  if (!platform::CreateFolders(base_folder, 0777)) return false;
  int dir = ::open(base_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  for (const char* part : {".drelk", "captures", "panels"}) {
    // A folder that already exists is fine at this point; whether the name really is a folder is
    // decided by the open that follows.
    if (platform::MakeFolderAt(dir, part, 0777) != 0 && errno != EEXIST) {
      ::close(dir);
      return false;
    }
    // The parent is closed only after this call, because the name is resolved relative to it. From
    // here on exactly one descriptor is open, so each exit has one to close.
    const int next = ::openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    if (next < 0) return false;  // a link, or something that is not a folder
    dir = next;
  }
  ::close(dir);
  return true;
}

}  // namespace

void PanelCapture::Deliver(const nlohmann::json& result, const Callback& callback) {
  if (capture_listener) capture_listener(result);
  if (callback) callback(result);
}

void PanelCapture::Report(const std::string& code, const std::string& message, const Callback& callback) {
  // Used for requests that never enter the queue: the callback runs at once, before RequestCapture
  // returns its 0.
  const nlohmann::json result = Failure(code, message);
  LogError("Panel capture failed: " + message);
  Deliver(result, callback);
}

int64_t PanelCapture::RequestCapture(const std::string& query, bool inline_image, Callback callback) {
  if (capture_queue.size() >= kMaxQueued) {
    Report("busy", "Panel capture queue is full.", callback);
    return 0;
  }
  // The query is resolved now and the panel's id is stored, so later frames compare ids and do not
  // search again.
  const nlohmann::json found = registry_.FindPanel(query);
  if (!IsSuccess(found)) {
    Report(StringAt(found, "error", "code"), StringAt(found, "error", "message"), callback);
    return 0;
  }
  const int64_t id = next_capture_id++;
  capture_queue.push_back({id, StringAt(found, "result", "id"), inline_image, std::move(callback), 0});
  return id;
}

void PanelCapture::CancelCapture(int64_t id) {
  // A cancelled request ends silently, without a result for the listener or the callback.
  std::erase_if(capture_queue, [id](const CaptureRequest& request) { return request.id == id; });
}

void PanelCapture::BeginCaptureFrame() {
  if (capture_queue.empty()) return;
  CaptureRequest& front = capture_queue.front();
  // The old value is tested, so the panel is revealed only in the request's first frame. Requests
  // behind the front keep a count of 0 until their turn.
  if (front.frames++ == 0) registry_.RevealPanel(front.panel_id);
}

void PanelCapture::ProcessCaptureQueue(const CaptureFunction& capture) {
  // Frame 1 reveals the panel, and the earliest capture is in frame 2, when the panel has had a
  // chance to be laid out and drawn.
  if (capture_queue.empty() || capture_queue.front().frames < 2) return;
  CaptureRequest& front = capture_queue.front();

  const nlohmann::json list = registry_.ListPanels();
  // Points into the list above, which must stay alive until the title has been read.
  const nlohmann::json* entry = nullptr;
  for (const nlohmann::json& item : list)
    if (item.value("id", std::string()) == front.panel_id) entry = &item;
  const auto rect = registry_.capture_rects.find(front.panel_id);
  // A rectangle from an earlier frame means the panel was not drawn in this one, so those pixels
  // may show something else.
  const bool current = rect != registry_.capture_rects.end() && rect->second.frame == ImGui::GetFrameCount();

  nlohmann::json result;
  CaptureRequest request;
  if (entry && current && !WorkbenchCovered()) {
    // Moved out and removed before anything is called, so a callback that queues or cancels
    // captures finds a consistent queue. The reference to the front is invalid after the pop; only
    // the moved copy is used.
    request = std::move(front);
    capture_queue.pop_front();
    result = capture ? capture(rect->second, request.inline_image) : MakeCaptureFailure();
    if (IsSuccess(result) && result.contains("result") && result["result"].is_object()) {
      result["result"]["panel"] = request.panel_id;
      result["result"]["title"] = entry->value("title", std::string());
    }
  } else if (entry && front.frames < kMaxWaitFrames) {
    // The panel exists but is covered or not drawn: the request stays at the front and is tried
    // again next frame, up to kMaxWaitFrames. A panel that is no longer listed fails without this
    // wait.
    return;
  } else {
    request = std::move(front);
    capture_queue.pop_front();
    result = Failure("panel_unavailable", kUnavailableMessage);
  }

  if (IsSuccess(result)) {
    const std::string path = StringAt(result, "result", "path");
    LogInfoWithFile("Panel capture saved: " + path, path);
  } else {
    LogError("Panel capture failed: " + StringAt(result, "error", "message"));
  }
  Deliver(result, request.callback);
}

bool PanelCapture::CaptureTargetsMainArea() const {
  if (capture_queue.empty()) return false;
  const std::string& target = capture_queue.front().panel_id;
  // Only the front request matters, since it is the one being revealed and captured.
  return std::any_of(registry_.main_views.begin(), registry_.main_views.end(),
                     [&](const MainView& view) { return view.id == target; });
}

void PanelCapture::RenderCaptureMenu() {
  const nlohmann::json list = registry_.ListPanels();
  const std::string icon = registry_.icon_font ? registry_.icon_font->Glyph("crop") : std::string();
  // The workbench look of every other menu: the icon sits in the left column, not in the label.
  if (!BeginWorkbenchMenu("Capture Panel", !list.empty(), icon.c_str())) return;
  for (const nlohmann::json& entry : list) {
    const std::string id = entry.value("id", std::string());
    // Two panels may share title and region; the id keeps their menu items distinct for ImGui.
    ImGui::PushID(id.c_str());
    const std::string label =
        CollapseHashRuns(entry.value("title", std::string()) + " (" + entry.value("region", std::string()) + ")");
    if (WorkbenchMenuItem(label.c_str(), nullptr, false, true, nullptr))
      RequestCapture(id, false, [](const nlohmann::json&) {});
    ImGui::PopID();
  }
  ImGui::EndMenu();
}

void PanelCapture::CaptureFromMenu(const std::string& window_key) {
  const auto ignore = [](const nlohmann::json&) {};
  // Menu captures need no answer of their own; the log and the listener still get the result.
  if (window_key == "host:statusbar" || window_key == "host:activitybar") {
    RequestCapture(window_key, false, ignore);
    return;
  }
  // Translates the window's key into the id of the panel shown in it. The first match ends the
  // search, and an unknown key requests nothing.
  for (const std::vector<ToolPanel>* list : {&registry_.sidebar_panels, &registry_.right_panels, &registry_.bottom_panels})
    for (const ToolPanel& panel : *list)
      if (panel.window_key == window_key) {
        RequestCapture(panel.id, false, ignore);
        return;
      }
  for (const MainView& view : registry_.main_views)
    if (view.window_key == window_key) {
      RequestCapture(view.id, false, ignore);
      return;
    }
}

void RecordCaptureRect(PanelRegistry& registry, const std::string& panel_id) {
  const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
  // Nothing is recorded for a hidden or skipped window, so its old frame number stays and
  // ProcessCaptureQueue sees that the panel was not drawn.
  if (window == nullptr || window->Hidden || window->SkipItems) return;
  registry.capture_rects[panel_id] = {window->Pos, window->Size, ImGui::GetFrameCount()};
}

std::string PanelCaptureFolder(const std::string& base_folder) {
  return (std::filesystem::path(base_folder) / ".drelk" / "captures" / "panels").string();
}

nlohmann::json CapturePanelFromFramebuffer(const std::string& base_folder, const PanelRegistry::CaptureRect& rect,
                                           bool inline_image, int framebuffer_width, int framebuffer_height) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  if (viewport->Size.x <= 0 || viewport->Size.y <= 0) return MakeCaptureFailure();
  if (!MakePanelCaptureFolders(base_folder)) return MakeCaptureFailure();
  // Framebuffer pixels per display unit, for example 1600 / 800 = 2 on a high-density screen.
  const float scale_x = static_cast<float>(framebuffer_width) / viewport->Size.x;
  const float scale_y = static_cast<float>(framebuffer_height) / viewport->Size.y;
  auto to_pixels = [](float value, int limit) {
    return static_cast<int>(std::clamp(value, 0.0f, static_cast<float>(std::max(limit, 0))));
  };
  // Rounds outwards so that partly covered edge pixels are included: at scale 1.5, a panel at 11
  // with width 101 spans 16.5 to 168 and is taken from 16 to 168.
  const int left = to_pixels(std::floor((rect.pos.x - viewport->Pos.x) * scale_x), framebuffer_width);
  const int right = to_pixels(std::ceil((rect.pos.x + rect.size.x - viewport->Pos.x) * scale_x), framebuffer_width);
  const int top = to_pixels(std::floor((rect.pos.y - viewport->Pos.y) * scale_y), framebuffer_height);
  const int bottom = to_pixels(std::ceil((rect.pos.y + rect.size.y - viewport->Pos.y) * scale_y), framebuffer_height);
  // The lower edge counted from the bottom becomes y: with a height of 600, top 50 and bottom 250
  // give y = 350 and a height of 200. A panel wholly outside the window is clamped to an empty
  // rectangle, which CapturePanel refuses.
  return CapturePanel(PanelCaptureFolder(base_folder), left, framebuffer_height - bottom, right - left, bottom - top,
                      inline_image);
}

}  // namespace drelk
