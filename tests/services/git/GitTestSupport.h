#pragma once
// libgit2 for tests that call the Git helpers directly, outside a request; the isolated
// environment comes first because libgit2 reads its configuration paths when initialised.
#include <git2.h>

#include "support/GitFixture.h"

namespace drelk::test {

struct GitLibrary {
  GitLibrary() {
    IsolateGitEnvironment();
    git_libgit2_init();
  }
  ~GitLibrary() { git_libgit2_shutdown(); }
  GitLibrary(const GitLibrary&) = delete;
  GitLibrary& operator=(const GitLibrary&) = delete;
};

}  // namespace drelk::test
