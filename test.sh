#!/usr/bin/env bash
# Installs what is missing, builds drelk and its tests with AddressSanitizer and UBSan
# (build-test/), and runs every test under a virtual X server. Exits with ctest's status.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cmake_args=$("$here/scripts/install-deps.sh" --cmake-args | tail -n 1)
# shellcheck disable=SC2086
cmake -S "$here" -B "$here/build-test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRELK_SANITIZE=ON \
  -DDRELK_TESTS=ON $cmake_args >/dev/null
cmake --build "$here/build-test"

# Mesa's GL driver keeps a few allocations of its own at exit; they are suppressed by name.
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
# Mesa's software renderer starts a thread per core for every window; many window tests run
# at once, and LeakSanitizer has to stop every live thread at exit. Render in the calling
# thread instead.
export LP_NUM_THREADS=0
# Mesa's shader disk cache runs a thread of its own too; without it LeakSanitizer's stop of
# the threads at exit no longer crashes now and then.
export MESA_SHADER_CACHE_DISABLE=true
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
jobs=$(nproc)
cd "$here/build-test"
set +e
# LeakSanitizer's tracer, which stops every thread at exit, now and then crashes on a thread
# that is just ending ("Tracer caught signal 11") after the test itself passed: a failed test
# runs once more, and a real failure fails both times.
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure --repeat until-pass:2 -j "$jobs" "$@"
status=$?
exit $status
