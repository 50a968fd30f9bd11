#!/usr/bin/env bash
# Installs what is missing, builds drelk (Release, build/) and starts it on the given
# arguments; the workspace defaults to the current folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cmake_args=$("$here/scripts/install-deps.sh" --cmake-args | tail -n 1)
# shellcheck disable=SC2086
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRELK_TESTS=OFF -DDRELK_WERROR=ON $cmake_args >/dev/null
. "$here/scripts/build-jobs.sh"
echo "run.sh: building with $build_jobs parallel jobs ($build_jobs_reason)" >&2
cmake --build "$here/build" -j "$build_jobs" --target drelk
if [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: no DISPLAY is set, so drelk has no screen to open its window on." >&2
  echo "Run it on a virtual one instead:  xvfb-run -a $here/build/drelk ${*:-.}" >&2
  exit 1
fi
exec "$here/build/drelk" "$@"
