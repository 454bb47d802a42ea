#!/usr/bin/env bash
# Compiles every source and the version resource for 64-bit Windows with
# MinGW-w64 (syntax and warnings only, nothing is linked), so the Windows-only
# branches are checked here too.
# Needs a configured build (for the generated export headers and the runtime's
# headers) and Debian's g++-mingw-w64-x86-64-posix.
set -euo pipefail
cd "$(dirname "$0")/.."

check=check-windows
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
command -v "$cxx" >/dev/null || { echo "$check: $cxx not found (scripts/setup.sh --windows-check installs it)" >&2; exit 1; }
. scripts/configured-runtime.sh
for generated in generated/quillmere/QuillmereExport.h generated/talvenor/TalvenorExport.h plugin/version.rc; do
  [ -f "$build_dir/$generated" ] || fail "$build_dir/$generated is missing: configure $build_dir again"
done

# Only the header-only parts of the Linux installs, without the Linux system headers.
headers=$(mktemp -d)
trap 'rm -rf "$headers"' EXIT
ln -s /usr/include/fmt "$headers/fmt"
ln -s /usr/include/boost "$headers/boost"
ln -s /usr/include/eigen3/Eigen "$headers/Eigen"

common=(-std=c++17 -fsyntax-only -Wall -Wextra -Werror -DORT_API_MANUAL_INIT -DFMT_HEADER_ONLY
        -I. -Ihost/include -Ihost -I"$build_dir/generated" -I"$headers" -I"$include")
status=0
for f in host/src/*.cpp; do "$cxx" "${common[@]}" -Dtalvenor_EXPORTS "$f" || status=1; done
for f in conversion/*.cpp engine/*.cpp plugin/*.cpp; do "$cxx" "${common[@]}" -fopenmp -Dquillmere_EXPORTS "$f" || status=1; done
for f in host/app/*.cpp; do "$cxx" "${common[@]}" "$f" || status=1; done
# The version resource, as configured for the library.
windres=${MINGW_WINDRES:-x86_64-w64-mingw32-windres}
"$windres" "$build_dir/plugin/version.rc" -O coff -o "$headers/version.o" || status=1
[ $status -eq 0 ] && echo "check-windows: all sources and the version resource compile for Windows"
exit $status
