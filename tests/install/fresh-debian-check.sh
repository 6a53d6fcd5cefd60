#!/usr/bin/env bash
# The package on a fresh Debian 12: a minimal bookworm system made by debootstrap (kept as a pristine
# copy under $VANTREL_FRESH_DIR, default /var/tmp/vantrel-fresh, and copied for every run), where
# `apt-get install --no-install-recommends ./vantrel_*.deb` must bring everything the agent needs. The installed agent then
# runs headless in that system against the simulated service and a seeded desk database (made on
# this machine, which has the Firebird tools) until a ficha is imported and confirmed, ends on
# SIGTERM, and the package is removed. Needs root, debootstrap and the network; takes minutes.
#   usage: tests/install/fresh-debian-check.sh [path/to/vantrel_VERSION_ARCH.deb]
set -uo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-debian-check: run as root" >&2
    exit 2
fi
command -v debootstrap >/dev/null || { echo "fresh-debian-check: needs debootstrap" >&2; exit 2; }

# The simulated service comes from the development build (build, or $VANTREL_BUILD_DIR).
build=${VANTREL_BUILD_DIR:-build}
if [ $# -ge 1 ]; then
    deb=$(realpath "$1")
else
    deb=$(scripts/package) || { echo "fresh-debian-check: scripts/package failed" >&2; exit 1; }
fi
sim=$build/vantrel-simservice
[ -f "$deb" ] || { echo "fresh-debian-check: no package at $deb" >&2; exit 1; }
[ -x "$sim" ] || { echo "fresh-debian-check: no simulated service at $sim" >&2; exit 1; }
version=$(sed -n 's/^project(vantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
step() { echo "== $*"; }

base=${VANTREL_FRESH_DIR:-/var/tmp/vantrel-fresh}
pristine=$base/root
if [ ! -x "$pristine/usr/bin/apt-get" ]; then
    step "debootstrap bookworm into $pristine"
    rm -rf "$pristine"
    debootstrap --variant=minbase bookworm "$pristine" http://deb.debian.org/debian >"$base/debootstrap.log" 2>&1 ||
        { tail -20 "$base/debootstrap.log" >&2; echo "fresh-debian-check: debootstrap failed" >&2; exit 1; }
fi

sys=$(mktemp -d "$base/run.XXXXXX")
mounted=()
cleanup() {
    [ -n "${agent:-}" ] && kill "$agent" 2>/dev/null
    [ -n "${simpid:-}" ] && kill "$simpid" 2>/dev/null
    wait 2>/dev/null
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}"; done
    # Never remove through a mount that is still there: /dev and /proc are the machine's own.
    for m in "${mounted[@]}"; do
        if mountpoint -q "$m"; then
            echo "fresh-debian-check: $m still mounted; $sys left in place" >&2
            return
        fi
    done
    rm -rf --one-file-system "$sys" "$sys".*
}
trap cleanup EXIT

step "fresh system in $sys"
cp -a "$pristine/." "$sys/"
for fs in proc dev dev/pts; do
    mount --bind "/$fs" "$sys/$fs" && mounted+=("$sys/$fs")
done
cat >"$sys/etc/apt/sources.list" <<'EOF'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
cp /etc/resolv.conf "$sys/etc/resolv.conf"
in_sys() { chroot "$sys" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_sys dpkg-query -W -f='${Package}\n' | sort >"$sys.before"
if in_sys dpkg-query -W libqt6widgets6 libcurl4 libfbclient2 firebird3.0-server-core >/dev/null 2>&1; then
    fail "the fresh system already has the agent's libraries"
fi

step "apt-get install ./$(basename "$deb") in the fresh system"
cp "$deb" "$sys/tmp/"
in_sys apt-get update -qq || fail "apt-get update failed"
# Without recommends: the hard dependencies alone must carry the agent.
if ! in_sys env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >"$sys.install.log" 2>&1; then
    tail -30 "$sys.install.log" >&2
    fail "apt-get install failed in the fresh system"
    exit 1
fi
grep -E '^(The following NEW packages|Need to get)' -A3 "$sys.install.log" | head -20
for pkg in libqt6widgets6 libqt6gui6 libqt6printsupport6 libqt6network6 libcurl4 libfbclient2 firebird3.0-server-core \
    firebird3.0-common; do
    in_sys dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || fail "$pkg not installed"
done
echo "packages brought in: $(( $(in_sys dpkg-query -W -f='${Package}\n' | wc -l) - $(wc -l <"$sys.before") ))"
missing=$(in_sys ldd /usr/bin/vantrel | grep 'not found')
[ -z "$missing" ] || fail "libraries not found in the fresh system: $missing"
out=$(in_sys vantrel --version 2>&1) || fail "vantrel --version exited $?"
[ "$out" = "Vantrel v$version" ] || fail "vantrel --version printed \"$out\""
echo "vantrel --version: $out"
for sub in Config TEMP envio_ag_desp firebird-lock; do
    [ -d "$sys/opt/norva/despachante/$sub" ] || fail "postinst did not make /opt/norva/despachante/$sub"
done

step "headless run in the fresh system"
root=/srv/vantrel-root
in_sys /usr/libexec/vantrel/prepare-root "$root" || fail "prepare-root exited $?"
tools/create-desk-db "$sys$root/DB_DESPACHANTE.GDB" tools/demo/seed.sql >/dev/null || fail "create-desk-db failed"
cp "$sim" "$sys/usr/local/bin/vantrel-simservice"
mkdir -p "$sys/srv/fichas"
cp tools/demo/fichas/* "$sys/srv/fichas/"
chroot "$sys" /usr/local/bin/vantrel-simservice --port 0 --port-file /srv/sim.port --ssp 00123 \
    --cpf 12.345.678/0001-99 --fichas /srv/fichas --state /srv/sim.state 2>"$sys.sim.err" &
simpid=$!
for _ in $(seq 100); do [ -s "$sys/srv/sim.port" ] && break; sleep 0.1; done
port=$(cat "$sys/srv/sim.port" 2>/dev/null)
[ -n "$port" ] || fail "the simulated service did not start: $(cat "$sys.sim.err")"
printf '[service]\nhost = 127.0.0.1:%s\n[poll]\ninterval_ms = 1000\n' "$port" >"$sys$root/Config/vantrel.ini"
# Started directly, not through a function: $! is then the agent itself (chroot and env exec it).
chroot "$sys" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    vantrel --root "$root" 2>"$sys.agent.err" &
agent=$!
confirmed=0
for _ in $(seq 600); do
    confirmed=$(grep -c . "$sys/srv/sim.state" 2>/dev/null)
    [ "${confirmed:-0}" -ge 1 ] && break
    kill -0 "$agent" 2>/dev/null || break
    sleep 0.1
done
status=
if kill -0 "$agent" 2>/dev/null; then
    kill -TERM "$agent"
    for _ in $(seq 200); do
        if ! kill -0 "$agent" 2>/dev/null; then
            wait "$agent"
            status=$?
            break
        fi
        sleep 0.1
    done
    [ "$status" = 0 ] || fail "the agent ended with ${status:-no exit in 20 s} after SIGTERM"
else
    wait "$agent"
    fail "the agent ended on its own with $?: $(tail -5 "$sys.agent.err")"
fi
agent=
[ "${confirmed:-0}" -ge 1 ] || fail "no ficha confirmed within 60 s: $(tail -5 "$sys.agent.err")"
rows=$(echo "SELECT COUNT(*) FROM LCRENAVAM_ACESSO;" | isql-fb -q -u SYSDBA "$sys$root/DB_DESPACHANTE.GDB" |
    awk '$1 ~ /^[0-9]+$/ {print $1}')
[ "${rows:-0}" -ge 1 ] || fail "no access-history row committed (${rows:-none})"
echo "confirmed fichas: $confirmed; access-history rows: ${rows:-0}"

step "apt-get remove -y vantrel in the fresh system"
in_sys env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q vantrel >/dev/null || fail "apt-get remove failed"
[ ! -e "$sys/usr/bin/vantrel" ] || fail "/usr/bin/vantrel left after removal"

if ((failures)); then
    echo "fresh-debian-check: $failures check(s) failed" >&2
    exit 1
fi
echo "fresh-debian-check: passed"
