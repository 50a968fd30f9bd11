// What the page reports to the host: load state, console lines, pop-ups, context menus,
// downloads, network activity and the answers to automation commands.
#include <sys/stat.h>

#include <iostream>

#include "Helper.h"

namespace drelk::browser {
namespace {

using nlohmann::json;

// Bounds the references held for "response_body": keeping the 257th resource lets go of the
// oldest.
constexpr std::size_t kMaxKeptResources = 256;
// Shortest gap between two progress messages of one download.
constexpr int64_t kProgressEveryMs = 250;

// The engine returns null for absent strings, from which std::string must not be built; the host
// gets an empty string instead.
std::string Text(const char* value) { return value ? value : ""; }

// Gives 0 while there is no main resource or it has no response yet, as when a connection fails
// before an answer.
json HttpStatus(Helper& helper) {
  WebKitWebResource* main = webkit_web_view_get_main_resource(helper.view);
  WebKitURIResponse* response = main ? webkit_web_resource_get_response(main) : nullptr;
  return response ? webkit_uri_response_get_status_code(response) : 0;
}

json History(Helper& helper) {
  return {{"can_back", static_cast<bool>(webkit_web_view_can_go_back(helper.view))},
          {"can_forward", static_cast<bool>(webkit_web_view_can_go_forward(helper.view))}};
}

// Turns the engine's load events into state messages and keeps two flags for others: provisional,
// which AtExpectedUrl reads, and load_failed, which decides what the end of loading may claim.
void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  Helper& helper = TheHelper();
  const std::string url = Text(webkit_web_view_get_uri(view));
  // The engine's own page for a failed load is loaded like a page; it is no navigation of the
  // host's, so it reports nothing beyond the end of loading.
  if (helper.error_page != ErrorPage::None) {
    // OnLoadFailed sets Expected; the next start is taken as the error page's and moves the state
    // to Loading. Other events seen while Expected, such as the end of the failed load, fall
    // through to the switch below.
    if (event == WEBKIT_LOAD_STARTED && helper.error_page == ErrorPage::Expected) {
      helper.error_page = ErrorPage::Loading;
      return;
    }
    if (helper.error_page == ErrorPage::Loading) {
      if (event == WEBKIT_LOAD_FINISHED) {
        // The state returns to None at the error page's end, so the next load is reported in full
        // again.
        helper.error_page = ErrorPage::None;
        json state = History(helper);
        state["loading"] = false;
        EmitState(state);
        FramesWanted(helper);
      }
      return;
    }
  }
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // From here until commit the view's URL names a document that is not shown yet, so
      // automation must not match it.
      helper.provisional = true;
      helper.load_failed = false;
      // The empty error clears what an earlier failed load left with the host.
      EmitState({{"url", url}, {"loading", true}, {"error", ""}, {"navigation_result", "loading"}});
      break;
    case WEBKIT_LOAD_REDIRECTED:
      EmitState({{"url", url}});
      break;
    case WEBKIT_LOAD_COMMITTED: {
      helper.provisional = false;
      json state = History(helper);
      state["url"] = url;
      EmitState(state);
      break;
    }
    case WEBKIT_LOAD_FINISHED: {
      json state = History(helper);
      state["loading"] = false;
      // A finish also follows a failed load. OnLoadFailed has sent its result by then, and
      // "complete" must not replace it, so only history and loading are reported.
      if (!helper.load_failed) {
        state["url"] = url;
        state["navigation_result"] = "complete";
        state["http_status"] = HttpStatus(helper);
      }
      EmitState(state);
      break;
    }
  }
  FramesWanted(helper);
}

