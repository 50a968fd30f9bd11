#pragma once
// What every libcurl transfer shares: the one-time global set-up, the version text, the
// per-transfer context that the callbacks fill, the callbacks themselves and two text helpers.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef void CURL;
struct curl_slist;
struct Curl_URL;
typedef struct Curl_URL CURLU;

namespace drelk {

// Progress figures in libcurl's order of meaning: downloaded, download total, uploaded,
// upload total.
using TransferProgress = std::function<void(double, double, double, double)>;

// One transfer's state, on the stack of the function that performs it. Only `cancel` is
// touched by another thread.
struct TransferContext {
  std::atomic<bool>* cancel = nullptr;
  TransferProgress progress;
  std::FILE* file = nullptr;  // the partial download file, when the body goes to disk
  CURL* handle = nullptr;
  std::string body;
  std::string headers;  // every header line of every response (interim, redirect, final)
  std::int64_t received = 0;
  bool body_overflow = false;
  bool callback_failed = false;
  std::int64_t resume_offset = 0;
  std::int64_t body_limit = 0;
  bool strict = false;  // passing body_limit aborts instead of cutting the body
  std::int64_t max_bytes = 0;  // 0: no limit
  bool max_exceeded = false;
  bool request_sent = false;
  bool response_started = false;
};

// Owners of libcurl's easy handles, header lists and parsed URLs.
struct CurlEasyDeleter {
  void operator()(CURL* handle) const;
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const;
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const;
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlListPtr = std::unique_ptr<curl_slist, CurlListDeleter>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Runs curl_global_init once per process; a failure throws "libcurl initialization failed"
// and the next call tries again.
void EnsureLibcurlInitialized();
std::string LibcurlVersionText();

// Makes the next `failures` global initialisations fail, to reach the retry path.
void SetLibcurlInitFailuresForTesting(int failures);

// libcurl callbacks; the data pointer is the TransferContext, or the upload FILE* for the
// read and seek functions.
std::size_t OnBodyData(char* data, std::size_t size, std::size_t count, void* context);
std::size_t OnHeaderData(char* data, std::size_t size, std::size_t count, void* context);
int OnTransferProgress(void* context, std::int64_t download_total, std::int64_t downloaded,
                       std::int64_t upload_total, std::int64_t uploaded);
int OnBeforeRequest(void* context, char* primary_ip, char* local_ip, int primary_port, int local_port);
std::size_t ReadUploadData(char* buffer, std::size_t size, std::size_t count, void* file);
int SeekUploadData(void* file, std::int64_t offset, int origin);

// Every invalid UTF-8 sequence becomes U+FFFD.
std::string SanitizeUtf8(std::string_view text);
// RFC 4648 base64, standard alphabet, padded, one line.
std::string EncodeBase64(std::string_view bytes);

}  // namespace drelk
