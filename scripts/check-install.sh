#!/usr/bin/env bash
# Checks the install as a user meets it. The plugin is built against runtime
# installs (ONNXRUNTIME_ROOT with include/ and lib/) of several layouts, one
# after the other in one build folder, reconfigured each time:
#   release  lib/libonnxruntime.so -> .so.1 -> .so.1.x.y, as the release archives
#   absolute lib/libonnxruntime.so.1 -> /elsewhere/libonnxruntime.so.1.x.y
#   single   lib/libonnxruntime.so, one file and no link, as the NuGet package
#   folder   lib/libonnxruntime.so.1 -> ../store/libonnxruntime.so.1.x.y
# Each time the build folder and the install must hold one copy of the library
# and relative links beside it; the install is made, the runtime's tree deleted
# and the install moved to another folder; then a small find_package(Quillmere)
# consumer is configured, built and run against it.
# Takes the runtime from a configured build (BUILD_DIR, default build/).
set -euo pipefail
cd "$(dirname "$0")/.."

check=check-install
. scripts/configured-runtime.sh
# The release number, from the file's name where it holds one.
version=$(basename "$real" | sed -n 's/^libonnxruntime\.so\.\([0-9][0-9.]*\)$/\1/p')
[ -n "$version" ] || version=$(cached ONNXRUNTIME_VERSION)
[ -n "$version" ] || fail "cannot tell the runtime's version from $real"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
full=libonnxruntime.so.$version

# make_runtime LAYOUT DIR: a runtime install of that layout in DIR.
make_runtime() {
  local root=$2
  mkdir -p "$root/lib"
  cp -r "$include" "$root/include"
  case $1 in
    release)
      cp "$real" "$root/lib/$full"
      ln -s "$full" "$root/lib/libonnxruntime.so.1"
      ln -s libonnxruntime.so.1 "$root/lib/libonnxruntime.so" ;;
    absolute)
      mkdir -p "$root/elsewhere"
      cp "$real" "$root/elsewhere/$full"
      ln -s "$root/elsewhere/$full" "$root/lib/libonnxruntime.so.1"
      ln -s "$root/lib/libonnxruntime.so.1" "$root/lib/libonnxruntime.so" ;;
    single)
      cp "$real" "$root/lib/libonnxruntime.so" ;;
    folder)
      mkdir -p "$root/store"
      cp "$real" "$root/store/$full"
      ln -s "../store/$full" "$root/lib/libonnxruntime.so.1"
      ln -s libonnxruntime.so.1 "$root/lib/libonnxruntime.so" ;;
  esac
}

# self_contained WHAT DIR: one regular libonnxruntime file in DIR, and every
# link beside it relative and resolving to it.
self_contained() {
  local what=$1 dir=$2 files link target
  files=$(find "$dir" -maxdepth 1 -name 'libonnxruntime.so*' -type f | wc -l)
  [ "$files" -eq 1 ] || fail "$what holds $files copies of the runtime library instead of one and its links"
  while IFS= read -r link; do
    target=$(readlink "$link")
    case $target in /* | */*) fail "$what: $(basename "$link") -> $target is not a link beside it" ;; esac
    [ -f "$link" ] || fail "$what: $(basename "$link") -> $target leads nowhere"
  done < <(find "$dir" -maxdepth 1 -name 'libonnxruntime.so*' -type l)
}

for layout in release absolute single folder; do
  runtime=$work/runtime-$layout
  make_runtime "$layout" "$runtime"
  configured=()
  [ -f "$work/build/CMakeCache.txt" ] || configured=("${generator[@]}")
  cmake -S . -B "$work/build" "${configured[@]}" -DCMAKE_BUILD_TYPE=Release -DONNXRUNTIME_ROOT="$runtime" \
    -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_BUILD_BENCHMARKS=OFF -DQUILLMERE_INSTALL=ON >/dev/null
  cmake --build "$work/build" --parallel "$(nproc)" --target quillmere >/dev/null
  self_contained "the build folder ($layout layout)" "$work/build/bin"
  cmake --install "$work/build" --prefix "$work/installed" >/dev/null
  rm -rf "$runtime"
  mv "$work/installed" "$work/moved"

  self_contained "the install ($layout layout)" "$work/moved/lib"
  if grep -rlF -e "$PWD" -e "$runtime" -e "$work/build" -e "$work/installed" "$work/moved/lib/cmake"; then
    fail "the package names a path outside its own install ($layout layout)"
  fi

  cmake -S tests/install -B "$work/consumer" "${generator[@]}" -DCMAKE_PREFIX_PATH="$work/moved" >/dev/null
  cmake --build "$work/consumer" >/dev/null
  "$work/consumer/consumer" host/app/models/blur3x3.onnx >/dev/null ||
    fail "the consumer fails on the moved install ($layout layout)"
  rm -rf "$work/moved" "$work/consumer"
  echo "check-install: $layout layout: the moved install serves a find_package consumer"
done
