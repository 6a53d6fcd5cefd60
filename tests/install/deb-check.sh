#!/usr/bin/env bash
# The Debian package from end to end, on this machine (as root; it installs and removes the package):
# builds it (scripts/package: dpkg-buildpackage) unless a .deb is given, reads its control data,
# maintainer scripts and contents, runs lintian --pedantic (any tag that is not overridden in
# debian/ fails, information tags included), checks that its dependencies reach every library the
# agent, its Qt platform plugins and the embedded Firebird engine load, installs it with apt-get,
# checks both systemd units with systemd-analyze (verify; the system unit's exposure at most 1.5),
# runs the installed agent headless against the simulated service and a seeded desk database until
# it has imported a ficha, ends it with SIGTERM, runs the system unit's command line as the unit's
# user the same way under strace and checks every system call it made against the unit's
# SystemCallFilter, removes and purges the package, and then runs tests/install/piuparts-check.sh
# (install, purge, install after purge and upgrade in a clean chroot). Takes minutes (a Release
# build); not part of ctest.
#   usage: tests/install/deb-check.sh [path/to/vantrel_VERSION_ARCH.deb]
# The simulated service comes from the development build (build, or $VANTREL_BUILD_DIR); it is
# built there when missing.
set -uo pipefail
cd "$(dirname "$0")/../.."
top=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "deb-check: run as root (it installs the package)" >&2
    exit 2
fi

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
step() { echo "== $*"; }

build=${VANTREL_BUILD_DIR:-build}
if [ $# -ge 1 ]; then
    deb=$(realpath "$1")
else
    step "building the package"
    deb=$(scripts/package) || { echo "deb-check: scripts/package failed" >&2; exit 1; }
fi
[ -f "$deb" ] || { echo "deb-check: no package at $deb" >&2; exit 1; }
version=$(sed -n 's/^project(vantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(dpkg-parsechangelog -S Version)" = "$version" ] ||
    fail "debian/changelog is at $(dpkg-parsechangelog -S Version), the project at $version"
echo "package: $deb"

work=$(mktemp -d "${TMPDIR:-/tmp}/deb-check.XXXXXX")
pids=()
default_root=/opt/norva/despachante
root_existed=false
[ -e "$default_root" ] && root_existed=true
group_existed=false
getent group vantrel >/dev/null && group_existed=true
user_existed=false
getent passwd vantrel >/dev/null && user_existed=true
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    # What the check itself added to this machine goes again: the package, and the default root
    # and the group when the installation made them.
    if dpkg-query -W vantrel >/dev/null 2>&1; then
        apt-get purge -y -qq vantrel >/dev/null 2>&1 || true
    fi
    $root_existed || rm -rf "$default_root"
    $root_existed || rmdir /opt/norva 2>/dev/null || true
    $user_existed || userdel vantrel 2>/dev/null || true
    $group_existed || groupdel vantrel 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# --- Control data -----------------------------------------------------------------------------
step "dpkg-deb -I"
dpkg-deb -I "$deb" | tee "$work/info"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vantrel ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), not $version"
[ "$(field Section)" = utils ] || fail "Section is $(field Section)"
maintainer=$(sed -n 's/^Maintainer: //p' debian/control)
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer is $(field Maintainer), not debian/control's $maintainer"
depends=$(field Depends)
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libqt6network6 libqt6printsupport6 libcurl4 libfbclient2 \
    firebird3.0-server-core libcups2 qt6-translations-l10n; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
for recommended in fonts-liberation2 qt6-wayland; do
    grep -Eq "(^|, )$recommended( |,|$)" <<<"$(field Recommends)" || fail "Recommends lacks $recommended"
done
# The maintainer scripts: debhelper's handling of the units (not enabled or started; reloaded and a
# running unit restarted on upgrade; stopped on removal; the enable state forgotten on purge) and
# of the user (sysusers.d), around the scripts' own parts in debian/.
mkdir -p "$work/control"
dpkg-deb -e "$deb" "$work/control"
for script_part in "postinst:vantrel.conf" "postinst:systemd-sysusers" "postinst:daemon-reload" \
    "postinst:deb-systemd-invoke try-restart vantrel.service" "postinst:deb-systemd-helper update-state vantrel.service" \
    "prerm:deb-systemd-invoke stop vantrel.service" "postrm:deb-systemd-helper purge vantrel.service" \
    "postinst:/usr/libexec/vantrel/prepare-root" "postrm:made-by-package"; do
    script=${script_part%%:*}
    tr -d "'" <"$work/control/$script" 2>/dev/null | grep -F -- "${script_part#*:}" >/dev/null ||
        fail "the package's $script lacks ${script_part#*:}"
done
for script in postinst prerm postrm; do
    if grep -Eq '(deb-systemd-helper|systemctl) (--system )?enable vantrel|deb-systemd-invoke start' "$work/control/$script" 2>/dev/null &&
        ! grep -q 'was-enabled' "$work/control/$script"; then
        fail "the package's $script enables or starts the unit on a fresh install"
    fi
done
# The debug symbols: debhelper's debug-symbol package beside the .deb.
dbgsym=$(dirname "$deb")/vantrel-dbgsym_${version}_$(field Architecture).deb
if [ ! -f "$dbgsym" ]; then
    dbgsym=${dbgsym%.deb}.ddeb
fi
if [ -f "$dbgsym" ]; then
    dpkg-deb -c "$dbgsym" >"$work/dbgsym.contents"
    grep -q '/usr/lib/debug/.build-id/.*\.debug$' "$work/dbgsym.contents" || fail "$(basename "$dbgsym") holds no debug symbols"
else
    fail "no vantrel-dbgsym package beside $(basename "$deb")"
fi
# Files under /etc are conffiles: an edited autostart entry survives upgrades.
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles 2>/dev/null)" = /etc/xdg/autostart/vantrel.desktop ] ||
    fail "the autostart entry is not a conffile"

