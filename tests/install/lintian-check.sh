#!/usr/bin/env bash
# Debian's own checks on the package of this build: cpack makes the .deb under /usr as
# scripts/package does (from this build's binaries, so in seconds), and lintian must report no
# error, no warning and no hardening tag (hardening-no-bindnow, hardening-no-fortify-functions and
# the like are informational: the binary was built without Debian's hardening flags); other
# informational tags are shown only. tests/install/deb-check.sh runs the same check on the Release
# package and installs it. A build made without those flags on purpose (the sanitizer and fuzzing
# builds: fortify does not go with the sanitizers) says so with HARDENING=OFF, and its hardening
# tags are then shown only.
#   usage: lintian-check.sh BUILD_DIR WORK_DIR [HARDENING]
set -uo pipefail

build=$1
work=$2
hardening=${3:-ON}
rm -rf "$work"
mkdir -p "$work"

command -v lintian >/dev/null || { echo "FAIL: lintian is not installed (scripts/setup-deps installs it)" >&2; exit 1; }
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" -D CPACK_INSTALL_PREFIX=/usr >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack failed" >&2
    exit 1
fi
debs=("$work"/vantrel_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: cpack made no vantrel_*.deb in $work" >&2; exit 1; }

# Root is warned against by lintian itself; that line is no tag.
lintian --tag-display-limit 0 --display-info "${debs[0]}" 2>&1 | grep -v '^running with root privileges' | tee "$work/lintian"
status=0
if grep -Eq '^[EW]: ' "$work/lintian"; then
    echo "FAIL: lintian reports $(grep -Ec '^[EW]: ' "$work/lintian") error(s) or warning(s)" >&2
    status=1
fi
if [ "$hardening" != OFF ] && grep -Eq '^[A-Z]: [^ ]+: hardening-' "$work/lintian"; then
    echo "FAIL: lintian finds the agent built without Debian's hardening flags (VANTREL_HARDENING):" >&2
    grep -E '^[A-Z]: [^ ]+: hardening-' "$work/lintian" >&2
    status=1
fi
((status == 0)) || exit 1
if [ "$hardening" = OFF ]; then
    echo "lintian: no error or warning on $(basename "${debs[0]}") (built without hardening flags on purpose)"
else
    echo "lintian: no error, warning or hardening tag on $(basename "${debs[0]}")"
fi
