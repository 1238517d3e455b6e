#!/usr/bin/env bash
# Cross-compiles the device subsystem on its own (the CPU runtime and the
# programs' kernels, without GL) for aarch64 with Debian's
# g++-aarch64-linux-gnu, so that the x86-only parts (intrinsics, cpuid, the
# AVX2 objects) stay guarded. Builds into build-aarch64-device/ (CROSS_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CROSS_BUILD_DIR:-$root/build-aarch64-device}
compiler=${CROSS_CXX:-aarch64-linux-gnu-g++}
if ! command -v "$compiler" >/dev/null; then
  echo "cross-device.sh: $compiler not found (Debian package g++-aarch64-linux-gnu)" >&2
  exit 1
fi
cmake -S "$root/device" -B "$build" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-8}"
echo "cross-device.sh: device layer built for aarch64 in $build"
