#!/usr/bin/env bash
# The package in a clean chroot, with piuparts: installation and purge, installation after a purge
# (--install-purge-install), and an upgrade from the previous build (the same package at a lower
# version, offered by a local repository inside the chroot), none of them ignoring any path. The
# scripts in piuparts-scripts/ enable the system unit as an administrator would, put an office's
# data into the install root, and check that purge forgets the unit's enable state, keeps that data
# and takes back the rest, and that an upgrade leaves a configured root byte for byte as it was.
#   usage: tests/install/piuparts-check.sh path/to/vantrel_VERSION_ARCH.deb
# The chroot comes from the Debian archive this machine's apt already uses (debootstrap, minbase,
# with systemd, the init system the package is made for: systemd-sysusers makes its user, and a
# systemd the package pulled into the chroot would leave its own files there after its purge);
# its base tarball is kept in /var/cache/vantrel-piuparts (or $VANTREL_PIUPARTS_CACHE) between
# runs and made again after a week. An archive that cannot be reached fails the check. As root.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

[ $# -eq 1 ] || { echo "usage: piuparts-check.sh PACKAGE.deb" >&2; exit 2; }
deb=$(realpath "$1")
[ "$(id -u)" -eq 0 ] || { echo "piuparts-check: run as root" >&2; exit 2; }
for tool in piuparts debootstrap dpkg-scanpackages; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup-deps)" >&2; exit 1; }
done

# The release of this machine, and the archive apt fetches it from (deb822 sources, else the
# one-line sources.list).
. /etc/os-release
release=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
archive=$(awk -v rel="$release" '
    /^URIs:/ { uris = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == rel) found = uris }
    /^$/ { uris = "" }
    END { print found }' /etc/apt/sources.list.d/*.sources 2>/dev/null)
if [ -z "$archive" ]; then
    archive=$(awk -v rel="$release" '$1 == "deb" && $3 == rel { print $2; exit }' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null)
fi
[ -n "$archive" ] || { echo "FAIL: no archive for $release in apt's sources" >&2; exit 1; }
archive=${archive%/}

work=$(mktemp -d "${TMPDIR:-/tmp}/piuparts-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! /usr/lib/apt/apt-helper download-file "$archive/dists/$release/Release" "$work/Release" >"$work/reach.log" 2>&1; then
    echo "FAIL: the Debian archive $archive cannot be reached; piuparts not run" >&2
    cat "$work/reach.log" >&2
    exit 1
fi

cache=${VANTREL_PIUPARTS_CACHE:-/var/cache/vantrel-piuparts}
base=$cache/$release-minbase-systemd.tgz
mkdir -p "$cache"
if [ ! -s "$base" ] || [ -n "$(find "$base" -mtime +7)" ]; then
    echo "== debootstrap --variant=minbase --include=systemd $release from $archive"
    chroot=$work/chroot
    if ! debootstrap --variant=minbase --include=systemd "$release" "$chroot" "$archive" >"$work/debootstrap.log" 2>&1; then
        tail -20 "$work/debootstrap.log" >&2
        echo "FAIL: debootstrap from $archive failed" >&2
        exit 1
    fi
    tar -C "$chroot" -czf "$base.new" . && mv "$base.new" "$base"
    rm -rf "$chroot"
fi

# The previous build: this package at a lower version, in a repository piuparts installs it from
# before it upgrades to the package under test.
version=$(dpkg-deb -f "$deb" Version)
repo=$work/repo
mkdir -p "$repo" "$work/old"
dpkg-deb -R "$deb" "$work/old"
sed -i "s/^Version: .*/Version: $version~previous/" "$work/old/DEBIAN/control"
dpkg-deb --root-owner-group -Zxz -b "$work/old" "$repo/vantrel_${version}~previous.deb" >/dev/null
(cd "$repo" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null)

echo "== piuparts: install, purge, install after purge, upgrade from $version~previous"
# Only the stated scripts run in the chroot; they are copied so that none is left in the tree.
cp -r "$here/piuparts-scripts" "$work/scripts"
chmod +x "$work/scripts"/*
piuparts -d "$release" -m "$archive" -b "$base" --no-eatmydata --install-purge-install \
    --scriptsdir "$work/scripts" --bindmount "$repo" --extra-repo "deb [trusted=yes] file://$repo ./" \
    --tmpdir "$work" -l "$work/piuparts.log" "$deb" >"$work/piuparts.out" 2>&1
status=$?
grep -E 'PASS:|FAIL:|ERROR:|vantrel-check' "$work/piuparts.log" | grep -v '^ *$' | sed 's/^/  /'
if [ $status -ne 0 ]; then
    echo "--- the end of piuparts' log:" >&2
    tail -60 "$work/piuparts.log" >&2
    echo "FAIL: piuparts" >&2
    exit 1
fi
grep -q 'PASS: Installation, upgrade and purging tests' "$work/piuparts.log" ||
    { echo "FAIL: piuparts did not test the upgrade" >&2; exit 1; }
echo "piuparts: passed"