step "dpkg-deb -c"
dpkg-deb -c "$deb" | tee "$work/contents"
contents=$(awk '{print $NF}' "$work/contents" | sed 's|^\./|/|')
for path in /usr/bin/vantrel /usr/share/applications/vantrel.desktop /etc/xdg/autostart/vantrel.desktop \
    /usr/share/icons/hicolor/64x64/apps/vantrel.png /usr/share/vantrel/vantrel.ini.example \
    /usr/libexec/vantrel/prepare-root /usr/share/doc/vantrel/README.md /usr/share/doc/vantrel/copyright \
    /usr/share/doc/vantrel/changelog.gz /usr/share/man/man1/vantrel.1.gz /lib/systemd/system/vantrel.service \
    /usr/lib/systemd/user/vantrel-session.service /usr/libexec/vantrel/vantrel-session /usr/lib/sysusers.d/vantrel.conf; do
    grep -qxF "$path" <<<"$contents" || fail "package lacks $path"
done
if grep -Eq 'simservice|/test_|\.a$|^/opt/' <<<"$contents"; then
    fail "package carries development files or the install root: $(grep -E 'simservice|/test_|\.a$|^/opt/' <<<"$contents")"
fi

# --- Debian's own checks -----------------------------------------------------------------------
step "lintian"
if ! command -v lintian >/dev/null; then
    fail "lintian is not installed (scripts/setup-deps installs it)"
else
    # Every tag fails, pedantic and informational ones included, unless debian/ overrides it with
    # its reason; overrides are shown.
    lintian --pedantic -I --show-overrides --tag-display-limit 0 "$deb" 2>&1 |
        grep -v '^running with root privileges' | tee "$work/lintian"
    if grep -Eq '^[EWIPX]: ' "$work/lintian"; then
        fail "lintian: $(grep -Ec '^[EWIPX]: ' "$work/lintian") tag(s): $(grep -Eo '^[EWIPX]: [^ ]+ [^ ]+' "$work/lintian" | cut -d' ' -f3 | sort -u | tr '\n' ' ')"
    fi
