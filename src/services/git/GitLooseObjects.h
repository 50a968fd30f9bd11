#pragma once
// Loose objects read with a bound. libgit2's own loose reader loops for ever on a truncated
// file: its inflate loop asks for more output while zlib, out of input, answers Z_BUF_ERROR,
// which the library takes for "give me a larger buffer". Each repository the built-in Git opens
// gets a reader of its own ahead of the library's, which inflates each loose object once and
// fails, naming it, when the stream ends early, runs long or is damaged; the library's reader
// then never meets a loose file of the repository's own object folder.
#include <git2.h>

namespace drelk {

// Puts the bounded reader in front of the repository's object database; called once, on the
// repository just opened (each call adds a reader).
void GuardLooseObjectReads(git_repository* repository);

// Throws "loose object <id> (stored in <path>) is corrupt" when `id` is a loose object of the
// repository whose file does not inflate to the size its header gives; nothing when it is
// whole or not loose (packed objects are checked by the pack's own reader).
void RequireIntactLooseObject(git_repository* repository, const git_oid& id);

// For checkout notifications: a file the checkout is about to write whose object is damaged
// sets the error and returns -1, before any file is written; 0 otherwise.
int CheckTargetObjectOnNotify(git_repository* repository, const git_diff_file* target);

}  // namespace drelk
