# Sourced by the checks that take the runtime from a configured build. Sets
# build_dir, cache, include (the runtime's headers), library (the library the
# build used) and real (the file it resolves to), and defines fail and cached.
# The caller sets check to its own name for the messages.

fail() { echo "$check: $*" >&2; exit 1; }

build_dir=${BUILD_DIR:-build}
cache=$build_dir/CMakeCache.txt
[ -f "$cache" ] || fail "configure $build_dir first (scripts/test.sh does); the runtime is taken from it"
cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -n 1; }
include=$(cached QUILLMERE_USED_ONNXRUNTIME_INCLUDE_DIR)
library=$(cached QUILLMERE_USED_ONNXRUNTIME_LOCATION)
[ -n "$include" ] && [ -n "$library" ] ||
  fail "$build_dir names no runtime (QUILLMERE_USED_ONNXRUNTIME_*): configure it again with this source tree"
[ -f "$include/onnxruntime_cxx_api.h" ] || fail "$build_dir's runtime headers are gone: $include"
real=$(readlink -f "$library") && [ -f "$real" ] || fail "$build_dir's runtime library is gone: $library"
