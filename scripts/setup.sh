#!/usr/bin/env bash
# Installs the Debian packages the build needs; quick when they are present.
#   --windows-check  also the MinGW-w64 compiler that scripts/check-windows.sh uses
set -euo pipefail

packages=(
  build-essential cmake ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libboost-locale-dev libboost-filesystem-dev libeigen3-dev
  python3-onnx python3-numpy
)
for option in "$@"; do
  case $option in
    --windows-check) packages+=(g++-mingw-w64-x86-64-posix) ;;
    *) echo "setup: unknown option $option (known: --windows-check)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The ONNX Runtime package is restored with the dotnet CLI when the build is configured.
if [ -z "${ONNXRUNTIME_ROOT:-}" ] && ! command -v dotnet >/dev/null; then
  echo "setup: ONNX Runtime is restored with the dotnet CLI, which is not installed; install the .NET SDK," >&2
  echo "setup: or unpack the runtime's release archive and set ONNXRUNTIME_ROOT to it (README, \"ONNX Runtime\")" >&2
  exit 1
fi
