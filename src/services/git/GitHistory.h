#pragma once
// The read-only history and difference operations: diff, log and show, with the patch
// printer they share.
#include <string>

#include <git2.h>

#include "services/git/GitArguments.h"
#include "services/git/GitHandles.h"

namespace drelk {

void RunGitDiff(const WorkingRepository& repository, const GitArguments& arguments);
void RunGitLog(const WorkingRepository& repository, const GitArguments& arguments);
void RunGitShow(const WorkingRepository& repository, const GitArguments& arguments);

// The optional stat block, then the whole patch; `headerPrefix` is removed from the paths of
// file headers (diff --relative).
void PrintDiff(git_diff* diff, bool withStat, const std::string& headerPrefix);
int WriteDiffLine(const git_diff_delta* delta, const git_diff_hunk* hunk, const git_diff_line* line, void* payload);
// The commit's tree against its first parent's, or against nothing for a root commit.
GitDiffPtr DiffCommitToParent(git_repository* repository, git_commit* commit, const git_strarray* pathspec);
// 2024-05-01T14:03:09+02:00, in the signature's own zone.
std::string FormatGitDate(const git_signature& signature);

}  // namespace drelk
