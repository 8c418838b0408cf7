#!/usr/bin/env bash
# Builds the Debian package in build-deb (Release, prefix /usr) and checks it:
# its contents and dependencies, the desktop entry and AppStream metadata it
# installs, and that the programs unpacked into a scratch root find the link
# plugin relative to their own folder and reach a simulator through it.
# It also runs lintian on the package and fails on any error or warning.
#   scripts/check-package.sh            all of that
#   scripts/check-package.sh --system   also install the package for real with
#                                       apt-get, run it from /usr and remove it
#                                       again (root only; the default when root
#                                       and CI is set)
set -euo pipefail
cd "$(dirname "$0")/.."

system=0
case "${1:-}" in
"") [ "$(id -u)" -eq 0 ] && [ -n "${CI:-}" ] && system=1 ;;
--system) system=1 ;;
*)
    echo "usage: scripts/check-package.sh [--system]" >&2
    exit 2
    ;;
esac
if [ "$system" -eq 1 ] && [ "$(id -u)" -ne 0 ]; then
    echo "check-package: --system installs the package and needs root" >&2
    exit 2
fi

fail() {
    echo "check-package: FAILED: $*" >&2
    exit 1
}
step() { echo "check-package: $*"; }

# ZARVO_PACKAGE_BUILD_DIR names another build tree, for a second checkout of
# the same sources or a parallel run.
build=${ZARVO_PACKAGE_BUILD_DIR:-build-deb}
package=zarvo-lumo-client
app_id=org.zarvo.LumoClient
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
plugin_dir=usr/lib/$multiarch/zarvo/plugins
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

