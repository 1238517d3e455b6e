#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demos need.
# Runs apt-get only for what is missing; needs root (or sudo) for that.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  freeglut3-dev libgl-dev libglu1-mesa-dev libx11-dev libgl1-mesa-dri
  zlib1g-dev libpng-dev libjpeg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils imagemagick
  python3 python3-pil python3-numpy
  libstb-dev libzip-dev libunarr-dev
  clang libclang-rt-14-dev
  libdeflate-dev libisal-dev libssl-dev libb2-dev libarchive-dev khronos-api
  g++-aarch64-linux-gnu
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
