// Pages of the helper's own: the engine's versions ("chrome://version"), the licences of the
// libraries it runs on ("chrome://credits"), and the source text of a page ("view-source:").
#include <libsoup/soup.h>

#include <fstream>
#include <sstream>

#include "Helper.h"

namespace drelk::browser {
namespace {

// Applied before escaping, so the finished page can be larger: 16 MiB of less-than signs, four
// bytes each once escaped, makes 64 MiB of markup.
constexpr gsize kMaxSourceBytes = 16 * 1024 * 1024;

// The packages whose licence texts the credits page shows.
const char* const kLicencePackages[] = {"libwebkit2gtk-4.1-0", "libjavascriptcoregtk-4.1-0", "libgtk-3-0",
                                        "libsoup-3.0-0", "libglib2.0-0", "libcairo2", "nlohmann-json3-dev"};

// The result is copied as a C string and so ends at the first zero byte. Finish depends on that,
// since it pairs a g_strdup copy with the string's full size.
std::string Escape(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

// Only the title is escaped here. The body goes in as markup, so callers must pass page text
// through Escape first.
std::string Page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + Escape(title) +
         "</title><style>body{font-family:sans-serif;margin:2em}pre{white-space:pre-wrap}</style></head><body>" +
         body + "</body></html>";
}

std::string Version(unsigned major, unsigned minor, unsigned micro) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

// The getters report the libraries loaded at run time, not the headers compiled against. Context
// and view are read through TheHelper, so both must exist before this page is requested.
std::string VersionPage() {
  std::ostringstream rows;
  auto row = [&](const std::string& name, const std::string& value) {
    rows << "<tr><th align=\"left\">" << Escape(name) << "</th><td>" << Escape(value) << "</td></tr>";
  };
  row("Web engine (WebKitGTK)",
      Version(webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()));
  row("JavaScript engine", Version(jsc_get_major_version(), jsc_get_minor_version(), jsc_get_micro_version()));
  row("GTK", Version(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version()));
  row("libsoup", Version(soup_get_major_version(), soup_get_minor_version(), soup_get_micro_version()));
  row("GLib", Version(glib_major_version, glib_minor_version, glib_micro_version));
  row("Web process sandbox",
      webkit_web_context_get_sandbox_enabled(TheHelper().context) ? "enabled" : "disabled");
  row("User agent", webkit_settings_get_user_agent(webkit_web_view_get_settings(TheHelper().view)));
  return Page("Version", "<h1>Version</h1><table>" + rows.str() + "</table>");
}

std::string CreditsPage() {
  std::string body = "<h1>Credits</h1>";
  for (const char* package : kLicencePackages) {
    std::ifstream file(std::string("/usr/share/doc/") + package + "/copyright");
    if (!file) continue;
    std::stringstream text;
    text << file.rdbuf();
    body += "<h2>" + Escape(package) + "</h2><pre>" + Escape(text.str()) + "</pre>";
  }
  return Page("Credits", body);
}

// The stream owns the g_strdup copy and frees it with g_free, so html may go away as soon as this
// returns. The request keeps its own reference to the stream, hence the unref.
void Finish(WebKitURISchemeRequest* request, const std::string& html) {
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(html.c_str()), static_cast<gssize>(html.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()), "text/html");
  g_object_unref(stream);
}

void Fail(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void OnChrome(WebKitURISchemeRequest* request, gpointer) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.empty() && uri.back() == '/') uri.pop_back();
  if (uri == "chrome://version") Finish(request, VersionPage());
  else if (uri == "chrome://credits") Finish(request, CreditsPage());
  else Fail(request, "No such page.");
}

// The bytes need not end in a zero, because size bounds the copy. Anything past kMaxSourceBytes is
// cut off silently.
void ShowSource(WebKitURISchemeRequest* request, const std::string& url, const char* bytes, gsize size) {
  const std::string text(bytes, std::min(size, kMaxSourceBytes));
  Finish(request, Page(url, "<pre>" + Escape(text) + "</pre>"));
}

