#!/usr/bin/env bash
# Configures, builds and runs every test. BUILD_DIR and extra CMake arguments may be given:
#   scripts/test.sh                       # build/
#   BUILD_DIR=build-asan scripts/test.sh -DCMAKE_BUILD_TYPE=Debug -DQUILLMERE_SANITIZE=ON
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
[ -f "$build_dir/CMakeCache.txt" ] && generator=()

cmake -S . -B "$build_dir" "${generator[@]}" "$@"
cmake --build "$build_dir" --parallel "$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
