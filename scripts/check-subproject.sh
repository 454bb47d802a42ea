#!/usr/bin/env bash
# Builds the plugin as part of another project (tests/subproject), once through
# add_subdirectory and once through FetchContent, each time with the parent's
# own OnnxRuntime::onnxruntime defined first. Checks that the parent's runtime
# is used (nothing restored), that nothing lands in the root of the parent's
# binary folder, that the parent's build type is left alone, and that a
# program of the parent links Quillmere::quillmere and runs, and that the host
# program loads the plugin from the folder it was built in.
# Takes the runtime from a configured build (BUILD_DIR, default build/).
set -euo pipefail
cd "$(dirname "$0")/.."

check=check-subproject
. scripts/configured-runtime.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# The parent's runtime, in a folder of its own.
mkdir -p "$work/runtime/lib"
cp -r "$include" "$work/runtime/include"
cp "$real" "$work/runtime/lib/libonnxruntime.so"
ln -s libonnxruntime.so "$work/runtime/lib/libonnxruntime.so.1"

for way in add_subdirectory FetchContent; do
  parent=$work/parent-$way
  cmake -S tests/subproject -B "$parent" "${generator[@]}" \
    -DQUILLMERE_SOURCE_DIR="$PWD" -DPARENT_ONNXRUNTIME_ROOT="$work/runtime" -DPARENT_INCLUDE_WITH="$way" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configuring the parent ($way) fails"; }
  cmake --build "$parent" --parallel "$(nproc)" --target quillmere talvenor-run consumer >"$work/build.log" 2>&1 ||
    { tail -n 50 "$work/build.log" >&2; fail "building in the parent ($way) fails"; }

  for name in generated bin lib; do
    [ ! -e "$parent/$name" ] || fail "$name/ landed in the root of the parent's binary folder ($way)"
  done
  if [ "$way" = add_subdirectory ]; then
    [ ! -e "$parent/_deps" ] || fail "_deps/ landed in the root of the parent's binary folder ($way)"
  fi
  restored=$(find "$parent" -name 'onnxruntime-restore*' | head -n 1)
  [ -z "$restored" ] || fail "the runtime was restored although the parent defines its own ($way): $restored"
  grep -qx 'CMAKE_BUILD_TYPE:STRING=' "$parent/CMakeCache.txt" ||
    fail "the parent's build type was set: $(grep '^CMAKE_BUILD_TYPE:' "$parent/CMakeCache.txt")"
  plugin=$(find "$parent" -name 'libquillmere.so' | head -n 1)
  [ -n "$plugin" ] || fail "no libquillmere.so in the parent's build ($way)"

  "$parent/consumer" host/app/models/blur3x3.onnx >/dev/null 2>&1 || fail "the parent's program fails ($way)"
  # A host loads the plugin by path; its folder must hold what it needs.
  "$(dirname "$plugin")/talvenor-run" --model host/app/models/blur3x3.onnx --output-dir "$work/out-$way" \
    >"$work/run.log" 2>&1 || { cat "$work/run.log" >&2; fail "the plugin built in the parent does not load ($way)"; }
  echo "check-subproject: $way: the parent's program links the plugin and runs"
done
