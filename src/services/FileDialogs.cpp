/*
 * Each dialog fills a ChooserRequest, passes it to platform::RunFileChooser and reduces the result
 * to what its caller needs. The single-choice dialogs go through FirstChosen, while the multi-file
 * one keeps the failure code in its error text. The save dialog first trims its default path with
 * PrefixInUtf16Units, which steps through the text with SequenceLength so that a cut never splits
 * a valid character.
 */
#include "services/FileDialogs.h"

#include "platform/FileChooser.h"

namespace drelk {
namespace {

using platform::ChooserRequest;
using platform::ChooserResult;

// "*.*" would hide files without a dot here; the label stays the one users know.
const platform::FileFilter kAllFiles{"All files (*.*)", {"*"}};
const platform::FileFilter kCodeAndText{
    "Code & text (*.lua;*.json;*.md;*.txt;*.cpp;*.hpp;*.h;*.py;*.js;*.ts;*.sh;*.bat)",
    {"*.lua", "*.json", "*.md", "*.txt", "*.cpp", "*.hpp", "*.h", "*.py", "*.js", "*.ts", "*.sh", "*.bat"}};

// Cancel, failure and a chosen outcome without paths all give ""; the empty test also guards
// front(), which is undefined on an empty vector.
std::string FirstChosen(const ChooserResult& result) {
  if (result.outcome != ChooserResult::Outcome::kChosen || result.paths.empty()) return {};
  return result.paths.front();
}

// Length of the UTF-8 sequence starting at `i`, or 0 when it is not a valid one.
std::size_t SequenceLength(const std::string& s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte alone gives the length. 0x80 to 0xC1 and anything above 0xF4 cannot start a
  // character, so they give 0.
  std::size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return len;
}

}  // namespace

std::string PrefixInUtf16Units(const std::string& text, std::size_t units) {
  std::size_t used = 0, i = 0;
  while (i < text.size()) {
    std::size_t len = SequenceLength(text, i);
    std::size_t need = len == 4 ? 2 : 1;  // beyond the BMP a character takes a surrogate pair
    // Testing before adding keeps a pair whole: with 2 units, "a" followed by an emoji uses 1, the
    // emoji would make 3, and the result is "a".
    if (used + need > units) break;
    used += need;
    // An invalid byte must still advance by one, or the loop would never end.
    i += len == 0 ? 1 : len;
  }
  return text.substr(0, i);
}

std::string ShowSaveAsDialog(const std::string& default_path, bool overwrite_prompt) {
  ChooserRequest request;
  request.kind = ChooserRequest::Kind::kSaveFile;
  request.title = "Save As";
  request.initialName = PrefixInUtf16Units(default_path, kMaxDialogPathUnits);
  request.overwritePrompt = overwrite_prompt;
  request.filters = {kAllFiles};
  return FirstChosen(platform::RunFileChooser(request));
}

std::string ShowOpenFileDialog() {
  ChooserRequest request;
  request.kind = ChooserRequest::Kind::kOpenFile;
  request.title = "Open File";
  request.filters = {kAllFiles, kCodeAndText};
  return FirstChosen(platform::RunFileChooser(request));
}

FileSelection ShowSelectFilesDialog() {
  ChooserRequest request;
  request.kind = ChooserRequest::Kind::kOpenFiles;
  request.title = "Select Files";
  ChooserResult result = platform::RunFileChooser(request);
  FileSelection selection;
  if (result.outcome == ChooserResult::Outcome::kFailed)
    selection.error = "Cannot select files (HRESULT " + std::to_string(result.failure) + ").";
  else if (result.outcome == ChooserResult::Outcome::kChosen)
    selection.paths = std::move(result.paths);
  return selection;
}

std::string ShowSelectFolderDialog() {
  ChooserRequest request;
  request.kind = ChooserRequest::Kind::kFolder;
  request.title = "Select Folder";
  return FirstChosen(platform::RunFileChooser(request));
}

}  // namespace drelk