// Carries one view-source request across its asynchronous load. It holds a reference to the
// request, which has no destructor to drop it, so each path that ends the fetch must unref the
// request as well as delete the struct.
struct SourceFetch {
  WebKitURISchemeRequest* request;
  std::string url;
};

// Takes the fetch over from OnViewSource, answers the request once with either the source or the
// load error, then drops the reference.
void OnFileLoaded(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SourceFetch> fetch(static_cast<SourceFetch*>(data));
  char* contents = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (g_file_load_contents_finish(G_FILE(source), result, &contents, &size, nullptr, &error)) {
    ShowSource(fetch->request, fetch->url, contents, size);
    g_free(contents);
  } else {
    webkit_uri_scheme_request_finish_error(fetch->request, error);
    g_error_free(error);
  }
  g_object_unref(fetch->request);
}

void OnHttpLoaded(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SourceFetch> fetch(static_cast<SourceFetch*>(data));
  GError* error = nullptr;
  // Only a failed exchange gives null here. A reply with an error status such as 404 still has a
  // body, and that body is shown as the source.
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  if (body) {
    gsize size = 0;
    const char* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
    // GLib may return a null pointer for an empty body, and a std::string must not be built from
    // null, so an empty text stands in.
    ShowSource(fetch->request, fetch->url, bytes ? bytes : "", size);
    g_bytes_unref(body);
  } else {
    webkit_uri_scheme_request_finish_error(fetch->request, error);
    g_error_free(error);
  }
  g_object_unref(fetch->request);
  // Drops the reference SourceSession returned. OnViewSource leaves it held so that the session
  // lasts until the answer arrives.
  g_object_unref(source);
}

// The session that fetches sources for the source view uses the same proxy as the page.
SoupSession* SourceSession() {
  const Options& o = TheHelper().options;
  SoupSession* session = soup_session_new();
  // no_proxy wins over proxy_server: a null resolver means direct connections. With neither set,
  // the session keeps its default, the system's settings.
  if (o.no_proxy) {
    soup_session_set_proxy_resolver(session, nullptr);
  } else if (!o.proxy_server.empty()) {
    GProxyResolver* resolver = g_simple_proxy_resolver_new(o.proxy_server.c_str(), nullptr);
    soup_session_set_proxy_resolver(session, resolver);
    g_object_unref(resolver);
  }
  return session;
}

// Answers at once or later: an unsupported or invalid address fails here, while a started load
// passes fetch to its callback. After that hand-over this function must not touch fetch again.
void OnViewSource(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Cuts the 12 characters of the prefix; the rest is the address to load and also the page's
  // title.
  const std::string inner = uri.substr(std::string("view-source:").size());
  auto* fetch = new SourceFetch{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), inner};
  if (inner.rfind("file://", 0) == 0) {
    GFile* file = g_file_new_for_uri(inner.c_str());
    g_file_load_contents_async(file, nullptr, OnFileLoaded, fetch);
    // The running load holds its own reference to the file.
    g_object_unref(file);
  } else if (inner.rfind("http://", 0) == 0 || inner.rfind("https://", 0) == 0) {
    SoupMessage* message = soup_message_new("GET", inner.c_str());
    if (!message) {
      Fail(request, "Invalid URL.");
      // No load was started, so no callback will run to release the request and the fetch.
      g_object_unref(fetch->request);
      delete fetch;
      return;
    }
    SoupSession* session = SourceSession();
    soup_session_send_and_read_async(session, message, G_PRIORITY_DEFAULT, nullptr, OnHttpLoaded, fetch);
    g_object_unref(message);
  } else {
    Fail(request, "The source view shows http, https and file pages.");
    g_object_unref(fetch->request);
    delete fetch;
  }
}

}  // namespace

// Needs helper.context to be set. Both handlers are registered without user data and reach the
// helper's state through TheHelper.
void RegisterInternalPages(Helper& helper) {
  webkit_web_context_register_uri_scheme(helper.context, "chrome", OnChrome, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(helper.context, "view-source", OnViewSource, nullptr, nullptr);
}

}  // namespace drelk::browser
