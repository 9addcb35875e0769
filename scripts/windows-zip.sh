#!/usr/bin/env bash
# Builds the Windows zip: intlzr.exe, intlzr-report.exe, intlzr-station.exe
# and zembrel-bench.exe (statically linked, no DLL needed), the README and its
# docs/ pages, intlzr's licence and the licence texts of what is linked into
# them: the mingw-w64 runtime and winpthreads, GCC's libstdc++ and libgcc
# under the GCC Runtime Library Exception (with the GPL it refers to),
# nlohmann's JSON parser (Expat; intlzr-report, intlzr-station), toml++ (MIT;
# intlzr-station's station file), and libgcrypt and libgpg-error (LGPL 2.1 or
# later; zembrel-bench's card cipher), whose sources and this project's, with
# this script, are what a user needs to relink them.
#
#   scripts/windows-zip.sh      -> build-windows/intlzr-windows-x86_64.zip
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/windows.sh --build
out=build-windows/intlzr-windows-x86_64.zip
stage=$(mktemp -d /tmp/intlzr-zip.XXXXXX)
trap 'rm -rf "$stage"' EXIT
dir="$stage/intlzr"
mkdir -p "$dir/licenses"
programs="intlzr.exe intlzr-report.exe intlzr-station.exe zembrel-bench.exe"
for p in $programs; do
    cp "build-windows/$p" "$dir/"
    x86_64-w64-mingw32-strip "$dir/$p"
done
cp README.md "$dir/README.md"
cp -r docs "$dir/docs"
cp LICENSE "$dir/LICENSE.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$dir/licenses/mingw-w64-runtime-and-winpthreads.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$dir/licenses/gcc-libstdc++-libgcc-runtime-exception.txt"
cp /usr/share/common-licenses/GPL-3 "$dir/licenses/GPL-3.txt"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$dir/licenses/nlohmann-json.txt"
cp /usr/share/doc/libtomlplusplus-dev/copyright "$dir/licenses/tomlplusplus.txt"
cp /usr/share/doc/libgcrypt-mingw-w64-dev/copyright "$dir/licenses/libgcrypt.txt"
cp /usr/share/doc/libgpg-error-mingw-w64-dev/copyright "$dir/licenses/libgpg-error.txt"
cp /usr/share/common-licenses/LGPL-2.1 "$dir/licenses/LGPL-2.1.txt"
rm -f "$out"
(cd "$stage" && zip -q -r -X "$OLDPWD/$out" intlzr)
echo "windows-zip: $out"
unzip -l "$out"
