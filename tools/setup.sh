#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the examples and the
# plots need. Run as root (or through sudo).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  g++ cmake make ninja-build pkg-config \
  libeigen3-dev zlib1g-dev libsuitesparse-dev libmuparser-dev libtomlplusplus-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  petsc-dev libmumps-dev openmpi-bin libopenmpi-dev libmetis-dev \
  libnetcdf-dev libgmsh-dev netcdf-bin \
  python3 python3-matplotlib python3-vtk9 python3-netcdf4 python3-xarray gmsh valgrind clang libclang-rt-14-dev \
  time >/dev/null
