#!/usr/bin/env bash
# Builds the Debian package: configures build-pkg with Debian's build flags
# (hardening included), without tests and benchmarks, builds the programs and
# runs CPack. Prints the package's path as its last line.
#   scripts/package.sh [BUILD-DIR]    (default build-pkg)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
intlzr_install_deps "${INTLZR_BUILD_PACKAGES[@]}" dpkg-dev file

dir=${1:-build-pkg}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DINTLZR_BENCHMARKS=OFF \
    "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build "$dir" -j "$(nproc)"
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/package/*.deb)
echo "$deb"
