#!/usr/bin/env bash
# Makes docs/screenshots/ from the real client against a real host under Xvfb, at 100 % and 200 %.
# Usage: tools/screenshots.sh [build directory, default build/test]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build/test}" && pwd)
cmake --build "$build_dir" --target client_screens --parallel 4
export ZINNOW_SOURCE_DIR=$source_dir ZINNOW_BINARY_DIR=$build_dir
# Under a real X server the desktop libraries (D-Bus) keep allocations past the end.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
mkdir -p "$source_dir/docs/screenshots"
xvfb-run -a -s "-screen 0 1280x900x24" "$build_dir/bin/client_screens"
ZINNOW_SHOT_SCALE=200 QT_SCALE_FACTOR=2 xvfb-run -a -s "-screen 0 2560x1800x24" \
  "$build_dir/bin/client_screens"
