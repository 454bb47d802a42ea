#!/usr/bin/env bash
# Builds the plugin and the host program, then runs the host program on the
# bundled model. Arguments go to talvenor-run (default: a generated test image).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
generator=()
command -v ninja >/dev/null && [ ! -f "$build_dir/CMakeCache.txt" ] && generator=(-G Ninja)
cmake -S . -B "$build_dir" "${generator[@]}" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target quillmere talvenor-run

out="$build_dir/run-output"
"$build_dir/bin/talvenor-run" --model host/app/models/blur3x3.onnx --output-dir "$out" "$@"
