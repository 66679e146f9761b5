# Shell functions the project's scripts share (./run, ./test, tools/fuzz-long, tools/soak);
# sourced, never run.

# build_logged WHAT LOG ARGS...: `cmake --build ARGS...` with its output in LOG; on failure shows
# the log's messages without the progress lines, says that WHAT failed, and exits 1.
build_logged() {
  local what=$1 log=$2
  shift 2
  if ! cmake --build "$@" >"$log" 2>&1; then
    grep -vE '^\[[0-9]+/[0-9]+\] ' "$log" | tail -n 80
    echo "$what failed; the whole log is $log" >&2
    exit 1
  fi
}

# duration_seconds DURATION: DURATION (90s, 10m, 2h or seconds) in seconds; status 1 for anything
# else, or for none.
duration_seconds() {
  local seconds
  case "$1" in
    *[0-9]s) seconds=${1%s} ;;
    *[0-9]m) seconds=$((${1%m} * 60)) ;;
    *[0-9]h) seconds=$((${1%h} * 3600)) ;;
    *) seconds=$1 ;;
  esac
  [[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || return 1
  echo "$seconds"
}