fi

# --- Dependencies on a fresh machine -----------------------------------------------------------
# Every library loaded by the agent, by the Qt platform plugins it may pick and by the embedded
# engine must belong to a package that the .deb's Depends reach: installing the .deb on a machine
# without the build dependencies then brings all of them.
step "dependency closure"
dpkg-deb -x "$deb" "$work/tree"
owner_of() {
    local path=$1 alt
    case $path in
        /usr/*) alt=${path#/usr} ;;
        *) alt=/usr$path ;;
    esac
    { dpkg -S "$path" 2>/dev/null || dpkg -S "$alt" 2>/dev/null; } | head -1 | cut -d: -f1
}
names=$(sed 's/([^)]*)//g; s/|/,/g; s/,/\n/g' <<<"$depends" | tr -d ' ' | sed '/^$/d')
# shellcheck disable=SC2086
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances $names 2>/dev/null | grep -v '^ ' | sed 's/:.*//; s/[<>]//g' | sort -u >"$work/closure"
echo "$(wc -l <"$work/closure") packages reached by Depends"
plugins=/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms
engine=/usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/libEngine12.so
loaded=("$work/tree/usr/bin/vantrel" "$plugins/libqxcb.so" "$plugins/libqoffscreen.so" "$engine")
for object in "${loaded[@]}"; do
    if [ ! -e "$object" ]; then
        fail "$object not found on this machine"
        continue
    fi
    if [ "$object" != "${loaded[0]}" ]; then
        pkg=$(owner_of "$object")
        grep -qxF "$pkg" "$work/closure" || fail "$object comes from $pkg, which Depends do not reach"
    fi
    while read -r lib; do
        pkg=$(owner_of "$(realpath "$lib")")
        if [ -z "$pkg" ]; then
            fail "no package owns $lib (loaded by $object)"
        elif ! grep -qxF "$pkg" "$work/closure"; then
            fail "$lib (loaded by $object) comes from $pkg, which Depends do not reach"
        fi
    done < <(ldd "$object" | awk '$2 == "=>" && $3 ~ /^\// {print $3}')
    if ldd "$object" | grep 'not found' >/dev/null; then fail "$object: $(ldd "$object" | grep 'not found')"; fi
done
# The embedded engine reads its configuration from the common package.
conf_pkg=$(owner_of /etc/firebird/3.0/firebird.conf)
grep -qxF "$conf_pkg" "$work/closure" || fail "firebird.conf comes from $conf_pkg, which Depends do not reach"

# --- Installation ------------------------------------------------------------------------------
step "apt-get install ./$(basename "$deb")"
cp "$deb" "$work/"
if ! (cd "$work" && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$(basename "$deb")"); then
    fail "apt-get install failed"
    exit 1
fi
[ "$(command -v vantrel)" = /usr/bin/vantrel ] || fail "vantrel on PATH is $(command -v vantrel)"
out=$(vantrel --version 2>&1) || fail "vantrel --version exited $?"
[ "$out" = "Vantrel v$version" ] || fail "vantrel --version printed \"$out\""
echo "vantrel --version: $out"
getent group vantrel >/dev/null || fail "postinst made no group vantrel"
service_user=$(sed -n 's/^User=//p' /lib/systemd/system/vantrel.service)
passwd_entry=$(getent passwd "$service_user")
service_gid=$(cut -d: -f4 <<<"$passwd_entry")
service_home=$(cut -d: -f6 <<<"$passwd_entry")
service_shell=$(cut -d: -f7 <<<"$passwd_entry")
if [ -z "$service_user" ] || ! getent passwd "$service_user" >/dev/null; then
    fail "postinst made no user ${service_user:-(none named by the unit)}"
else
    [ "$(id -u "$service_user")" -ne 0 ] || fail "the unit's user $service_user is root"
    [ "$(getent group "$service_gid" | cut -d: -f1)" = vantrel ] || fail "$service_user's group is not vantrel"
    [ "$service_shell" = /usr/sbin/nologin ] || fail "$service_user has the shell $service_shell"
    [ ! -e "$service_home" ] || fail "$service_user has the home $service_home"
fi
# Not enabled by the package: the desktop autostart entry stays the default.
if [ -e /etc/systemd/system/multi-user.target.wants/vantrel.service ]; then
    fail "the package enabled vantrel.service"
fi
# Both units as installed; the system unit's sandbox rated at most 1.5 (lower is tighter).
if command -v systemd-analyze >/dev/null; then
    out=$(systemd-analyze verify /lib/systemd/system/vantrel.service 2>&1)
    [ $? -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify vantrel.service: $out"
    mkdir -p -m 0700 "$work/runtime"
    out=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify --user /usr/lib/systemd/user/vantrel-session.service 2>&1)
    [ $? -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify --user vantrel-session.service: $out"
    exposure=$(systemd-analyze security --offline=true --no-pager /lib/systemd/system/vantrel.service 2>&1 |
        sed -n 's/.*Overall exposure level for vantrel.service: \([0-9.]*\).*/\1/p')
    echo "systemd-analyze security: exposure ${exposure:-unknown}"
    awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 1.5) }' || fail "vantrel.service exposure is ${exposure:-unknown}, above 1.5"
else
    fail "systemd-analyze not installed (package systemd, scripts/setup-deps)"
fi
if ! $root_existed; then
    # Settings only root changes; the agent's own folders shared by the group alone.
    for expected in Config:755 TEMP:3770 envio_ag_desp:2770 firebird-lock:2770; do
        sub=${expected%%:*}
        mode=$(stat -c %a:%U:%G "$default_root/$sub" 2>/dev/null)
        [ "$mode" = "${expected#*:}:root:vantrel" ] ||
            fail "$default_root/$sub is ${mode:-missing}, not ${expected#*:}:root:vantrel"
    done
    cmp -s "$default_root/Config/vantrel.ini" /usr/share/vantrel/vantrel.ini.example ||
        fail "postinst wrote no Config/vantrel.ini from the example"
fi
# Settings someone wrote survive a reinstallation.
if [ -f "$default_root/Config/vantrel.ini" ]; then
    cp "$default_root/Config/vantrel.ini" "$work/ini.before"
    echo "; kept across reinstallation" >>"$default_root/Config/vantrel.ini"
    (cd "$work" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "./$(basename "$deb")" >/dev/null) ||
        fail "apt-get install --reinstall failed"
    grep -q 'kept across reinstallation' "$default_root/Config/vantrel.ini" || fail "reinstallation overwrote Config/vantrel.ini"
    cp "$work/ini.before" "$default_root/Config/vantrel.ini"
fi
for entry in /usr/share/applications/vantrel.desktop /etc/xdg/autostart/vantrel.desktop; do
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$entry" || fail "$entry does not validate"
    fi
done

# --- A short headless run of the installed agent -----------------------------------------------
step "headless run against the simulated service"
sim=$build/vantrel-simservice
if [ ! -x "$sim" ]; then
    { [ -f "$build/CMakeCache.txt" ] || cmake --preset dev -B "$build"; } >/dev/null &&
        cmake --build "$build" -j2 --target vantrel-simservice >/dev/null || fail "building the simulated service failed"
fi
root=$work/root
/usr/libexec/vantrel/prepare-root "$root" || fail "prepare-root $root exited $?"
tools/create-desk-db "$root/DB_DESPACHANTE.GDB" tools/demo/seed.sql >/dev/null || fail "create-desk-db failed"
if [ ! -x "$sim" ]; then
    fail "no simulated service at $sim (build it, or set VANTREL_BUILD_DIR)"
else
    "$sim" --port 0 --port-file "$work/sim.port" --ssp 00123 --cpf 12.345.678/0001-99 \
        --fichas tools/demo/fichas --state "$work/sim.state" --log "$work/sim.log" 2>"$work/sim.err" &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/sim.port" ] && break; sleep 0.1; done
    port=$(cat "$work/sim.port" 2>/dev/null)
    printf '[service]\nhost = 127.0.0.1:%s\n[poll]\ninterval_ms = 1000\n' "$port" >"$root/Config/vantrel.ini"

    # As on a machine without a display: nothing names one, the agent goes headless by itself.
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/vantrel --root "$root" 2>"$work/agent.err" &
    agent=$!
    pids+=("$agent")
    imported=0
    for _ in $(seq 600); do
        imported=$(grep -c . "$work/sim.state" 2>/dev/null)
        [ "${imported:-0}" -ge 1 ] && break
        kill -0 "$agent" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$agent" 2>/dev/null; then
        kill -TERM "$agent"
        status=124
        for _ in $(seq 200); do
            if ! kill -0 "$agent" 2>/dev/null; then
                wait "$agent"
                status=$?
                break
            fi
            sleep 0.1
        done
        [ "$status" -eq 0 ] || fail "the agent ended with $status after SIGTERM"
    else
        wait "$agent"
        fail "the agent ended on its own with $?: $(cat "$work/agent.err")"
    fi
    [ "${imported:-0}" -ge 1 ] || fail "no ficha confirmed within 60 s: $(tail -5 "$work/agent.err")"
    [ "$(grep -c 'running headless' "$work/agent.err")" -eq 1 ] ||
        fail "the agent did not say once that it runs headless: $(head -5 "$work/agent.err")"
    rows=$(echo "SELECT COUNT(*) FROM LCRENAVAM_ACESSO;" | isql-fb -q -u SYSDBA "$root/DB_DESPACHANTE.GDB" |
        awk '$1 ~ /^[0-9]+$/ {print $1}')
    [ "${rows:-0}" -ge 1 ] || fail "no access-history row committed (${rows:-none})"
    [ -n "$(ls "$root/envio_ag_desp")" ] || fail "no day file written"
    echo "confirmed fichas: $imported; access-history rows: ${rows:-0}; day files: $(ls "$root/envio_ag_desp" | tr '\n' ' ')"
fi

# --- The systemd unit's command line, as the unit's user ---------------------------------------
# No systemd runs here: the unit's ExecStart runs as its User and Group with its UMask, a private
# /tmp (PrivateTmp) and no new privileges, on the default root that postinst prepared, against the
# simulated service, under strace: every system call it makes must be one the unit's
# SystemCallFilter allows, and none may ask for memory both writable and executable
# (MemoryDenyWriteExecute).
step "the unit's command line as its user"
unit=/lib/systemd/system/vantrel.service
unit_value() { sed -n "s/^$1=//p" "$unit" | tail -1; }
exec_start=$(unit_value ExecStart)
unit_user=$(unit_value User)
unit_group=$(unit_value Group)
unit_umask=$(unit_value UMask)
if $root_existed; then
    echo "note: $default_root existed before this check; the unit's run is left out so as not to touch it"
elif [ -z "$exec_start" ] || [ -z "$unit_user" ] || [ ! -x "$sim" ]; then
    fail "no ExecStart or User in $unit, or no simulated service"
else
    grep -q -- '--headless' <<<"$exec_start" || fail "the unit's ExecStart does not run headless: $exec_start"
    grep -q -- "--root $default_root" <<<"$exec_start" || fail "the unit's ExecStart is not for $default_root"
    db=$default_root/DB_DESPACHANTE.GDB
    tools/create-desk-db "$db" tools/demo/seed.sql >/dev/null || fail "create-desk-db $db failed"
    chgrp "$unit_group" "$db" && chmod 0660 "$db"
    : >"$work/sim2.port"
    "$sim" --port 0 --port-file "$work/sim2.port" --ssp 00123 --cpf 12.345.678/0001-99 \
        --fichas tools/demo/fichas --state "$work/sim2.state" --log "$work/sim2.log" 2>"$work/sim2.err" &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/sim2.port" ] && break; sleep 0.1; done
    printf '[service]\nhost = 127.0.0.1:%s\n[poll]\ninterval_ms = 1000\n' "$(cat "$work/sim2.port")" \
        >"$default_root/Config/vantrel.ini"
    # shellcheck disable=SC2016
    # strace opens its trace before the private /tmp hides this check's folder.
    strace -f -qq -o "$work/unit.trace" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        unshare --mount --propagation private -- sh -c \
        'mount -t tmpfs -o mode=1777 tmpfs /tmp && umask "$1" &&
         exec setpriv --reuid="$2" --regid="$3" --init-groups --no-new-privs -- sh -c "exec $4"' \
        unit "${unit_umask:-0022}" "$unit_user" "$unit_group" "$exec_start" 2>"$work/unit.err" &
    agent=$!
    # Under strace the agent is a child of the tracer: its own id, once it runs.
    for _ in $(seq 100); do
        child=$(pgrep -P "$agent" -x vantrel) && break
        sleep 0.1
    done
    [ -n "${child:-}" ] || fail "the unit's agent did not start under strace: $(cat "$work/unit.err")"
    pids+=("$agent")
    confirmed=0
    for _ in $(seq 600); do
        confirmed=$(grep -c . "$work/sim2.state" 2>/dev/null)
        [ "${confirmed:-0}" -ge 1 ] && break
        kill -0 "$agent" 2>/dev/null || break
        sleep 0.1
    done
    # env, unshare, sh, setpriv and sh each replace themselves: strace's child is the agent.
    if kill -0 "$agent" 2>/dev/null && [ -n "${child:-}" ]; then
        [ "$(stat -c %U /proc/"$child")" = "$unit_user" ] || fail "the unit's agent runs as $(stat -c %U /proc/"$child")"
        kill -TERM "$child"
        status=124
        for _ in $(seq 200); do
            if ! kill -0 "$agent" 2>/dev/null; then
                wait "$agent"
                status=$?
                break
            fi
            sleep 0.1
        done
        [ "$status" -eq 0 ] || fail "the unit's agent ended with $status after SIGTERM: $(tail -5 "$work/unit.err")"
    else
        wait "$agent"
        fail "the unit's agent ended on its own with $?: $(cat "$work/unit.err")"
    fi
    [ "${confirmed:-0}" -ge 1 ] || fail "the unit's agent confirmed no ficha within 60 s: $(tail -5 "$work/unit.err")"
    grep -q 'running headless' "$work/unit.err" && fail "the unit's --headless run still said it chose headless"
    day_owner=$(stat -c %U "$default_root"/envio_ag_desp/* 2>/dev/null | sort -u | tr '\n' ' ')
    [ "$day_owner" = "$unit_user " ] || fail "day files belong to '$day_owner', not the unit's user"
    echo "the unit's agent (user $unit_user): confirmed fichas: ${confirmed:-0}; day files by $day_owner"

    # The system calls of the agent's run (from its exec on) against the unit's filter: the allowed
    # groups less the denied ones, as systemd expands them.
    filter_set() {
        local entry
        systemd-analyze syscall-filter "$1" 2>/dev/null | sed 1d | awk 'NF == 1 && $1 !~ /^#/ { print $1 }' |
            while read -r entry; do
                case $entry in
                    @*) filter_set "$entry" ;;
                    *) echo "$entry" ;;
                esac
            done
    }
    allowed=$(sed -n 's/^SystemCallFilter=\([^~].*\)/\1/p' "$unit" | tr ' ' '\n')
    denied=$(sed -n 's/^SystemCallFilter=~//p' "$unit" | tr ' ' '\n')
    # shellcheck disable=SC2086
    comm -23 <(for set in $allowed; do filter_set "$set"; done | sort -u) \
        <(for set in $denied; do filter_set "$set"; done | sort -u) >"$work/allowed"
    # The trace from the agent's exec on; the lines before it are setpriv's and sh's.
    awk '/execve\("\/usr\/bin\/vantrel"/ { on = 1 } on' "$work/unit.trace" >"$work/agent.trace"
    sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' "$work/agent.trace" | sort -u >"$work/called"
    echo "system calls made by the agent: $(wc -l <"$work/called")"
    [ -s "$work/allowed" ] && [ -s "$work/called" ] || fail "no filter or no trace to compare"
    # A refused call answers EPERM (SystemCallErrorNumber): one that failed with EPERM in the trace
    # anyway, as the unit's user without capabilities (the embedded engine gives its lock files to
    # the firebird group with chown, which only root may), fares the same under the filter.
    outside=
    for call in $(comm -23 "$work/called" "$work/allowed"); do
        if grep -E "^[0-9]+ +$call\(" "$work/agent.trace" | grep -qv '= -1 EPERM '; then
            outside="$outside $call"
        else
            echo "note: $call is refused by SystemCallFilter and failed with EPERM in the trace anyway"
        fi
    done
    [ -z "$outside" ] || fail "the agent called what SystemCallFilter refuses:$outside"
    wx=$(grep -E '^[0-9]+ +(mmap|mprotect|pkey_mprotect)\(' "$work/agent.trace" |
        grep -E 'PROT_WRITE\|PROT_EXEC|PROT_EXEC\|PROT_WRITE|^[0-9]+ +(mprotect|pkey_mprotect)\([^,]*, [^,]*, [^)]*PROT_EXEC' | head -3)
    [ -z "$wx" ] || fail "the agent asked for executable memory MemoryDenyWriteExecute refuses: $wx"
    grep -Eq 'socket\(AF_NETLINK' "$work/agent.trace" && fail "the agent opened a netlink socket the unit refuses"
fi

# --- Removal -----------------------------------------------------------------------------------
step "apt-get remove -y vantrel"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q vantrel || fail "apt-get remove failed"
for path in /usr/bin/vantrel /usr/share/applications/vantrel.desktop /usr/libexec/vantrel/prepare-root; do
    [ ! -e "$path" ] || fail "$path left after removal"
done
# The autostart entry is a conffile and stays until purge; its TryExec keeps sessions from starting
# the missing agent meanwhile.
grep -qx 'TryExec=vantrel' /etc/xdg/autostart/vantrel.desktop 2>/dev/null ||
    fail "the autostart entry left after removal has no TryExec=vantrel"
# The install root holds the office's settings and day files: removal leaves it.
[ -d "$default_root/envio_ag_desp" ] || fail "removal took $default_root/envio_ag_desp"
step "apt-get purge -y vantrel"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vantrel >"$work/purge.out" 2>&1 || fail "apt-get purge failed"
[ ! -e /etc/xdg/autostart/vantrel.desktop ] || fail "/etc/xdg/autostart/vantrel.desktop left after purge"
[ ! -e /var/lib/vantrel ] || fail "/var/lib/vantrel left after purge"
if ! $root_existed; then
    # The unit's run left a database and day files: they stay, and purge says so.
    [ -n "$(ls "$default_root/envio_ag_desp")" ] || fail "purge took the day files in $default_root/envio_ag_desp"
    [ -f "$default_root/DB_DESPACHANTE.GDB" ] || fail "purge took $default_root/DB_DESPACHANTE.GDB"
    grep -q "vantrel: kept $default_root/envio_ag_desp" "$work/purge.out" ||
        fail "purge did not say it kept the day files: $(cat "$work/purge.out")"
fi

# --- A clean chroot: install, purge, install after purge, upgrade ------------------------------
step "piuparts"
tests/install/piuparts-check.sh "$deb" || fail "piuparts check"

if ((failures)); then
    echo "deb-check: $failures check(s) failed" >&2
    exit 1
fi
echo "deb-check: passed"
