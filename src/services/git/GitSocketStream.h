#pragma once
// libgit2's plain socket stream (also under its TLS stream) replaced by one that waits with
// poll(): connects and reads give up after 10 s without progress, and a cancelled request is
// seen within a slice, so a stalled server cannot hold an operation or its client forever.
namespace drelk {

inline constexpr int kGitSocketLimitMs = 10000;

// Registers the stream for GIT_STREAM_STANDARD; throws libgit2's error on failure.
void RegisterSocketStream();

}  // namespace drelk