// Sorts a failure into cancelled, download, interrupted or failed. The return value tells the
// engine whether it is handled: TRUE keeps the current page, FALSE lets the engine load its own
// error page.
gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  Helper& helper = TheHelper();
  helper.load_failed = true;
  // No commit will follow this load, so the flag is cleared here; otherwise evaluations on the
  // page that stays would be refused.
  helper.provisional = false;
  json state = {{"url", Text(uri)}, {"loading", false}, {"http_status", HttpStatus(helper)}};
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    state["navigation_result"] = "cancelled";
    // Replaces the address of the abandoned load, so the host shows the one of the document still
    // in view.
    state["url"] = Text(webkit_web_view_get_uri(view));  // the page that stays
  } else if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    // A response that is not shown: the engine hands it to a download and the page stays.
    state["navigation_result"] = "download";
    state["url"] = Text(webkit_web_view_get_uri(view));
  } else if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT)) {
    state["navigation_result"] = "interrupted";
    state["error"] = Text(error->message);
  } else {
    state["navigation_result"] = "failed";
    state["error"] = Text(error->message);
  }
  EmitState(state);
  // Cancelled and downloaded loads keep the page that was shown; others show the engine's error page.
  const bool keepPage = state["navigation_result"] == "cancelled" || state["navigation_result"] == "download";
  // Set before returning FALSE, so OnLoadChanged can recognise the start of the error page that
  // this return value brings about.
  if (!keepPage) helper.error_page = ErrorPage::Expected;
  return keepPage;
}

void OnTitle(WebKitWebView* view, GParamSpec*, gpointer) { EmitState({{"title", Text(webkit_web_view_get_title(view))}}); }

void OnUri(WebKitWebView* view, GParamSpec*, gpointer) { EmitState({{"url", Text(webkit_web_view_get_uri(view))}}); }

// Covers history changes that come without a load event, such as a page adding an entry by script.
void OnHistory(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer) {
  EmitState(History(TheHelper()));
}

// Link wins over editable: a link inside an editable region reports 2, plain editable text 3 and
// everything else 0.
void OnMouseTarget(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer) {
  // -1 matches none of the cursor values, so the first call reports. Later calls with the same
  // value stay silent, since this signal follows the pointer.
  static int last = -1;
  int cursor = 0;
  if (webkit_hit_test_result_context_is_link(hit)) cursor = 2;
  else if (webkit_hit_test_result_context_is_editable(hit)) cursor = 3;
  if (cursor == last) return;
  last = cursor;
  EmitState({{"cursor", cursor}});
}

// Passes the address on with whether the user caused the request, so the host can decide what to
// do with it.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  Emit({{"event", "popup"},
        {"url", Text(request ? webkit_uri_request_get_uri(request) : nullptr)},
        {"user_gesture", static_cast<bool>(webkit_navigation_action_is_user_gesture(action))}});
  return nullptr;  // the page stays alone: no second view opens
}

// The position comes from the helper's stored pointer, not from the event, and loses its fraction:
// 12.9 becomes 12. Link, image and media addresses are empty where the hit has none.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  Helper& helper = TheHelper();
  Emit({{"event", "context"},
        {"x", static_cast<int>(helper.pointer_x)},
        {"y", static_cast<int>(helper.pointer_y)},
        {"link_url", Text(webkit_hit_test_result_get_link_uri(hit))},
        {"image_url", Text(webkit_hit_test_result_get_image_uri(hit))},
        {"media_url", Text(webkit_hit_test_result_get_media_uri(hit))},
        {"editable", static_cast<bool>(webkit_hit_test_result_context_is_editable(hit))},
        {"selection", static_cast<bool>(webkit_hit_test_result_context_is_selection(hit))}});
  return TRUE;  // the engine's own menu stays closed
}

// Receives what kConsoleScript posts. The value goes through JSON text, and a message that is no
// object is dropped without a report.
gboolean OnConsole(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* serialised = jsc_value_to_json(value, 0);
  json message = json::parse(serialised ? serialised : "", nullptr, false);
  g_free(serialised);
  if (!message.is_object()) return TRUE;
  std::string text = message.contains("message") && message["message"].is_string() ? message["message"].get<std::string>() : "";
  if (text.size() > kMaxConsoleBytes) {
    // text is longer than the limit, so text[cut] is a valid index. UTF-8 continuation bytes look
    // like 10xxxxxx: if the limit falls on the second byte of a two-byte character, cut moves back
    // one and the whole character goes. The ellipsis comes on top of the limit.
    std::size_t cut = kMaxConsoleBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    text = text.substr(0, cut) + "…";
  }
  json line = {{"event", "console"}, {"level", message.value("level", "log")}, {"message", text}};
  // The script sends source and line for uncaught errors only; lines from the console methods lack
  // both.
  if (message.contains("source")) line["source"] = message["source"];
  if (message.contains("line")) line["line"] = message["line"];
  Emit(line);
  return TRUE;
}

