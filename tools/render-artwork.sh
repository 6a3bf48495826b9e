#!/bin/sh
# Re-renders resources/pictures/*.jpg and resources/logo.png with the artwork
# tool (tools/artwork). The output is deterministic: every random choice is
# seeded. The logo is set in the embedded Pretendard faces, so run
# tools/subset-fonts.sh first on a fresh tree without them.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DRUZAVIZ_WERROR=ON
fi
cmake --build "$build" --target ruzaviz_artwork
"$build/tools/artwork/ruzaviz_artwork" "$root"
