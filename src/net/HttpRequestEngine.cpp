#include "net/HttpRequestEngine.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "net/HttpRequestValidator.h"

namespace drelk {

namespace {

constexpr std::int64_t kBodyLimit = 65536;

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void Fail(const char* message) { throw std::runtime_error(message); }

template <typename T>
void SetOption(CURL* handle, CURLoption option, T value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK) Fail("Unsupported libcurl option");
}

[[noreturn]] void FailStatus(const char* operation, const std::string& path, int error) {
  throw std::filesystem::filesystem_error(operation, path, std::error_code(error, std::generic_category()));
}

// lstat that tells "missing" apart from a real failure, which throws for `operation`.
bool Lstat(const std::string& path, struct stat& st, const char* operation) {
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  FailStatus(operation, path, errno);
}

// Opens the partial file for this download; the descriptor itself is checked, so a link or
// other file planted after the status query cannot be written through.
FilePtr OpenPartialFile(const std::string& partial, bool resume, std::int64_t& resume_offset) {
  constexpr const char* kCannotCreate =
      "Cannot create partial file (it may already exist); choose Resume or another path";
  struct stat st{};
  const bool exists = Lstat(partial, st, "symlink_status");
  if (exists && S_ISLNK(st.st_mode)) Fail("Partial file must not be a symbolic link");
  int fd = -1;
  if (resume && exists && S_ISREG(st.st_mode))
    fd = ::open(partial.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  else
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ELOOP) Fail("Partial file must not be a symbolic link");
    Fail(kCannotCreate);
  }
  // No second writer may append to the same partial file while this one runs.
  struct stat opened{};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    Fail(kCannotCreate);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, resume && exists ? "ab" : "wb");
  if (!file) {
    ::close(fd);
    Fail(kCannotCreate);
  }
  if (resume && exists) resume_offset = std::int64_t(opened.st_size);
  return FilePtr(file);
}

FilePtr OpenUploadFile(const std::string& path, std::int64_t& size) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) FailStatus("status", path, errno);
    Fail("Upload is not a regular file");
  }
  if (!S_ISREG(st.st_mode)) Fail("Upload is not a regular file");
  // O_NONBLOCK so that a FIFO swapped in after the status query cannot hang the worker.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail("Cannot open upload file");
  struct stat opened{};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    Fail("Upload is not a regular file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    ::close(fd);
    Fail("Cannot open upload file");
  }
  size = std::int64_t(opened.st_size);
  return FilePtr(file);
}

// Everything must be on the disk before the download is published: a short file must never
// appear under the final name.
bool FinishDownloadFile(FilePtr& file) {
  std::FILE* raw = file.release();
  bool good = std::fflush(raw) == 0;
  good = ::fsync(::fileno(raw)) == 0 && good;
  good = std::fclose(raw) == 0 && good;
  return good;
}

void ReplaceAll(std::string& text, const std::string& needle) {
  if (needle.empty()) return;
  static const std::string kRedacted = "[redacted]";
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + kRedacted.size()))
    text.replace(at, needle.size(), kRedacted);
}

std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// Values of the credential headers the request carries: the whole value and the credentials
// after the scheme word ("Bearer abc" gives both "Bearer abc" and "abc").
std::vector<std::string> CredentialHeaderValues(const std::string& headers) {
  std::vector<std::string> values;
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    const std::string_view line(headers.data() + start, end - start);
    start = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = Trim(line.substr(0, colon));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (name != "authorization" && name != "proxy-authorization") continue;
    const std::string value = Trim(line.substr(colon + 1));
    if (value.empty()) continue;
    values.push_back(value);
    const std::size_t space = value.find_first_of(" \t");
    if (space != std::string::npos) {
      const std::string credentials = Trim(std::string_view(value).substr(space + 1));
      if (!credentials.empty()) values.push_back(credentials);
    }
  }
  return values;
}

