# Sourced by test.sh and run.sh: sets `build_jobs`, the number of compiles and links to run at
# once, and `build_jobs_reason`, which says how it came about. One job per core, but no more
# than the available memory carries at 1.5 GB a job (an ASan compile or link takes 1.1-1.3 GB,
# and the kernel's out-of-memory killer ends a build that asks for more), and at least one.
drelk_build_jobs() {
  local cores available_kib by_memory
  cores=$(nproc)
  available_kib=$(awk '/^MemAvailable:/ { print $2; exit }' /proc/meminfo 2>/dev/null || true)
  if ! [[ "$available_kib" =~ ^[0-9]+$ ]]; then
    build_jobs=$cores
    build_jobs_reason="$cores cores; available memory unknown"
    return
  fi
  # 1.5 GB = 1572864 KiB
  by_memory=$((available_kib / 1572864))
  [ "$by_memory" -lt 1 ] && by_memory=1
  build_jobs=$((cores < by_memory ? cores : by_memory))
  local tenths=$((available_kib * 10 / 1048576))
  build_jobs_reason="$cores cores, $((tenths / 10)).$((tenths % 10)) GB of memory available at 1.5 GB a job"
}
drelk_build_jobs
