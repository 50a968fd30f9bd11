/*
 * Talks to one helper process in JSON lines and hands its collected output to the program.
 * Snapshot also compares frame numbers, to tell the helper when its tab has gone undrawn. Poll
 * empties both queues, so an event is handed out once.
 */
#include "ui/browser/BrowserSurface.h"

#include "base/FrameScheduler.h"
#include "imgui.h"
#include "ui/browser/BrowserFramePump.h"

namespace drelk {

using nlohmann::json;

BrowserSurfaceFields::BrowserSurfaceFields(ProcessService& p, FrameScheduler* s, std::string helper, std::string tag)
    : processes(p), scheduler(s), helper_path(std::move(helper)), owner(std::move(tag)) {
  state = {{"available", false},        {"running", false},    {"loading", false},
           {"url", "about:blank"},      {"title", "Browser"},  {"error", ""},
           {"can_back", false},         {"can_forward", false}, {"console", json::array()},
           {"popups", json::array()}};
}

BrowserSurface::BrowserSurface(ProcessService& processes, FrameScheduler* scheduler, std::string helper_path,
                               std::string owner)
    : fields_(std::make_unique<BrowserSurfaceFields>(processes, scheduler, std::move(helper_path), std::move(owner))) {}

BrowserSurface::~BrowserSurface() { Close(); }

bool BrowserSurface::SendMessage(const json& message) {
  if (fields_->process_id == 0) return false;
  // Compact, keys in byte order, UTF-8 as is; invalid UTF-8 raises.
  std::string line = message.dump();
  line += '\n';
  return fields_->processes.Write(fields_->process_id, line);
}

json BrowserSurface::Snapshot() {
  BrowserSurfaceFields& f = *fields_;
  // A tab that was not drawn in the previous frame is hidden: its helper stops expecting
  // input and may stop painting until it is drawn again.
  if (f.visible_sent && f.process_id != 0 && f.last_rendered_frame >= 0 && ImGui::GetCurrentContext() != nullptr &&
      ImGui::GetFrameCount() > f.last_rendered_frame + 1) {
    // A tab last drawn in frame 10 still counts as shown in frame 11 and as hidden from frame 12
    // on. Buttons and focus are released before the visibility message goes out.
    ReleaseHeldButtons(*this);
    if (f.focused) {
      SendMessage({{"op", "focus"}, {"value", false}});
      f.focused = false;
    }
    // The flag drops only when the write was accepted, so a refused message is tried again at the
    // next call.
    if (SendMessage({{"op", "visibility"}, {"value", false}})) f.visible_sent = false;
  }
  return f.state;
}

json BrowserSurface::Poll() {
  BrowserSurfaceFields& f = *fields_;
  json result = json::object();
  result["events"] = std::move(f.network_events);
  result["results"] = std::move(f.automation_results);
  result["dropped"] = f.dropped_events;
  // A moved-from json value is null. Without these resets, a poll with nothing new would return
  // null in place of an empty array.
  f.network_events = json::array();
  f.automation_results = json::array();
  f.dropped_events = 0;
  return result;
}

}  // namespace drelk
