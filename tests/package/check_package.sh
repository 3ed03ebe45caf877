#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh and checks it the way a user's machine and
# Debian's tools see it: file list and control fields, desktop entry, AppStream metadata and
# lintian; then installs it with dpkg, starts /usr/bin/corvane with a private home until its
# window is up (offscreen, then on an X server for the window's class and icon), removes and
# purges the package and checks that nothing of it is left.
#
#   tests/package/check_package.sh WORK_DIR
#
# Needs root (dpkg). A missing tool fails under CI=true and skips (exit 77) otherwise. Whatever
# this script installed or started is removed again, whichever step fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${1:?usage: check_package.sh WORK_DIR}"
app_id=org.corvane.Corvane

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
missing() {
    if [ "${CI:-}" = true ]; then
        fail "$*"
    fi
    echo "SKIP: $*" >&2
    exit 77
}
step() { printf '== %s\n' "$*"; }

[ "$(id -u)" = 0 ] || missing "installing a package with dpkg needs root"
for tool in cmake cpack dpkg dpkg-deb dpkg-shlibdeps dpkg-buildflags dpkg-architecture objdump \
    desktop-file-validate appstreamcli lintian gzip xvfb-run xwininfo xprop; do
    command -v "$tool" >/dev/null || missing "$tool is not installed (run scripts/install-deps.sh)"
done
package_status() { dpkg-query -W -f='${Status}' corvane 2>/dev/null || true; }
if [ -n "$(package_status)" ] && [ "$(package_status)" != "unknown ok not-installed" ]; then
    fail "a corvane package is already on this machine; this test installs and purges its own" \
        "build, so remove that one first (dpkg --purge corvane)"
fi