// Downloads.
json DownloadMessage(uint32_t id, const std::string& status) {
  return {{"event", "download"}, {"id", id}, {"status", status}};
}

// Reads back the number OnDownloadStarted stored on the object, which ties the engine's download
// to its entry in helper.downloads.
uint32_t DownloadId(WebKitDownload* download) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(download), "drelk-id"));
}

// Asks the host where to save and returns without setting a destination, which leaves the download
// waiting for HandleDownloadCommand.
gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  Helper& helper = TheHelper();
  const uint32_t id = DownloadId(download);
  WebKitURIResponse* response = webkit_download_get_response(download);
  json message = DownloadMessage(id, "requested");
  message["url"] = Text(webkit_uri_request_get_uri(webkit_download_get_request(download)));
  message["suggested_name"] = Text(suggested);
  message["mime"] = Text(response ? webkit_uri_response_get_mime_type(response) : nullptr);
  message["total_bytes"] = response ? webkit_uri_response_get_content_length(response) : 0;
  // "save" is accepted in this status alone, so it is set before the host hears of the request and
  // can answer.
  helper.downloads[id].status = "requested";
  Emit(message);
  return TRUE;  // the host decides later, with "save" or "cancel"
}

// Limits progress messages by time. After a message at 1000 ms, data at 1100 ms is passed over and
// data at 1250 ms reports again. Nothing is lost, since the byte count is a running total.
void OnReceivedData(WebKitDownload* download, guint64, gpointer) {
  Helper& helper = TheHelper();
  auto it = helper.downloads.find(DownloadId(download));
  if (it == helper.downloads.end()) return;
  Download& entry = it->second;
  const int64_t now = NowMs();
  if (now - entry.last_progress_ms < kProgressEveryMs) return;
  entry.last_progress_ms = now;
  json message = DownloadMessage(DownloadId(download), "in_progress");
  message["received_bytes"] = webkit_download_get_received_data_length(download);
  message["progress"] = webkit_download_get_estimated_progress(download);
  Emit(message);
}

// Sends the final message and drops the entry with its reference. A missing entry means the
// download was already reported, which keeps the end to one message. References and iterators into
// the entry are invalid afterwards.
void FinishDownload(uint32_t id, json message) {
  Helper& helper = TheHelper();
  auto it = helper.downloads.find(id);
  if (it == helper.downloads.end()) return;
  Emit(message);
  g_object_unref(it->second.download);
  helper.downloads.erase(it);
}

// The entry's status picks the message: a cancel asked for by the user is "cancelled" without
// error text, the rest is "failed" with it.
void OnDownloadFailed(WebKitDownload* download, GError* error, gpointer) {
  const uint32_t id = DownloadId(download);
  auto it = TheHelper().downloads.find(id);
  if (it == TheHelper().downloads.end()) return;  // already reported
  Download& entry = it->second;
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) entry.status = "cancelled";
  else entry.status = "failed";
  json message = DownloadMessage(id, entry.status);
  if (entry.status == "failed") message["error"] = Text(error->message);
  FinishDownload(id, message);
}

// The engine signals "finished" after "failed" too, so a missing entry must not be taken for a
// completed download.
void OnDownloadFinished(WebKitDownload* download, gpointer) {
  const uint32_t id = DownloadId(download);
  auto it = TheHelper().downloads.find(id);
  if (it == TheHelper().downloads.end()) return;  // already reported as failed or cancelled
  json message = DownloadMessage(id, "completed");
  message["path"] = it->second.path;
  message["received_bytes"] = webkit_download_get_received_data_length(download);
  FinishDownload(id, message);
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  Helper& helper = TheHelper();
  // Numbers rise and are not reused, so a late command for an ended download finds no entry
  // instead of hitting a newer one.
  const uint32_t id = helper.next_download_id++;
  g_object_set_data(G_OBJECT(download), "drelk-id", GUINT_TO_POINTER(id));
  Download& entry = helper.downloads[id];
  // This reference keeps the object alive until FinishDownload or ReleaseResources gives it back.
  entry.download = WEBKIT_DOWNLOAD(g_object_ref(download));
  entry.status = "starting";
  // Backs up the lstat check in HandleDownloadCommand: a file that appears after that check is
  // still not overwritten.
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), nullptr);
  g_signal_connect(download, "received-data", G_CALLBACK(OnReceivedData), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(OnDownloadFailed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(OnDownloadFinished), nullptr);
}