work=$(mktemp -d /tmp/zarvo-package.XXXXXX)
pids=()
installed=0
stop_started() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}
cleanup() {
    stop_started
    if [ "$installed" -eq 1 ]; then
        apt-get remove -y -qq "$package" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

# Debian's hardening: fortified functions, the strong stack protector, a
# read-only relocation table bound at start (relro, bindnow). The flags are
# given on every configure, so a tree configured before keeps none of its own.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

step "building in $build (Release, prefix /usr, dpkg-buildflags with hardening=+all)"
if ! { cmake -S . -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX=/usr -DZARVO_BUILD_TESTS=OFF -DZARVO_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" &&
    cmake --build "$build" -j "$jobs"; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    fail "the build in $build"
fi

step "making the package"
rm -f "$build"/"$package"_*.deb
if ! (cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB"
fi
debs=("$build"/"$package"_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one $package .deb in $build"
deb=$(realpath "${debs[0]}")
step "package: $deb"

dpkg-deb --contents "$deb" | awk '{ print $NF }' | sed 's|^\./||; s|/$||' >"$work/contents"
for file in usr/bin/zarvo-client usr/bin/zarvo-ctl usr/bin/zarvo-sim usr/bin/zarvo-link-settings \
    usr/bin/zarvo-monitor \
    usr/share/applications/$app_id.desktop usr/share/metainfo/$app_id.metainfo.xml \
    usr/share/applications/org.zarvo.LinkSettings.desktop \
    usr/share/applications/org.zarvo.LumoMonitor.desktop \
    usr/share/icons/hicolor/32x32/apps/$app_id.png \
    usr/share/icons/hicolor/64x64/apps/$app_id.png \
    usr/share/icons/hicolor/128x128/apps/$app_id.png \
    usr/share/icons/hicolor/scalable/apps/$app_id.svg \
    usr/share/man/man1/zarvo-client.1.gz usr/share/man/man1/zarvo-ctl.1.gz \
    usr/share/man/man1/zarvo-sim.1.gz usr/share/man/man1/zarvo-link-settings.1.gz \
    usr/share/man/man1/zarvo-monitor.1.gz \
    usr/share/doc/$package/copyright usr/share/doc/$package/changelog.Debian.gz \
    usr/share/doc/$package/README.md.gz usr/share/doc/$package/errors.md.gz \
    usr/share/doc/$package/examples/link.ini; do
    grep -qx "$file" "$work/contents" || fail "the package has no /$file"
done
grep -q "^$plugin_dir/[^/]*\.so$" "$work/contents" || fail "the package has no link plugin in /$plugin_dir"
# Nothing of the build's own: headers, static libraries, tests or benchmarks.
if grep -E '^usr/include|\.a$|zarvo-bench|/tests?/' "$work/contents"; then
    fail "the package carries build-only files (above)"
fi

depends=$(dpkg-deb --field "$deb" Depends)
for needed in libqt6widgets6 libmodbus5 libc6 fonts-liberation; do
    grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
for field in Package Version Architecture Maintainer Section Description; do
    [ -n "$(dpkg-deb --field "$deb" "$field")" ] || fail "the control file has no $field"
done
step "contents and control fields are right; Depends: $depends"

# Errors and warnings fail the check; the informational tags are shown, and an
# override in the package says why it is there.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
lintian_status=0
lintian --info --display-info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
    lintian_status=$?
sed 's/^/    /' "$work/lintian.log"
[ "$lintian_status" -eq 0 ] || fail "lintian found errors or warnings (above)"
step "lintian: no error and no warning"

root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" ||
    fail "desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/org.zarvo.LumoMonitor.desktop" ||
    fail "desktop-file-validate of the monitor's entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$work/as.log" 2>&1 || {
    cat "$work/as.log" >&2
    fail "appstreamcli validate"
}
step "desktop entry and AppStream metadata validate"

# start_sim PREFIX NAME: a simulator from PREFIX/usr/bin on a new pty; its
# link settings file is $work/NAME.ini once it serves.
start_sim() {
    "$1/usr/bin/zarvo-sim" --write-config "$work/$2.ini" >"$work/$2.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    for _ in $(seq 50); do
        [ -s "$work/$2.ini" ] && return 0
        kill -0 "$pid" 2>/dev/null || {
            cat "$work/$2.log" >&2
            fail "$1/usr/bin/zarvo-sim stopped before serving"
        }
        sleep 0.1
    done
    fail "$1/usr/bin/zarvo-sim did not start serving within 5 s"
}

# check_client PREFIX: the client from PREFIX/usr/bin must still run after 3 s
# (what `timeout 3` reports as 124) with the plugin from PREFIX mapped: a
# missing plugin ends it at once with the error on standard error, and the
# mapping tells that the plugin came from PREFIX and not from elsewhere.
check_client() {
    local prefix=$1 config=$2
    local plugin="${prefix%/}/$plugin_dir/"
    ZARVO_LINK_CONFIG="$config" QT_QPA_PLATFORM=offscreen \
        "$prefix/usr/bin/zarvo-client" >"$work/client.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    local mapped=0
    for _ in $(seq 30); do
        sleep 0.1
        kill -0 "$pid" 2>/dev/null || break
        grep -qF "$plugin" "/proc/$pid/maps" 2>/dev/null && mapped=1
    done
    if ! kill -0 "$pid" 2>/dev/null; then
        local status=0
        wait "$pid" || status=$?
        cat "$work/client.log" >&2
        fail "$prefix/usr/bin/zarvo-client exited with status $status within 3 s"
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    [ "$mapped" -eq 1 ] || {
        cat "$work/client.log" >&2
        fail "$prefix/usr/bin/zarvo-client runs but never loaded a plugin from $plugin"
    }
}

# check_window PREFIX: under Xvfb, the client's 461 x 605 window comes up, of
# the class its desktop entry names, and no error box beside it.
check_window() {
    command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null || {
        step "no xvfb-run or xwininfo: window check skipped"
        return 0
    }
    cat >"$work/window.sh" <<'EOF'
set -u
"$1/usr/bin/zarvo-client" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 30); do
    sleep 0.1
    xwininfo -root -tree | grep -F '"Zarvo Lumo Client Example"' >"$2" && break
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
EOF
    ZARVO_LINK_CONFIG="$2" QT_QPA_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/window.sh" "$1" "$work/windows"
    [ "$(grep -c . "$work/windows")" -eq 1 ] && grep -q ' 461x605+' "$work/windows" || {
        cat "$work/windows" >&2
        fail "under Xvfb the client showed no single 461x605 window (an error box?)"
    }
    # The desktop matches the window to its launcher by the window's class.
    local class
    class=$(sed -n 's/^StartupWMClass=//p' "$1/usr/share/applications/$app_id.desktop")
    grep -qF "\"$class\")" "$work/windows" || {
        cat "$work/windows" >&2
        fail "the window's class is not the desktop entry's StartupWMClass=$class"
    }
}

# check_monitor PREFIX CONFIG: zarvo-monitor from PREFIX/usr/bin gives the package's
# version and, offscreen with settings of its own and the simulator's link settings,
# is still running after 2 s.
check_monitor() {
    local version upstream
    upstream=$(dpkg-deb --field "$deb" Version)
    upstream=${upstream%-*}
    version=$(QT_QPA_PLATFORM=offscreen "$1/usr/bin/zarvo-monitor" --version) ||
        fail "$1/usr/bin/zarvo-monitor --version"
    [ "$version" = "zarvo-monitor $upstream" ] ||
        fail "zarvo-monitor --version printed '$version', not 'zarvo-monitor $upstream'"
    mkdir -p "$work/monitor-config"
    XDG_CONFIG_HOME="$work/monitor-config" ZARVO_LINK_CONFIG="$2" QT_QPA_PLATFORM=offscreen \
        "$1/usr/bin/zarvo-monitor" >"$work/monitor.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    sleep 2
    if ! kill -0 "$pid" 2>/dev/null; then
        cat "$work/monitor.log" >&2
        fail "$1/usr/bin/zarvo-monitor exited within 2 s"
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

# check_ctl PREFIX CONFIG: one operation through the link against the simulator.
check_ctl() {
    local value
    value=$(ZARVO_LINK_CONFIG="$2" "$1/usr/bin/zarvo-ctl" get-variable 0) ||
        fail "$1/usr/bin/zarvo-ctl get-variable 0 against the simulator"
    [[ "$value" =~ ^-?[0-9]+$ ]] || fail "zarvo-ctl printed '$value', not a number"
}

# check_example PREFIX CONFIG: the example settings file the package ships,
# with its port 1 pointed at the simulator, is one the link takes whole.
check_example() {
    local example="$1/usr/share/doc/$package/examples/link.ini"
    local device
    device=$(sed -n 's/^device *= *//p' "$2")
    sed "0,/^device = .*/s||device = $device|" "$example" >"$work/example.ini"
    grep -qx "device = $device" "$work/example.ini" || fail "$example sets no device for port 1"
    check_ctl "$1" "$work/example.ini"
}

start_sim "$root" unpacked
check_ctl "$root" "$work/unpacked.ini"
check_example "$root" "$work/unpacked.ini"
check_client "$root" "$work/unpacked.ini"
check_window "$root" "$work/unpacked.ini"
check_monitor "$root" "$work/unpacked.ini"
step "unpacked into $root: the programs find the plugin beside them and reach the simulator"

if [ "$system" -eq 1 ]; then
    if dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        step "$package is installed already; the real install is skipped to leave it as it is"
    else
        step "installing $deb with apt-get"
        installed=1
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            -o DPkg::Lock::Timeout=60 "$deb" >"$work/apt.log" 2>&1 || {
            cat "$work/apt.log" >&2
            fail "apt-get install $deb"
        }
        start_sim / installed
        check_ctl / "$work/installed.ini"
        check_example / "$work/installed.ini"
        check_client / "$work/installed.ini"
        check_monitor / "$work/installed.ini"
        stop_started
        apt-get remove -y -qq -o DPkg::Lock::Timeout=60 "$package" >"$work/apt.log" 2>&1 || {
            cat "$work/apt.log" >&2
            fail "apt-get remove $package"
        }
        installed=0
        step "installed in /usr it ran from there, and it is removed again"
    fi
fi
step "all checks passed"
