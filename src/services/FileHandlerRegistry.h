#pragma once
// Which plug-in opens a file: handlers claim literal file-name suffixes, are ranked for a
// path and offered the file one by one. Main thread only.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace drelk {

struct FileHandler;

class FileHandlerRegistry {
 public:
  struct Result {
    bool handled = false;  // taken: opened, or accepted and still opening (`pending`)
    std::string handler;   // id of the handler that answered
    std::string error;     // the handler's failure, to show the user
    bool pending = false;
  };
  // Returning `handled` false with an empty `error` refuses the file.
  using Callback = std::function<Result(const std::string& path, bool preserve_focus)>;

  static constexpr std::size_t kMaxIdBytes = 256;
  static constexpr std::size_t kMaxExtensions = 128;
  static constexpr std::size_t kMaxExtensionBytes = 128;
  static constexpr int32_t kMinPriority = -1000;
  static constexpr int32_t kMaxPriority = 1000;
  static constexpr std::size_t kMaxActivePaths = 8;

  // On failure writes the reason into `error`, drops the record and changes nothing.
  bool Register(FileHandler handler, std::string& error);
  // Removes every handler with this id.
  void Remove(const std::string& id);
  // Copies of the handlers that claim the path's file name, best first.
  std::vector<FileHandler> HandlersFor(const std::string& path) const;
  // Offers the file to the matching handlers (only to `preferred_id` when that is not
  // empty) until one takes it or fails. A callback's exception reaches the caller.
  Result Open(std::string path, bool preserve_focus, std::string preferred_id);

 private:
  bool IsRegistered(const std::string& id) const;

  std::vector<FileHandler> handlers_;  // registration order
  std::set<std::string> activePaths_;         // paths whose Open is running
};

struct FileHandler {
  std::string id;
  std::string owner;  // the plug-in that registered it
  std::string label;
  std::vector<std::string> extensions;  // lower-case, leading ".", sorted, unique once registered
  int32_t priority = 0;                 // higher ranks first
  FileHandlerRegistry::Callback callback;
};

}  // namespace drelk