// Network monitoring.
std::string KeepResource(Helper& helper, WebKitWebResource* resource) {
  const std::string id = "r" + std::to_string(helper.next_request++);
  helper.resources[id] = WEBKIT_WEB_RESOURCE(g_object_ref(resource));
  helper.resource_order.push_back(id);
  while (helper.resource_order.size() > kMaxKeptResources) {
    // The map and the order list change together: the front id leaves both, and an id no longer in
    // the map is simply passed over.
    auto old = helper.resources.find(helper.resource_order.front());
    if (old != helper.resources.end()) {
      g_object_unref(old->second);
      helper.resources.erase(old);
    }
    helper.resource_order.pop_front();
  }
  return id;
}

std::string RequestIdOf(WebKitWebResource* resource) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(resource), "drelk-request"));
  return id ? id : "";
}

void OnResourceFinished(WebKitWebResource* resource, gpointer) {
  // Checked again here because monitoring may have been switched off since the request started.
  if (!TheHelper().monitoring) return;
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  Emit({{"event", "network"},
        {"phase", "response"},
        {"request_id", RequestIdOf(resource)},
        {"url", Text(webkit_web_resource_get_uri(resource))},
        {"status", response ? webkit_uri_response_get_status_code(response) : 0},
        {"mime", Text(response ? webkit_uri_response_get_mime_type(response) : nullptr)}});
}

void OnResourceFailed(WebKitWebResource* resource, GError* error, gpointer) {
  if (!TheHelper().monitoring) return;
  Emit({{"event", "network"},
        {"phase", "failed"},
        {"request_id", RequestIdOf(resource)},
        {"url", Text(webkit_web_resource_get_uri(resource))},
        {"error", Text(error->message)}});
}

void OnResourceStarted(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request, gpointer) {
  Helper& helper = TheHelper();
  // Resources that start while monitoring is off get no id and are not kept, so their bodies
  // cannot be asked for later.
  if (!helper.monitoring) return;
  const std::string id = KeepResource(helper, resource);
  // The resource owns this copy of the id and frees it with itself, so the id still reads
  // correctly after KeepResource has evicted the entry.
  g_object_set_data_full(G_OBJECT(resource), "drelk-request", g_strdup(id.c_str()), g_free);
  g_signal_connect(resource, "finished", G_CALLBACK(OnResourceFinished), nullptr);
  g_signal_connect(resource, "failed", G_CALLBACK(OnResourceFailed), nullptr);
  Emit({{"event", "network"},
        {"phase", "request"},
        {"request_id", id},
        {"url", Text(webkit_uri_request_get_uri(request))},
        {"method", Text(webkit_uri_request_get_http_method(request))}});
}

// Carries one command through the engine's asynchronous calls. It is made with new, passed as user
// data and taken into a unique_ptr by the callback, which frees it on each return path. The empty
// defaults let "response_body" give just id and action.
struct AutomationCall {
  std::string id, action;
  std::string expression{}, expected{};  // evaluate only
};

constexpr const char* kUrlMismatch = "The page's URL is not the expected URL.";

void OnEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AutomationCall> call(static_cast<AutomationCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // No value means the script threw or could not run; the engine's error text goes back as the
  // answer.
  if (!value) {
    EmitAutomation(call->id, call->action, false, nullptr, error ? error->message : "Evaluation failed.");
    if (error) g_error_free(error);
    return;
  }
  json answer = nullptr;
  // undefined has no JSON form and is answered as null, as is a value that cannot be serialised;
  // both still count as success.
  if (!jsc_value_is_undefined(value)) {
    char* text = jsc_value_to_json(value, 0);
    answer = json::parse(text ? text : "null", nullptr, false);
    if (answer.is_discarded()) answer = nullptr;
    g_free(text);
  }
  g_object_unref(value);
  EmitAutomation(call->id, call->action, true, answer);
}