std::string RedactedDetail(std::string detail, const nlohmann::json& request) {
  ReplaceAll(detail, RequestText(request, "password"));
  ReplaceAll(detail, RequestText(request, "token"));
  for (const std::string& value : CredentialHeaderValues(RequestText(request, "headers"))) ReplaceAll(detail, value);
  return SanitizeUtf8(detail);
}

curl_slist* HeaderList(const std::string& headers) {
  curl_slist* list = nullptr;
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) {
      curl_slist_free_all(list);
      throw std::bad_alloc();
    }
    list = grown;
  }
  return list;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

double InfoSeconds(CURL* handle, CURLINFO info) {
  curl_off_t micro = 0;
  curl_easy_getinfo(handle, info, &micro);
  return double(micro) / 1e6;
}

}  // namespace

nlohmann::json HttpRequestEngine(const nlohmann::json& request, std::atomic<bool>* cancel, TransferProgress progress) {
  nlohmann::json result = {{"ok", false}, {"status", 0},  {"curl_code", 0}, {"body", ""},
                           {"headers", ""}, {"bytes", 0}, {"saved", false}};
  if (std::string message = HttpRequestValidator(request); !message.empty()) throw std::runtime_error(message);
  if (cancel && cancel->load()) Fail("Request cancelled");

  CurlEasyPtr easy(curl_easy_init());
  if (!easy) Fail("Cannot create HTTP request");
  CURL* handle = easy.get();

  TransferContext ctx;
  ctx.cancel = cancel;
  ctx.progress = std::move(progress);
  ctx.handle = handle;
  ctx.body_limit = kBodyLimit;
  ctx.strict = false;
  if (auto it = request.find("max_bytes"); it != request.end()) ctx.max_bytes = it->get<std::int64_t>();

  const std::string operation = RequestText(request, "operation", "request");
  const bool connect = operation == "connect";
  const std::string method = RequestText(request, "method", "GET");
  const std::string tls = RequestText(request, "tls", "verify");
  const std::string proxy = RequestText(request, "proxy");
  const std::string body = RequestText(request, "body");
  const std::string url = RequestText(request, "url");

  std::string output_path, partial_path;
  FilePtr download;
  if (std::string given = RequestText(request, "output_path"); !given.empty()) {
    output_path = NormalRequestPath(given);
    partial_path = output_path + ".part";
    struct stat st{};
    if (Lstat(output_path, st, "status")) Fail("Output already exists; choose a new filename");
    const bool resume = RequestText(request, "file_mode", "create") == "resume";
    download = OpenPartialFile(partial_path, resume, ctx.resume_offset);
    ctx.file = download.get();
    result["partial_path"] = partial_path;
  }

  char error_buffer[CURL_ERROR_SIZE] = {};
  SetOption(handle, CURLOPT_ERRORBUFFER, error_buffer);
  if (connect) SetOption(handle, CURLOPT_CONNECT_ONLY, 1L);
  SetOption(handle, CURLOPT_URL, url.c_str());
  SetOption(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  SetOption(handle, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  SetOption(handle, CURLOPT_FOLLOWLOCATION, RequestText(request, "redirects", "follow") == "follow" ? 1L : 0L);
  SetOption(handle, CURLOPT_MAXREDIRS, 10L);
  SetOption(handle, CURLOPT_NOSIGNAL, 1L);
  SetOption(handle, CURLOPT_CONNECTTIMEOUT, 15L);
  long timeout = 300;
  if (auto it = request.find("timeout"); it != request.end()) timeout = it->get<long>();
  SetOption(handle, CURLOPT_TIMEOUT, timeout);
  SetOption(handle, CURLOPT_USERAGENT, "drelk-http/0.1 (libcurl)");
  SetOption(handle, CURLOPT_ACCEPT_ENCODING, "");
  SetOption(handle, CURLOPT_WRITEFUNCTION, &OnBodyData);
  SetOption(handle, CURLOPT_WRITEDATA, static_cast<void*>(&ctx));
  SetOption(handle, CURLOPT_HEADERFUNCTION, &OnHeaderData);
  SetOption(handle, CURLOPT_HEADERDATA, static_cast<void*>(&ctx));
  using XferInfo = int (*)(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  SetOption(handle, CURLOPT_XFERINFOFUNCTION, static_cast<XferInfo>(&OnTransferProgress));
  SetOption(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&ctx));
  SetOption(handle, CURLOPT_NOPROGRESS, 0L);

  const long verify = tls == "verify" ? 1L : 0L;
  SetOption(handle, CURLOPT_SSL_VERIFYPEER, verify);
  SetOption(handle, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  SetOption(handle, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
  SetOption(handle, CURLOPT_PROXY_SSL_VERIFYHOST, verify ? 2L : 0L);
  const std::string ca_file = RequestText(request, "ca_file").empty() ? "" : NormalRequestPath(RequestText(request, "ca_file"));
  if (!ca_file.empty()) {
    SetOption(handle, CURLOPT_CAINFO, ca_file.c_str());
    SetOption(handle, CURLOPT_PROXY_CAINFO, ca_file.c_str());
  }
  if (proxy == "direct") {
    SetOption(handle, CURLOPT_PROXY, "");
    SetOption(handle, CURLOPT_NOPROXY, "*");
  } else if (!proxy.empty()) {
    SetOption(handle, CURLOPT_PROXY, proxy.c_str());
    SetOption(handle, CURLOPT_NOPROXY, "");
  }
  const std::string auth = RequestText(request, "auth", "none");
  const std::string username = RequestText(request, "username");
  const std::string password = RequestText(request, "password");
  const std::string token = RequestText(request, "token");
  if (auth == "basic") {
    SetOption(handle, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    SetOption(handle, CURLOPT_USERNAME, username.c_str());
    SetOption(handle, CURLOPT_PASSWORD, password.c_str());
  } else if (auth == "bearer") {
    SetOption(handle, CURLOPT_HTTPAUTH, long(CURLAUTH_BEARER));
    SetOption(handle, CURLOPT_XOAUTH2_BEARER, token.c_str());
  }
  CurlListPtr header_list(HeaderList(RequestText(request, "headers")));
  SetOption(handle, CURLOPT_HTTPHEADER, header_list.get());

  FilePtr upload;
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  const std::string upload_given = RequestText(request, "upload_path");
  const bool raw_upload = !upload_given.empty() && RequestText(request, "upload_mode", "raw") == "raw";
  if (!upload_given.empty()) {
    const std::string upload_path = NormalRequestPath(upload_given);
    std::int64_t size = 0;
    upload = OpenUploadFile(upload_path, size);
    if (raw_upload) {
      SetOption(handle, CURLOPT_UPLOAD, 1L);
      SetOption(handle, CURLOPT_READFUNCTION, &ReadUploadData);
      SetOption(handle, CURLOPT_READDATA, static_cast<void*>(upload.get()));
      using Seek = int (*)(void*, curl_off_t, int);
      SetOption(handle, CURLOPT_SEEKFUNCTION, static_cast<Seek>(&SeekUploadData));
      SetOption(handle, CURLOPT_SEEKDATA, static_cast<void*>(upload.get()));
      SetOption(handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    } else {
      mime.reset(curl_mime_init(handle));
      if (!mime) throw std::bad_alloc();
      curl_mimepart* part = curl_mime_addpart(mime.get());
      if (!part) throw std::bad_alloc();
      const std::string field = RequestText(request, "upload_field", "file");
      const std::string file_name = FileNameOf(upload_given);
      if (curl_mime_name(part, field.c_str()) != CURLE_OK || curl_mime_filename(part, file_name.c_str()) != CURLE_OK ||
          curl_mime_data_cb(part, curl_off_t(size), &ReadUploadData, &SeekUploadData, nullptr, upload.get()) != CURLE_OK)
        Fail("Cannot prepare multipart upload");
      SetOption(handle, CURLOPT_MIMEPOST, mime.get());
    }
  } else if (!body.empty() || method == "PUT" || method == "POST" || method == "PATCH") {
    SetOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    SetOption(handle, CURLOPT_POSTFIELDS, body.c_str());
  }
  if (method == "HEAD")
    SetOption(handle, CURLOPT_NOBODY, 1L);
  else if (method != "GET" && method != "POST")
    SetOption(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  else if (method == "GET" && !body.empty())
    SetOption(handle, CURLOPT_CUSTOMREQUEST, "GET");
  else if (method == "POST" && raw_upload)
    SetOption(handle, CURLOPT_CUSTOMREQUEST, "POST");
  if (ctx.resume_offset != 0) SetOption(handle, CURLOPT_RESUME_FROM_LARGE, curl_off_t(ctx.resume_offset));

  long code = long(curl_easy_perform(handle));

  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t uploaded = 0;
  curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  long proxy_error = 0;
  curl_easy_getinfo(handle, CURLINFO_PROXY_ERROR, &proxy_error);
  char* peer_ip = nullptr;
  curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &peer_ip);
  result["operation"] = operation;
  result["dns_elapsed"] = InfoSeconds(handle, CURLINFO_NAMELOOKUP_TIME_T);
  result["connect_elapsed"] = InfoSeconds(handle, CURLINFO_CONNECT_TIME_T);
  result["tls_elapsed"] = InfoSeconds(handle, CURLINFO_APPCONNECT_TIME_T);
  result["proxy_error"] = proxy_error;
  result["peer_ip"] = peer_ip ? std::string(peer_ip) : std::string();

  if (download) {
    ctx.file = nullptr;
    if (!FinishDownloadFile(download)) code = CURLE_WRITE_ERROR;
  }

  const bool cancelled = cancel && cancel->load();
  const bool ok = code == CURLE_OK && (connect || (status >= 200 && status <= 399));
  result["ok"] = ok;
  result["status"] = status;
  result["curl_code"] = code;
  result["headers"] = SanitizeUtf8(ctx.headers);
  result["bytes"] = std::uint64_t(ctx.resume_offset + ctx.received);
  result["uploaded_bytes"] = std::int64_t(uploaded);
  result["elapsed"] = InfoSeconds(handle, CURLINFO_TOTAL_TIME_T);
  result["pretransfer_elapsed"] = InfoSeconds(handle, CURLINFO_PRETRANSFER_TIME_T);
  result["first_byte_elapsed"] = InfoSeconds(handle, CURLINFO_STARTTRANSFER_TIME_T);
  result["truncated"] = ctx.body_overflow;
  result["tls"] = tls;
  result["cancelled"] = cancelled;

  if (SanitizeUtf8(ctx.body) == ctx.body && ctx.body.find('\0') == std::string::npos) {
    result["body"] = ctx.body;
    result["body_encoding"] = "utf-8";
  } else {
    result["body"] = EncodeBase64(ctx.body);
    result["body_encoding"] = "base64";
  }

  if (code != CURLE_OK) {
    result["error"] = cancelled ? std::string("Request cancelled") : std::string(curl_easy_strerror(CURLcode(code)));
    // A proxy URL may carry its own credentials, which the detail text could quote.
    if (error_buffer[0] != '\0' && proxy.find('@') == std::string::npos)
      result["error_detail"] = RedactedDetail(error_buffer, request);
  } else if (!ok) {
    result["error"] = "HTTP " + std::to_string(status);
  }
  if (ctx.max_exceeded) result["error"] = "Download exceeds the allowed size";

  if (!output_path.empty() && status >= 200 && status <= 299 && ok) {
    if (::renameat2(AT_FDCWD, partial_path.c_str(), AT_FDCWD, output_path.c_str(), RENAME_NOREPLACE) != 0)
      Fail("Cannot publish download; destination may already exist");
    const std::string folder = std::filesystem::path(output_path).parent_path().string();
    const int dir = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    result["saved"] = true;
    result["output_path"] = output_path;
    result.erase("partial_path");
  }
  return result;
}

}  // namespace drelk
