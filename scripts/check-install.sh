#!/usr/bin/env bash
# Checks the install as a user meets it. The plugin is built against a
# release-style runtime install (ONNXRUNTIME_ROOT with include/ and lib/, whose
# library comes as .so -> .so.1 -> .so.1.x.y), installed, its build tree
# deleted and the install moved to another folder; then a small
# find_package(Quillmere) consumer is configured, built and run against it.
# Takes the runtime from a configured build (BUILD_DIR, default build/).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
package=$(ls -d "$build_dir"/_deps/onnxruntime-restore/packages/microsoft.ml.onnxruntime/*/ | head -n 1)
[ -n "$package" ] || { echo "check-install: configure $build_dir first (it restores the runtime)" >&2; exit 1; }
version=$(basename "$package")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# A runtime laid out as its release archives are.
mkdir -p "$work/runtime/lib"
cp -r "$package/build/native/include" "$work/runtime/include"
cp "$package/runtimes/linux-x64/native/libonnxruntime.so" "$work/runtime/lib/libonnxruntime.so.$version"
ln -s "libonnxruntime.so.$version" "$work/runtime/lib/libonnxruntime.so.1"
ln -s libonnxruntime.so.1 "$work/runtime/lib/libonnxruntime.so"

cmake -S . -B "$work/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DONNXRUNTIME_ROOT="$work/runtime" \
  -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_BUILD_BENCHMARKS=OFF -DQUILLMERE_INSTALL=ON >/dev/null
cmake --build "$work/build" --parallel "$(nproc)" --target quillmere
cmake --install "$work/build" --prefix "$work/installed" >/dev/null
rm -rf "$work/build"
mv "$work/installed" "$work/moved"

fail() { echo "check-install: $*" >&2; exit 1; }
copies=$(find "$work/moved/lib" -name 'libonnxruntime.so*' -type f | wc -l)
[ "$copies" -eq 1 ] || fail "the install holds $copies copies of the runtime library instead of one and its links"
if grep -rlF -e "$PWD" -e "$work/runtime" -e "$work/build" -e "$work/installed" "$work/moved/lib/cmake"; then
  fail "the package names a path outside its own install"
fi
rm -rf "$work/runtime"

cmake -S tests/install -B "$work/consumer" "${generator[@]}" -DCMAKE_PREFIX_PATH="$work/moved" >/dev/null
cmake --build "$work/consumer"
"$work/consumer/consumer" host/app/models/blur3x3.onnx
echo "check-install: the moved install serves a find_package consumer"
