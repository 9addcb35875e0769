#!/usr/bin/env bash
# Builds the Debian package: configures a build folder with Debian's build
# flags (hardening included), without tests and benchmarks, builds the
# programs and runs CPack. Prints the package's path as its last line.
#
#   scripts/package.sh [--check] [BUILD-DIR]     (default build-pkg)
#
# --check then tries the package as it is: unpacks it into a fresh temporary
# root (dpkg -x), runs the installed programs' --version, renders the man
# pages (any warning fails), loads the bash completion, dry-runs the
# logrotate set-up (logrotate -d, where installed), and runs lintian
# (any error fails; warnings are shown). Exit status 1 on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

check=0
if [ "${1:-}" = --check ]; then
    check=1
    shift
fi
dir=${1:-build-pkg}
intlzr_install_deps "${INTLZR_BUILD_PACKAGES[@]}" "${INTLZR_PACKAGE_PACKAGES[@]}"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DINTLZR_BENCHMARKS=OFF \
    -DINTLZR_SYSTEMD_UNIT_DIR=/lib/systemd/system -DINTLZR_LOGROTATE_DIR=/etc/logrotate.d \
    "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log" >&2; exit 1; }
debs=("$dir"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package: expected one .deb in $dir/package" >&2; exit 1; }
deb=${debs[0]}
if [ "$check" -eq 0 ]; then
    echo "$deb"
    exit 0
fi

failed=0
fail() {
    echo "package: $*" >&2
    failed=1
}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
version=$(dpkg-deb -f "$deb" Version)
echo "package: $deb, version $version, depends: $(dpkg-deb -f "$deb" Depends)"

# Only the five programs; every file owned by root.
programs=$(cd "$root/usr/bin" && ls | tr '\n' ' ')
[ "$programs" = "intlzr intlzr-records intlzr-report intlzr-station zembrel-bench " ] ||
    fail "usr/bin holds '$programs', not just intlzr, intlzr-records, intlzr-report, intlzr-station and zembrel-bench"
not_root=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
[ -z "$not_root" ] || fail "files not owned by root: $not_root"

# The installed programs, with nothing in the environment but a simulated
# device: --version answers before any setting is read.
for p in intlzr zembrel-bench intlzr-records intlzr-report intlzr-station; do
    out=$(env -i ZEMBREL_DEVICE=sim "$root/usr/bin/$p" --version </dev/null) || fail "installed $p --version failed"
    case "$out" in
        "$p $version" | "$p $version ("*")") echo "package: installed $p --version: $out" ;;
        *) fail "installed $p --version printed '$out', not '$p $version'" ;;
    esac
done

# The shipper's service: shipped, never enabled (no link to it in the package).
unit="$root/lib/systemd/system/intlzr-records.service"
[ -f "$unit" ] || fail "no service unit lib/systemd/system/intlzr-records.service"
[ -z "$(find "$root" -type l -name 'intlzr-records.service')" ] || fail "the service is enabled in the package"
# systemd reads it without a complaint (the program named as installed here).
if command -v systemd-analyze >/dev/null; then
    checked="$root/intlzr-records.service"
    sed "s|/usr/bin/intlzr-records|$root/usr/bin/intlzr-records|" "$unit" >"$checked"
    unit_out=$(systemd-analyze verify --man=no "$checked" 2>&1) || fail "systemd-analyze verify: $unit_out"
    [ -z "$unit_out" ] || fail "systemd-analyze verify: $unit_out"
    rm -f "$checked"
fi

# The record file's rotation: a configuration file of the package, for the
# file the service follows, read by logrotate without a complaint (a dry run,
# -d, on the set-up as installed, with a state file of its own).
rotate="$root/etc/logrotate.d/intlzr-records"
if [ ! -f "$rotate" ]; then
    fail "no logrotate set-up etc/logrotate.d/intlzr-records"
else
    dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles 2>/dev/null | grep -qx /etc/logrotate.d/intlzr-records ||
        fail "etc/logrotate.d/intlzr-records is not a configuration file of the package (conffiles)"
    followed=$(sed -n 's|^ExecStart=.* \(/[^ ]*\.jsonl\) .*|\1|p' "$unit")
    grep -q "^$followed {" "$rotate" || fail "the logrotate set-up does not rotate $followed, the file the service follows"
    grep -q '^ *copytruncate' "$rotate" || fail "the logrotate set-up does not copytruncate (intlzr keeps its record file open)"
    if command -v logrotate >/dev/null || [ -x /usr/sbin/logrotate ]; then
        rotate_out=$(PATH="$PATH:/usr/sbin" logrotate -d -s "$root/logrotate.state" "$rotate" 2>&1) ||
            fail "logrotate -d: $rotate_out"
        ! echo "$rotate_out" | grep -qiE '^error|unknown|bad ' || fail "logrotate -d: $rotate_out"
    else
        echo "package: logrotate not installed; its dry run of etc/logrotate.d/intlzr-records not made"
    fi
fi

# The man pages, rendered by groff and by man, without a single warning.
for p in intlzr zembrel-bench intlzr-records intlzr-report intlzr-station; do
    page="$root/usr/share/man/man1/$p.1.gz"
    [ -f "$page" ] || { fail "no man page $p.1.gz"; continue; }
    warnings=$(zcat "$page" | groff -ww -man -z 2>&1 >/dev/null || echo "groff failed")
    warnings+=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || echo "man failed")
    [ -z "$warnings" ] || fail "man page $p.1: $warnings"
done

# The completion loads from where bash-completion looks for it, under each name.
for p in intlzr zembrel-bench intlzr-records intlzr-report intlzr-station; do
    bash --norc -c 'source "$1" && complete -p "$2" >/dev/null' _ \
        "$root/usr/share/bash-completion/completions/$p" "$p" || fail "completion for $p does not load"
done

lintian_status=0
lintian_out=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1) || lintian_status=$?
lintian_out=$(echo "$lintian_out" | grep -v 'running with root privileges' || true)
[ -z "$lintian_out" ] || echo "$lintian_out"
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors (status $lintian_status)"
if [ "$failed" -ne 0 ]; then
    echo "package: FAILED" >&2
    exit 1
fi
echo "package: $deb passed (installed into a temporary root, man pages, completion, lintian)"
echo "$deb"
