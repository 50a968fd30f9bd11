#pragma once
// The argument parser of the local Git operations and the opener of the repository that
// holds the request's working directory.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct git_repository;

namespace drelk {

struct GitArguments {
  std::string operation;
  std::string revision = "HEAD";
  std::string message;
  std::string stage;
  bool nul_terminated = false;
  bool cached = false;
  bool relative = false;
  bool log_nul_format = false;
  bool name_status = false;
  bool empty_format = false;
  bool include_untracked = false;
  uint64_t skip = 0;
  uint64_t max_count = 10;
  std::vector<std::string> paths;
};

GitArguments ParseGitArguments(const std::vector<std::string>& arguments);

// Digits only, at most `bound`: "Invalid history limit" / "History limit exceeded".
uint64_t ParseGitNumber(const std::string& text, uint64_t bound);

// A handle lent by the repository cache is not freed with it.
struct GitRepositoryDeleter {
  bool owned = true;
  void operator()(git_repository* repository) const;
};
using GitRepositoryHandle = std::unique_ptr<git_repository, GitRepositoryDeleter>;

struct WorkingRepository {
  GitRepositoryHandle repository;
  // The request folder inside the work tree: empty at the root, else "a/b/" with a trailing "/".
  std::string prefix;

  git_repository* get() const { return repository.get(); }
};

class MissingRepository : public std::runtime_error {
 public:
  MissingRepository() : std::runtime_error("No Git repository in this folder") {}
};

WorkingRepository OpenWorkingRepository(const std::string& workingDirectory);
// The request folder's place in an opened repository: fails for a bare one, sets the prefix.
void DescribeWorkingRepository(WorkingRepository& opened, const std::string& workingDirectory);

}  // namespace drelk