// Whether the view has committed a load of `expected` (an evaluation asks it twice: before it
// starts and once the page has answered, which may be after another load began).
bool AtExpectedUrl(const Helper& helper, const std::string& expected) {
  // The comparison is exact text, so a differing fragment or trailing slash counts as another
  // page.
  return !helper.provisional && Text(webkit_web_view_get_uri(helper.view)) == expected;
}

// The document itself says where it is: the view's URL runs ahead of it while a load starts.
void OnLocation(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AutomationCall> call(static_cast<AutomationCall*>(data));
  Helper& helper = TheHelper();
  // The error is not asked for: a failed query leaves location empty and ends as a mismatch below.
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  std::string location;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    location = text ? text : "";
    g_free(text);
  }
  if (value) g_object_unref(value);
  // Both must agree: the document's own address, and the view with no load under way. The page may
  // have moved on while the question was being answered.
  if (location != call->expected || !AtExpectedUrl(helper, call->expected)) {
    EmitAutomation(call->id, call->action, false, nullptr, kUrlMismatch);
    return;
  }
  // Copied out because call.release() below empties the pointer and arguments are evaluated in no
  // fixed order; reading call->expression in the same call could dereference null.
  const std::string expression = call->expression;
  webkit_web_view_evaluate_javascript(helper.view, expression.c_str(), static_cast<gssize>(expression.size()), nullptr,
                                      nullptr, nullptr, OnEvaluated, call.release());
}

// Base64 carries arbitrary bytes through JSON, which holds text only; "bytes" is the length before
// encoding, so a 3-byte body gives 4 characters and the number 3.
void OnBody(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AutomationCall> call(static_cast<AutomationCall*>(data));
  GError* error = nullptr;
  gsize length = 0;
  guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, &error);
  if (!bytes) {
    EmitAutomation(call->id, call->action, false, nullptr, error ? error->message : "No response body.");
    if (error) g_error_free(error);
    return;
  }
  gchar* encoded = g_base64_encode(bytes, length);
  EmitAutomation(call->id, call->action, true, {{"base64", encoded}, {"bytes", length}});
  g_free(encoded);
  g_free(bytes);
}

}  // namespace

// Page messages reach the helper through one channel; the page's own console still prints.
const char* const kConsoleScript = R"JS((function () {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.drelkConsole;
  if (!channel) return;
  const text = (value) => {
    if (typeof value === 'string') return value;
    try { const json = JSON.stringify(value); return json === undefined ? String(value) : json; }
    catch (e) { return String(value); }
  };
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level];
    console[level] = function (...args) {
      try { channel.postMessage({ level: level, message: args.map(text).join(' ') }); } catch (e) {}
      return original.apply(this, args);
    };
  }
  window.addEventListener('error', (event) => {
    try {
      channel.postMessage({ level: 'error', message: String(event.message), source: String(event.filename || ''),
                            line: event.lineno | 0 });
    } catch (e) {}
  });
})();)JS";

void OnInspectorClosed(WebKitWebInspector*, gpointer) { EmitState({{"devtools", false}}); }

// The handlers take null as user data and reach the state through TheHelper(). ReleaseResources
// relies on the same habit for downloads.
void ConnectViewSignals(Helper& helper) {
  WebKitWebView* view = helper.view;
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(OnTitle), nullptr);
  g_signal_connect(view, "notify::uri", G_CALLBACK(OnUri), nullptr);
  g_signal_connect(webkit_web_view_get_back_forward_list(view), "changed", G_CALLBACK(OnHistory), nullptr);
  g_signal_connect(view, "mouse-target-changed", G_CALLBACK(OnMouseTarget), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), nullptr);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(OnResourceStarted), nullptr);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  g_signal_connect(inspector, "closed", G_CALLBACK(OnInspectorClosed), nullptr);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // Connected before the channel is registered, so no message can arrive without a listener. The
  // name must match the one in kConsoleScript, which does nothing when it finds no such channel.
  g_signal_connect(content, "script-message-received::drelkConsole", G_CALLBACK(OnConsole), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "drelkConsole");
}

