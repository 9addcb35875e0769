#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test dependencies is
# missing on a Debian machine. Sourced by the other scripts.
set -euo pipefail

# What building the programs needs; what the tests, benchmarks and fuzzer add.
# libssl-dev: the simulated card's cipher; nlohmann-json3-dev: the JSON parser
# of the report (headers only, also for the Windows cross-build) and of
# intlzr-records; libpq-dev: intlzr-records; libtomlplusplus-dev: the station
# file's TOML parser (headers only, also for the Windows cross-build).
# libcivetweb-dev: the station's metrics and wall page server.
INTLZR_BUILD_PACKAGES=(cmake g++ ninja-build libssl-dev libpq-dev nlohmann-json3-dev libtomlplusplus-dev
                       libcivetweb-dev)
INTLZR_PACKAGES=("${INTLZR_BUILD_PACKAGES[@]}" make pkg-config libgtest-dev libgmock-dev googletest libssl-dev
                 libbenchmark-dev python3 python3-serial clang libclang-rt-dev
                 chromium fonts-dejavu-core  # chromium: the HTML report rendered in a test
                 postgresql                  # the throw-away server of intlzr-records' tests
                 prometheus)                 # scrapes a station in a test; promtool checks the alert rules
# What making and checking the Debian package adds (scripts/package.sh).
INTLZR_PACKAGE_PACKAGES=(dpkg-dev file gzip groff-base man-db lintian logrotate)
INTLZR_PACKAGES+=("${INTLZR_PACKAGE_PACKAGES[@]}")

# intlzr_install_deps [PACKAGE...]: the given packages, or all of them.
intlzr_install_deps() {
    local wanted=("$@")
    [ ${#wanted[@]} -gt 0 ] || wanted=("${INTLZR_PACKAGES[@]}")
    local missing=()
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    # Another install under way (a fresh machine's own updates) holds the
    # package lock: wait for it, up to 10 minutes, rather than fail.
    local lock=(-o DPkg::Lock::Timeout=600)
    $sudo apt-get "${lock[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq "${missing[@]}" >/dev/null
}
