#pragma once
// Modal file dialogs through a desktop helper program: zenity, else kdialog, found on PATH
// and started with an argument vector (never through a shell). The helper's exit status 0
// is a choice, 1 a cancel; anything else is a failure.
#include <cstdint>
#include <string>
#include <vector>

namespace drelk::platform {

// Failures are reported with the HRESULT values a caller of the Windows dialogs would see,
// so the dialogs' messages read alike on every platform.
constexpr int32_t kChooserFailed = static_cast<int32_t>(0x80004005u);            // E_FAIL
constexpr int32_t kChooserHelperMissing = static_cast<int32_t>(0x80070002u);     // file not found
constexpr int32_t kChooserAccessDenied = static_cast<int32_t>(0x80070005u);      // access denied
constexpr int32_t kChooserOutOfMemory = static_cast<int32_t>(0x8007000Eu);       // out of memory
constexpr int32_t kChooserNotUtf8 = static_cast<int32_t>(0x80070459u);           // no Unicode translation

struct FileFilter {
  std::string label;
  std::vector<std::string> patterns;  // shell patterns: "*", "*.lua"
};

struct ChooserRequest {
  enum class Kind { kSaveFile, kOpenFile, kOpenFiles, kFolder };
  Kind kind = Kind::kOpenFile;
  std::string title;
  std::string initialName;  // save only: a bare name, or a path that also picks the folder
  bool overwritePrompt = false;
  std::vector<FileFilter> filters;  // the first is selected
};

struct ChooserResult {
  enum class Outcome { kChosen, kCancelled, kFailed };
  Outcome outcome = Outcome::kFailed;
  std::vector<std::string> paths;  // absolute, UTF-8, as the helper printed them
  int32_t failure = 0;             // one of the codes above when kFailed
};

// Blocks until the dialog closes.
ChooserResult RunFileChooser(const ChooserRequest& request);

}  // namespace drelk::platform
