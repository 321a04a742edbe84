#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# With the argument "fuzz" also the compiler of the fuzz targets.
set -euo pipefail
pkgs=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libnetcdf-dev libnetcdf-c++4-dev netcdf-bin
  libxml2-utils gdal-bin
  python3 python3-numpy python3-scipy python3-netcdf4 python3-gdal python3-pil
  imagemagick python3-ephem inotify-tools
)
if [ "${1:-}" = fuzz ]; then pkgs+=(clang libomp-dev); fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
