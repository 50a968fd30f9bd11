#pragma once
// The system's modal file dialogs. Each call blocks until the dialog closes and returns
// UTF-8 paths; a backslash in a returned path is part of a file name and stays as it is.
#include <string>
#include <vector>

namespace drelk {

struct FileSelection {
  std::string error;               // empty unless the dialog failed
  std::vector<std::string> paths;  // in the order the dialog gave them
};

// The longest default path handed to the save dialog, in UTF-16 code units.
constexpr std::size_t kMaxDialogPathUnits = 32767;

// The chosen path, or "" when the user cancelled or the dialog failed.
std::string ShowSaveAsDialog(const std::string& default_path, bool overwrite_prompt);
std::string ShowOpenFileDialog();
FileSelection ShowSelectFilesDialog();
std::string ShowSelectFolderDialog();

// The longest prefix of `text` that fits in `units` UTF-16 code units, cut between
// characters (a byte that is no valid UTF-8 counts as one unit).
std::string PrefixInUtf16Units(const std::string& text, std::size_t units);

}  // namespace drelk