void ConnectContextSignals(Helper& helper) {
  g_signal_connect(helper.context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
}

// Carries out the host's "save" or "cancel". A cancel is reported later by OnDownloadFailed; a
// "save" in another status than "requested", such as a second one, is ignored.
void HandleDownloadCommand(Helper& helper, const json& command) {
  if (!command.contains("id") || !command["id"].is_number_integer()) return;
  const uint32_t id = command["id"].get<uint32_t>();
  auto it = helper.downloads.find(id);
  if (it == helper.downloads.end()) {
    Emit({{"event", "download_diagnostic"}, {"id", id}, {"severity", "warning"}, {"message", "unknown download"}});
    return;
  }
  Download& entry = it->second;
  const std::string action = command.value("action", "");
  if (action == "cancel") {
    webkit_download_cancel(entry.download);
    return;
  }
  if (action != "save" || entry.status != "requested") return;
  const std::string path = command.value("path", "");
  struct stat info {};
  // lstat does not follow links, so a symbolic link at the path counts as existing even when its
  // target is gone.
  if (path.empty() || path[0] != '/' || lstat(path.c_str(), &info) == 0) {
    // Never written over: a file that appeared since the host looked fails the download.
    WebKitDownload* download = WEBKIT_DOWNLOAD(g_object_ref(entry.download));
    json message = DownloadMessage(id, "failed");
    message["error"] = path.empty() || path[0] != '/' ? "Download destination must be an absolute file path."
                                                      : "Destination already exists.";
    FinishDownload(id, message);
    webkit_download_cancel(download);  // its failure finds no entry and is not reported twice
    g_object_unref(download);
    return;
  }
  // Leaving "requested" before the destination is set means a repeated "save" cannot change the
  // path.
  entry.status = "in_progress";
  entry.path = path;
  webkit_download_set_destination(entry.download, path.c_str());
  json message = DownloadMessage(id, "in_progress");
  message["path"] = path;
  Emit(message);
}

// Answers go out through EmitAutomation with the command's id, some at once and some from a
// callback, so they may arrive in another order than the commands.
void HandleAutomation(Helper& helper, const json& command) {
  const std::string id = command.value("id", ""), action = command.value("action", "");
  if (action == "evaluate") {
    const std::string expected = command.value("expected_url", "");
    if (!AtExpectedUrl(helper, expected)) {
      EmitAutomation(id, action, false, nullptr, kUrlMismatch);
      return;
    }
    // Asked in a world of our own, so the page's scripts cannot answer for it.
    const char* ask = "window.location.href";
    // Starts a chain: OnLocation compares the document's answer with the expected URL, then runs
    // the expression, and OnEvaluated replies.
    webkit_web_view_evaluate_javascript(helper.view, ask, -1, "drelk-check", nullptr, nullptr, OnLocation,
                                        new AutomationCall{id, action, command.value("expression", ""), expected});
  } else if (action == "network") {
    // Switching off stops new events but keeps the resources held so far, so their bodies can
    // still be fetched.
    helper.monitoring = command.value("enabled", false);
    EmitAutomation(id, action, true, {{"enabled", helper.monitoring}});
  } else if (action == "response_body") {
    // Fails for an id that was never given out and for one evicted after 256 newer resources.
    auto it = helper.resources.find(command.value("request_id", ""));
    if (it == helper.resources.end()) {
      EmitAutomation(id, action, false, nullptr, "Unknown request_id.");
      return;
    }
    webkit_web_resource_get_data(it->second, nullptr, OnBody, new AutomationCall{id, action});
  } else {
    EmitAutomation(id, action, false, nullptr, "Unknown automation action.");
  }
}

// Runs after the main loop has ended and gives back the references that KeepResource and
// OnDownloadStarted took.
void ReleaseResources(Helper& helper) {
  for (auto& [id, resource] : helper.resources) g_object_unref(resource);
  helper.resources.clear();
  helper.resource_order.clear();
  for (auto& [id, entry] : helper.downloads) {
    // The download handlers were connected with null data, so null matches them. With them gone,
    // the cancel cannot reach FinishDownload, which would erase from the map this loop is walking.
    g_signal_handlers_disconnect_by_data(entry.download, nullptr);
    webkit_download_cancel(entry.download);
    g_object_unref(entry.download);
  }
  helper.downloads.clear();
}

}  // namespace drelk::browser