installed=false
app_pid=""
cleanup() {
    local status=$?
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        kill -TERM "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    if $installed; then
        dpkg --purge corvane >/dev/null 2>&1 || echo "cleanup: dpkg --purge corvane failed" >&2
    fi
    rm -rf "$work/home" "$work/root" "$work/x11"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$work"
version="$(sed -n 's/^project(Corvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

step "building the package"
deb="$(PACKAGE_BUILD_DIR="$work/build" bash "$root/scripts/package.sh" | tail -n 1)"
[ -f "$deb" ] || fail "package.sh did not produce a .deb ($deb)"
echo "$deb"

step "control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = corvane ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version '$(field Version)', project has $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "Architecture '$(field Architecture)'"
[ "$(field Section)" = devel ] || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
    fail "Maintainer '$(field Maintainer)'"
depends="$(field Depends)"
echo "Depends: $depends"
rm -rf "$work/root"
dpkg-deb -x "$deb" "$work/root"
# Computed from the executable's libraries: each library it names (NEEDED) must bring in the
# package that provides it, with a minimum version.
needed="$(objdump -p "$work/root/usr/bin/corvane" | awk '$1 == "NEEDED" { print $2 }')"
[ -n "$needed" ] || fail "objdump found no NEEDED libraries in /usr/bin/corvane"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
depends_on() { # package: listed with a minimum version (alternatives count too)
    local entry
    IFS='|,' read -ra entries <<<"$depends"
    for entry in "${entries[@]}"; do
        entry="${entry# }"
        [[ "$entry" == "$1 (>= "* ]] && return 0
    done
    return 1
}
# The package that owns a library file; with merged /usr the file may be registered under /lib
# or /usr/lib, and as the link or its target.
owner_of() {
    local real candidate
    real="$(readlink -f "$1")"
    for candidate in "$1" "$real" "${1#/usr}" "/usr$1" "${real#/usr}" "/usr$real"; do
        # awk reads to the end: an early exit would break the pipe (pipefail).
        dpkg -S "$candidate" 2>/dev/null | awk -F: 'NR == 1 { print $1 }' | grep . && return 0
    done
    return 1
}
while IFS= read -r soname; do
    path="$(ldconfig -p | awk -v so="$soname" -v dir="/$multiarch/" \
        '!found && $1 == so && index($NF, dir) { print $NF; found = 1 }')"
    [ -n "$path" ] || fail "cannot find $soname on this machine"
    owner="$(owner_of "$path")" || fail "no package owns $path"
    echo "$soname -> $owner"
    depends_on "$owner" || fail "Depends lacks a versioned $owner (for $soname)"
done <<<"$needed"
description="$(field Description)"
[ "$(printf '%s\n' "$description" | wc -l)" -gt 3 ] || fail "Description has no long text"

step "file list"
expected="./usr/bin/corvane
./usr/share/applications/$app_id.desktop
./usr/share/doc/corvane/changelog.gz
./usr/share/doc/corvane/copyright
./usr/share/icons/hicolor/128x128/apps/$app_id.png
./usr/share/icons/hicolor/256x256/apps/$app_id.png
./usr/share/icons/hicolor/48x48/apps/$app_id.png
./usr/share/icons/hicolor/scalable/apps/$app_id.svg
./usr/share/man/man1/corvane.1.gz
./usr/share/metainfo/$app_id.metainfo.xml"
# Every entry of the archive that is not a directory, with owner and mode checked on the way.
actual="$(dpkg-deb -c "$deb" | awk '
    $2 != "root/root" { print "OWNER " $2 " " $6; next }
    substr($1, 1, 1) == "d" { if ($1 != "drwxr-xr-x") print "MODE " $1 " " $6; next }
    { print $6 }' | sort)"
if [ "$actual" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "the package's files differ from the expected list (< expected, > package)"
fi
[ "$(dpkg-deb -c "$deb" | awk '$6 == "./usr/bin/corvane" { print $1 }')" = "-rwxr-xr-x" ] ||
    fail "/usr/bin/corvane is not mode 755"

step "desktop entry and AppStream metadata"
desktop_file="$work/root/usr/share/applications/$app_id.desktop"
desktop-file-validate "$desktop_file" || fail "desktop-file-validate"
for key in "Name=Corvane" "Exec=corvane" "Icon=$app_id" "StartupWMClass=Corvane" \
    "Categories=Development;Network;Database;"; do
    grep -qxF "$key" "$desktop_file" || fail "desktop entry lacks $key"
done
for key in GenericName Comment Keywords; do
    grep -q "^$key=." "$desktop_file" || fail "desktop entry lacks $key"
done
metainfo="$work/root/usr/share/metainfo/$app_id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
# The tree check also follows the launchable to the desktop entry and its icon.
appstreamcli validate-tree --no-net "$work/root" || fail "appstreamcli validate-tree"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo release is not $version"
for shot in "$root"/docs/*.png; do
    grep -q "/$(basename "$shot")</image>" "$metainfo" || fail "metainfo lacks $(basename "$shot")"
done
for size in 48 128 256; do
    file="$work/root/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png"
    # PNG header: width and height are big-endian words at offsets 16 and 20.
    dims="$(od -An -tu1 -j16 -N8 "$file" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }')"
    [ "$dims" = "${size}x$size" ] || fail "$size px icon is $dims"
done
zcat "$work/root/usr/share/man/man1/corvane.1.gz" | grep -q '^\.TH CORVANE 1 ' ||
    fail "manual page has no .TH header"

step "lintian"
lintian_out="$work/lintian.txt"
lintian --fail-on error --display-info "$deb" >"$lintian_out" 2>&1 || {
    cat "$lintian_out" >&2
    fail "lintian reports errors"
}
cat "$lintian_out"

step "installing"
installed=true
dpkg -i "$deb" || fail "dpkg -i"
[ "$(package_status)" = "install ok installed" ] || fail "not installed: $(package_status)"
[ -x /usr/bin/corvane ] || fail "/usr/bin/corvane is missing"

# Starts the installed program with a private home and waits until its window is built: the
# main window's last construction step writes the first-start theme into config.json. Ends it
# afterwards. $1: the Qt platform plugin.
home="$work/home"
first_start='{
    "theme": "Dark Slate"
}'
start_until_window() {
    rm -rf "$home"
    mkdir -p "$home/run"
    chmod 700 "$home" "$home/run"
    local config="$home/Corvanet/config.json"
    env -u APPDATA -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_RUNTIME_DIR="$home/run" \
        QT_QPA_PLATFORM="$1" /usr/bin/corvane >"$work/app.log" 2>&1 &
    app_pid=$!
    while kill -0 "$app_pid" 2>/dev/null && [ "$(cat "$config" 2>/dev/null)" != "$first_start" ]; do
        sleep 0.2
    done
    kill -0 "$app_pid" 2>/dev/null || {
        local status=0
        wait "$app_pid" || status=$?
        app_pid=""
        cat "$work/app.log" >&2
        fail "/usr/bin/corvane ($1) ended with status $status before its window was up"
    }
}
stop_app() {
    kill -TERM "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
}

step "starting /usr/bin/corvane (offscreen)"
start_until_window offscreen
stop_app
echo "config.json after the first start:"
cat "$home/Corvanet/config.json"
echo

step "starting /usr/bin/corvane on an X server"
# The window class must be the desktop entry's StartupWMClass, or launchers show a second,
# icon-less entry for the running window; the icon must reach the window manager.
mkdir -p "$work/x11"
cat >"$work/x11/probe.sh" <<'EOF'
set -eu
# The window titled Corvane that has a class: Qt's client leader window shares the title.
while :; do
    id="$(xwininfo -root -tree | awk '!found && /"Corvane": \("/ { print $1; found = 1 }')"
    [ -n "$id" ] && break
    kill -0 "$1" 2>/dev/null || exit 3
    sleep 0.2
done
xprop -id "$id" WM_CLASS
# Width and height of the first image in the icon property.
xprop -id "$id" -notype -f _NET_WM_ICON 32c '=$0x$1\n' _NET_WM_ICON
EOF
rm -rf "$home"
mkdir -p "$home/run"
chmod 700 "$home" "$home/run"
x_status=0
env -u APPDATA -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_RUNTIME_DIR="$home/run" \
    xvfb-run -a -s "-screen 0 1400x900x24" sh -c '
        QT_QPA_PLATFORM=xcb /usr/bin/corvane >"$1/app-x11.log" 2>&1 &
        app=$!
        sh "$1/probe.sh" "$app" >"$1/probe.txt"
        status=$?
        kill -TERM "$app" 2>/dev/null
        wait "$app" 2>/dev/null
        exit $status' sh "$work/x11" || x_status=$?
if [ "$x_status" != 0 ]; then
    cat "$work/x11/app-x11.log" >&2 || true
    fail "no Corvane window appeared on the X server (status $x_status)"
fi
cat "$work/x11/probe.txt"
grep -qxF 'WM_CLASS(STRING) = "corvane", "Corvane"' "$work/x11/probe.txt" ||
    fail "window class does not match StartupWMClass=Corvane"
grep -Eq '^_NET_WM_ICON=(48x48|128x128|256x256)$' "$work/x11/probe.txt" ||
    fail "the window has no icon of the installed sizes"

step "removing and purging"
files="$(dpkg -L corvane | sort)"
dpkg -r corvane || fail "dpkg -r"
# Without conffiles, removing already forgets the package; purge what may be left otherwise.
case "$(package_status)" in
"" | "unknown ok not-installed") ;;
*) dpkg --purge corvane || fail "dpkg --purge" ;;
esac
installed=false
if [ -n "$(package_status)" ] && [ "$(package_status)" != "unknown ok not-installed" ]; then
    fail "dpkg still knows corvane: $(package_status)"
fi
left=()
while IFS= read -r path; do
    [ -n "$path" ] || continue
    # Directories shared with other packages (/usr/bin, hicolor's folders) stay; a directory
    # only this package needed must not.
    if [ -d "$path" ]; then
        case "$path" in
        /usr/share/doc/corvane) left+=("$path") ;;
        esac
    elif [ -e "$path" ] || [ -L "$path" ]; then
        left+=("$path")
    fi
done <<<"$files"
((${#left[@]} == 0)) || fail "left behind after purge: ${left[*]}"
# The user's own file is theirs to keep.
[ -f "$home/Corvanet/config.json" ] || fail "purging removed the user's config.json"
echo "PASS"
