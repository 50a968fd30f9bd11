#!/usr/bin/env bash
# Installs what is missing, builds drelk and its tests with AddressSanitizer and UBSan
# (build-test/), and runs every test under a virtual X server. Exits with ctest's status.
#   ./test.sh --tsan   builds with ThreadSanitizer instead (build-tsan/) and runs the tests not
#                      labelled gui.
# Every other argument goes to ctest (./test.sh -L editor, ./test.sh -R NAME).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

tsan=0
ctest_args=()
for arg in "$@"; do
  if [ "$arg" = "--tsan" ]; then tsan=1; else ctest_args+=("$arg"); fi
done

cmake_args=$("$here/scripts/install-deps.sh" --cmake-args | tail -n 1)
if [ "$tsan" -eq 1 ]; then
  build="$here/build-tsan"
  sanitize=thread
else
  build="$here/build-test"
  sanitize=ON
fi
# shellcheck disable=SC2086
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRELK_SANITIZE=$sanitize \
  -DDRELK_TESTS=ON -DDRELK_WERROR=ON $cmake_args >/dev/null
. "$here/scripts/build-jobs.sh"
echo "test.sh: building with $build_jobs parallel jobs ($build_jobs_reason)" >&2
cmake --build "$build" -j "$build_jobs"

if [ "$tsan" -eq 1 ]; then
  # halt_on_error: a race fails its test at once, with the report in the test's output.
  export TSAN_OPTIONS="suppressions=$here/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
  ctest_args=(-LE gui "${ctest_args[@]}")
else
  # Mesa's GL driver keeps a few allocations of its own at exit; they are suppressed by name.
  export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
  # The leak checker of this toolchain follows the blocks of __tls_get_addr and, in some test
  # programs, scans a stale dynamic-TLS range at exit and crashes ("Tracer caught signal 11" in
  # ScanRangeForPointers) after the tests passed; static TLS and every stack are still scanned.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
# Mesa's software renderer starts a thread per core for every window; many window tests run
# at once, and LeakSanitizer has to stop every live thread at exit. Render in the calling
# thread instead.
export LP_NUM_THREADS=0
# Mesa's shader disk cache runs a thread of its own too; without it LeakSanitizer's stop of
# the threads at exit no longer crashes now and then.
export MESA_SHADER_CACHE_DISABLE=true
jobs=$(nproc)
cd "$build"
run_ctest() {
  # -noreset: the server would otherwise reset whenever its last client leaves, refusing a test
  # that connects in that moment ("Failed to open display"). xvfb-run waits until it accepts.
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --output-on-failure -j "$jobs" "$@"
}

set +e
run_ctest "${ctest_args[@]}"
status=$?
set -e
[ "$status" -eq 0 ] && exit 0

# LeakSanitizer's tracer, which stops every thread at exit, now and then crashes on a thread
# that is just ending ("Tracer caught signal") after the test itself passed. Only a failure
# with that signature runs once more; any other failure fails the run as it stands.
mapfile -t verdict < <(/usr/bin/python3 "$here/scripts/tracer-failures.py" "$build/Testing/Temporary/LastTest.log")
tracer=() other=()
for line in "${verdict[@]}"; do
  case "$line" in
    tracer\ *) tracer+=("${line#tracer }") ;;
    other\ *) other+=("${line#other }") ;;
  esac
done
if [ "${#other[@]}" -gt 0 ] || [ "${#tracer[@]}" -eq 0 ]; then
  echo "test.sh: ${#other[@]} test(s) failed without the sanitizer tracer's crash signature; no test is rerun" >&2
  exit "$status"
fi
echo "test.sh: rerunning ${#tracer[@]} test(s) whose only fault was the sanitizer tracer's crash at exit (\"Tracer caught signal\"):" >&2
printf '  %s\n' "${tracer[@]}" >&2
# ctest's regular expressions: escape what they treat as special.
pattern=$(printf '%s\n' "${tracer[@]}" | sed 's/[][\\.*+?^$|()]/\\&/g' | paste -sd '|')
pattern="^($pattern)\$"
run_ctest -R "$pattern"
