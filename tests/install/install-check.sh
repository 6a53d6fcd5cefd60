#!/usr/bin/env bash
# Installs the build into DESTDIR staging folders, with the configured prefix and with /usr, and
# checks what lands where: the agent runs from there, the desktop entries validate, the example
# settings carry no password, and prepare-root makes an install root without overwriting one.
#   usage: install-check.sh BUILD_DIR VERSION WORK_DIR
set -uo pipefail

build=$1
version=$2
work=$3

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
expect_file() { [ -f "$1" ] || fail "missing file ${1#"$work"/}"; }
expect_executable() { [ -f "$1" ] && [ -x "$1" ] || fail "missing or not executable: ${1#"$work"/}"; }
expect_line() { grep -qxF -- "$2" "$1" || fail "${1#"$work"/} lacks the line \"$2\""; }

rm -rf "$work"
mkdir -p "$work"

stage() {
    local dest=$1
    shift
    if ! DESTDIR=$dest cmake --install "$build" "$@" >"$dest.log" 2>&1; then
        cat "$dest.log" >&2
        fail "cmake --install $* into $dest failed"
    fi
}

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ -n "$prefix" ] || prefix=/usr/local
local_stage=$work/local
usr_stage=$work/usr
stage "$local_stage"
stage "$usr_stage" --prefix /usr

check_tree() {
    local top=$1 autostart=$2
    expect_executable "$top/bin/vantrel"
    expect_executable "$top/libexec/vantrel/prepare-root"
    expect_executable "$top/libexec/vantrel/vantrel-session"
    expect_file "$top/share/applications/vantrel.desktop"
    expect_file "$top/share/icons/hicolor/64x64/apps/vantrel.png"
    expect_file "$top/share/vantrel/vantrel.ini.example"
    expect_file "$top/share/doc/vantrel/README.md"
    expect_file "$top/share/doc/vantrel/vantrel.ini.example"
    expect_file "$autostart/vantrel.desktop"
    expect_file "$top/share/doc/vantrel/copyright"
    expect_file "$top/share/doc/vantrel/changelog.gz"
    expect_file "$top/share/man/man1/vantrel.1.gz"
}
check_tree "$local_stage$prefix" "$local_stage$prefix/etc/xdg/autostart"
# With /usr the autostart entry goes to the system's folder, where sessions look for it.
check_tree "$usr_stage/usr" "$usr_stage/etc/xdg/autostart"

