#pragma once
// Cryptographic random bytes from the kernel (getrandom).
#include <cstddef>

namespace drelk::platform {

// Fills `out` with `size` random bytes; false when the kernel cannot supply them.
bool RandomBytes(void* out, std::size_t size);

// Tests make the generator fail to reach the paths that handle it.
void SetRandomFailureForTesting(bool fail);

}  // namespace drelk::platform