# The systemd unit: beside the prefix, or in /lib/systemd/system for /usr, its ExecStart naming the
# agent of that prefix, headless, on the default root.
check_unit() {
    local unit=$1 bindir=$2 stage=$3
    expect_file "$unit"
    [ -f "$unit" ] || return
    expect_line "$unit" "ExecStart=$bindir/vantrel --headless --root /opt/norva/despachante"
    for line in "Restart=always" "KillSignal=SIGTERM" "NoNewPrivileges=yes" "ProtectSystem=strict" \
        "ReadWritePaths=/opt/norva/despachante" "PrivateTmp=yes" "ProtectHome=yes" "WantedBy=multi-user.target"; do
        expect_line "$unit" "$line"
    done
    grep -Eq '^User=[a-z_][a-z0-9_-]*$' "$unit" && ! grep -Eq '^User=root$' "$unit" ||
        fail "${unit#"$work"/} runs as no unprivileged user"
    if command -v systemd-analyze >/dev/null; then
        # verify wants the ExecStart program where it is named: a copy names the staged one. Unknown
        # keys and bad values are only warnings to it, so any output counts as a failure.
        local copy=$work/verify/vantrel.service
        mkdir -p "$work/verify"
        sed "s|^ExecStart=$bindir/vantrel|ExecStart=$stage$bindir/vantrel|" \
            "$unit" >"$copy"
        out=$(systemd-analyze verify --man=no "$copy" 2>&1)
        [ $? -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify ${unit#"$work"/}: $out"
    else
        fail "systemd-analyze not installed (package systemd, scripts/setup-deps)"
    fi
}
check_unit "$local_stage$prefix/lib/systemd/system/vantrel.service" "$prefix/bin" "$local_stage"
check_unit "$usr_stage/lib/systemd/system/vantrel.service" /usr/bin "$usr_stage"

# The desktop session's user unit: the agent of that prefix, started again a minute after a failure
# (the service out of reach), left ended after a success ("Sair", the session's end).
check_user_unit() {
    local unit=$1 bindir=$2 stage=$3
    expect_file "$unit"
    [ -f "$unit" ] || return
    for line in "ExecStart=$bindir/vantrel" "Restart=on-failure" "RestartSec=60" "KillSignal=SIGTERM" \
        "PartOf=graphical-session.target"; do
        expect_line "$unit" "$line"
    done
    local copy=$work/verify/vantrel-session.service
    mkdir -p "$work/verify"
    sed "s|^ExecStart=$bindir/vantrel|ExecStart=$stage$bindir/vantrel|" "$unit" >"$copy"
    # The user manager verify stands up wants a runtime folder of its own.
    mkdir -p -m 0700 "$work/runtime"
    out=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify --user --man=no "$copy" 2>&1)
    [ $? -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify --user ${unit#"$work"/}: $out"
}
check_user_unit "$local_stage$prefix/lib/systemd/user/vantrel-session.service" "$prefix/bin" "$local_stage"
check_user_unit "$usr_stage/usr/lib/systemd/user/vantrel-session.service" /usr/bin "$usr_stage"

# The autostart entry's launcher: through the user unit where a systemd user manager answers, the
# agent itself where none does. A stand-in systemctl on PATH says which, and logs what it was asked.
launcher=$usr_stage/usr/libexec/vantrel/vantrel-session
expect_line "$usr_stage/etc/xdg/autostart/vantrel.desktop" "Exec=/usr/libexec/vantrel/vantrel-session"
expect_line "$launcher" "agent=/usr/bin/vantrel"
if [ -f "$launcher" ]; then
    sh -n "$launcher" || fail "vantrel-session does not parse"
    stub=$work/stub
    mkdir -p "$stub"
    cat >"$stub/systemctl" <<'STUB'
#!/bin/sh
echo "$*" >>"$STUB_LOG"
[ "$STUB_MANAGER" = yes ]
STUB
    chmod +x "$stub/systemctl"
    # With a manager: the environment imported, the unit started, the agent not run directly.
    STUB_LOG=$work/stub.log STUB_MANAGER=yes PATH=$stub:$PATH sh "$launcher" --version >"$work/launch.out" 2>&1 ||
        fail "vantrel-session with a user manager exited $?"
    grep -qx -- "--user start vantrel-session.service" "$work/stub.log" ||
        fail "vantrel-session did not start the user unit: $(cat "$work/stub.log")"
    grep -q -- "^--user import-environment DISPLAY WAYLAND_DISPLAY" "$work/stub.log" ||
        fail "vantrel-session did not give the unit the session's display: $(cat "$work/stub.log")"
    # Without one: the agent itself, with the arguments given (the staged agent stands in for /usr/bin's).
    rm -f "$work/stub.log"
    sed "s|^agent=/usr/bin/vantrel|agent=$usr_stage/usr/bin/vantrel|" "$launcher" >"$work/launcher-staged"
    out=$(STUB_LOG=$work/stub.log STUB_MANAGER=no PATH=$stub:$PATH QT_QPA_PLATFORM=offscreen \
        sh "$work/launcher-staged" --version 2>&1) || fail "vantrel-session without a user manager exited $?: $out"
    [ "$out" = "Vantrel v$version" ] || fail "vantrel-session without a user manager did not run the agent: $out"
    ! grep -q -- "start" "$work/stub.log" || fail "vantrel-session started the unit without a user manager"
fi
[ ! -e "$usr_stage/usr/etc" ] || fail "a /usr install wrote into /usr/etc"

# Only the agent: the simulated service and the test programs are development tools.
unexpected=$(find "$local_stage" "$usr_stage" -type f \( -name '*simservice*' -o -name 'test_*' -o -name '*.a' \))
[ -z "$unexpected" ] || fail "development files installed: $unexpected"

top=$usr_stage/usr

# Desktop entries.
for entry in "$top/share/applications/vantrel.desktop" "$usr_stage/etc/xdg/autostart/vantrel.desktop"; do
    [ -f "$entry" ] || continue
    for line in "[Desktop Entry]" "Type=Application" "Name=Vantrel" "Icon=vantrel" "Terminal=false" \
        "Categories=Office;"; do
        expect_line "$entry" "$line"
    done
    if command -v desktop-file-validate >/dev/null; then
        # Hints and warnings count as failures too.
        out=$(desktop-file-validate "$entry" 2>&1)
        [ $? -eq 0 ] && [ -z "$out" ] || fail "desktop-file-validate: $out"
    else
        echo "note: desktop-file-validate not installed (desktop-file-utils); entries checked by their lines only"
    fi
    if grep -q '^Hidden=true' "$entry"; then fail "$entry is hidden"; fi
done
expect_line "$top/share/applications/vantrel.desktop" "Exec=vantrel"
# Left behind as a conffile after removal, the autostart entry must not start a missing agent.
expect_line "$usr_stage/etc/xdg/autostart/vantrel.desktop" "TryExec=vantrel"

# The icon: a PNG of the size of the folder it is installed in.
icon=$top/share/icons/hicolor/64x64/apps/vantrel.png
if [ -f "$icon" ]; then
    header=$(od -An -tx1 -N24 "$icon" | tr -d ' \n')
    [ "${header:0:16}" = 89504e470d0a1a0a ] || fail "icon is not a PNG"
    # IHDR width and height, big-endian, at bytes 16 and 20.
    [ "${header:32:16}" = 0000004000000040 ] || fail "icon is not 64x64 (IHDR ${header:32:16})"
fi

# The example settings: nothing set, no password.
example=$top/share/vantrel/vantrel.ini.example
if [ -f "$example" ]; then
    settings=$(grep -Ev '^[[:space:]]*(;|#|\[|$)' "$example")
    [ -z "$settings" ] || fail "example settings set values: $settings"
    # Not even a commented one: a key named password (password_file names a file).
    if grep -Eiq '^[;#[:space:]]*password[[:space:]]*=' "$example"; then
        fail "example settings hold a password line"
    fi
    cmp -s "$example" "$top/share/doc/vantrel/vantrel.ini.example" || fail "the two installed examples differ"
fi

# The staged agent runs: no display is needed for --help and --version, and no library is missing.
agent=$top/bin/vantrel
help=
if [ -x "$agent" ]; then
    missing=$(ldd "$agent" | grep 'not found')
    [ -z "$missing" ] || fail "libraries not found: $missing"
    out=$(QT_QPA_PLATFORM=offscreen "$agent" --version 2>&1) || fail "vantrel --version exited $?"
    [ "$out" = "Vantrel v$version" ] || fail "vantrel --version printed \"$out\", not \"Vantrel v$version\""
    help=$(QT_QPA_PLATFORM=offscreen "$agent" --help 2>&1) || fail "vantrel --help exited $?"
    grep -q -- '--root DIR' <<<"$help" || fail "vantrel --help does not name --root: $help"
fi

# The root the package prepares is the root the agent uses by default.
postinst=$(dirname "$0")/../../debian/vantrel.postinst
if [ -f "$postinst" ]; then
    sh -n "$postinst" || fail "postinst does not parse"
    default_root=$(sed -n 's/^root=//p' "$postinst")
    [ -n "$default_root" ] || fail "postinst names no root"
    grep -qF -- "$default_root" <<<"$help" || fail "vantrel --help does not name the root $default_root: $help"
    grep -qF "/usr/libexec/vantrel/prepare-root" "$postinst" || fail "postinst does not call the installed prepare-root"
else
    fail "no postinst at $postinst"
fi

# prepare-root, from the staged tree (it finds the example beside itself).
prepare=$top/libexec/vantrel/prepare-root
if [ -x "$prepare" ]; then
    fresh=$work/roots/fresh
    "$prepare" "$fresh" || fail "prepare-root on a fresh root exited $?"
    for sub in Config TEMP envio_ag_desp firebird-lock; do
        [ -d "$fresh/$sub" ] || fail "prepare-root did not make $sub"
    done
    cmp -s "$fresh/Config/vantrel.ini" "$example" || fail "prepare-root did not copy the example to Config/vantrel.ini"
    [ "$(stat -c %a "$fresh/Config/vantrel.ini")" = 644 ] || fail "Config/vantrel.ini is not mode 644"

    # An existing root, its folders and settings spelled in other cases, is left as it stands.
    kept=$work/roots/kept
    mkdir -p "$kept/config" "$kept/temp"
    chmod 0700 "$kept/temp"
    printf '[service]\nhost = office.example\n' >"$kept/config/VANTREL.INI"
    "$prepare" --group "$(id -gn)" "$kept" || fail "prepare-root on an existing root exited $?"
    [ "$(find "$kept" -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ')" = "$kept/config $kept/envio_ag_desp $kept/firebird-lock $kept/temp " ] ||
        fail "prepare-root made folders beside existing ones: $(ls "$kept")"
    [ "$(ls "$kept/config")" = VANTREL.INI ] || fail "prepare-root wrote beside an existing VANTREL.INI"
    grep -q 'office.example' "$kept/config/VANTREL.INI" || fail "prepare-root overwrote the existing settings"
    [ "$(stat -c %a "$kept/temp")" = 700 ] || fail "prepare-root changed the mode of an existing folder"
    # The folder it did make is shared by the group, and by nobody else.
    [ "$(stat -c %a:%G "$kept/envio_ag_desp")" = "2770:$(id -gn)" ] ||
        fail "envio_ag_desp is $(stat -c %a:%G "$kept/envio_ag_desp"), not 2770:$(id -gn)"
    [ "$(stat -c %a:%G "$kept/firebird-lock")" = "2770:$(id -gn)" ] ||
        fail "firebird-lock is $(stat -c %a:%G "$kept/firebird-lock"), not 2770:$(id -gn)"

    # A root and settings the group could change, as earlier versions or a hand-made root left
    # them, lose the group's write: a member could otherwise put a link where envio_ag_desp was.
    legacy=$work/roots/legacy
    mkdir -p "$legacy/Config"
    chmod 0775 "$legacy"
    chmod 2775 "$legacy/Config"
    printf '[service]\nhost = office.example\n' >"$legacy/Config/vantrel.ini"
    chmod 0664 "$legacy/Config/vantrel.ini"
    "$prepare" --group "$(id -gn)" "$legacy" || fail "prepare-root on an earlier root exited $?"
    [ "$(stat -c %a "$legacy")" = 755 ] || fail "the root stays $(stat -c %a "$legacy"), not 755"
    [ "$(stat -c %a "$legacy/Config")" = 2755 ] || fail "Config stays $(stat -c %a "$legacy/Config"), not 2755"
    sticky=$work/roots/sticky
    mkdir -p "$sticky"
    chmod 1777 "$sticky"
    "$prepare" "$sticky" || fail "prepare-root on a sticky root exited $?"
    [ "$(stat -c %a "$sticky")" = 1755 ] || fail "the sticky root stays $(stat -c %a "$sticky"), not 1755"
    [ "$(stat -c %a "$legacy/Config/vantrel.ini")" = 644 ] || fail "vantrel.ini stays group-writable"

    # A link planted where the settings go is not followed.
    planted=$work/roots/planted
    mkdir -p "$planted/Config"
    ln -s "$work/roots/victim" "$planted/Config/vantrel.ini"
    "$prepare" "$planted" || fail "prepare-root with a planted link exited $?"
    [ ! -e "$work/roots/victim" ] || fail "prepare-root wrote through a link planted as Config/vantrel.ini"

    # A root that is a link is refused, with or without a slash after it, and nothing is made
    # where it points.
    mkdir -p "$work/roots/pointed"
    ln -s "$work/roots/pointed" "$work/roots/linked"
    for named in "$work/roots/linked" "$work/roots/linked/"; do
        if "$prepare" "$named" >/dev/null 2>"$work/linked.err"; then
            fail "prepare-root on a root that is a link ($named) succeeded"
        fi
        grep -qF "$work/roots/linked is a symbolic link" "$work/linked.err" ||
            fail "prepare-root on $named did not say the root is a link: $(cat "$work/linked.err")"
    done
    [ -z "$(ls -A "$work/roots/pointed")" ] || fail "prepare-root made $(ls "$work/roots/pointed") through a linked root"

    # The package's postinst, on a default root that is a link, prepares nothing and advises the
    # command for the folder the link names; that command, run as advised, is accepted.
    if [ -f "$postinst" ]; then
        sed -e "s|^root=.*|root=$work/roots/linked|" -e "s|^prepare=.*|prepare=$prepare|" \
            -e "s|^state=.*|state=$work/roots/state|" -e "s|^group=.*|group=$(id -gn)|" -e 's|^#DEBHELPER#$||' \
            "$postinst" >"$work/postinst-linked"
        sh "$work/postinst-linked" configure 2>"$work/postinst.err" || fail "postinst on a linked root exited $?"
        advice=$(sed -n "s|^vantrel: *\($prepare .*\)|\1|p" "$work/postinst.err")
        if [ -z "$advice" ]; then
            fail "postinst on a linked root advised no command: $(cat "$work/postinst.err")"
        else
            # shellcheck disable=SC2086
            $advice >/dev/null 2>"$work/advice.err" || fail "the advised '$advice' failed: $(cat "$work/advice.err")"
            [ -d "$work/roots/pointed/envio_ag_desp" ] || fail "the advised '$advice' prepared nothing in the linked folder"
        fi
    fi

    if "$prepare" >/dev/null 2>&1; then fail "prepare-root without a root succeeded"; fi
fi

if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install check passed: $local_stage$prefix and $usr_stage"
