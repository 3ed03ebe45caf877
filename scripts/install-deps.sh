#!/usr/bin/env bash
# Installs everything Corvane needs to build, run and test on Debian 12 (run as root).
# Idempotent: a second run only checks.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

packages=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools
    libsecret-1-dev libcurl4-openssl-dev libpq-dev libmariadb-dev libssh-dev
    libmongoc-dev libbson-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libfontconfig-dev
    postgresql mariadb-server openssh-server openssh-client
    xvfb xauth x11-utils imagemagick dbus dbus-x11 gnome-keyring libsecret-1-0 libsecret-tools
    python3 openssl curl jq iproute2 util-linux passwd
    fonts-dejavu-core
    vttest tmux vim less procps man-db
    xterm xfonts-base alacritty xdotool  # the terminals bench/terminal_screen measures (and keys it presses)
    dpkg-dev lintian desktop-file-utils appstream librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The MongoDB-wire test server: only the server folder of the npm package and its own imports,
# because installing the whole package fails on unpublished dependency versions.
mongo_dir="$root/.deps/mongo-wire"
if [ ! -f "$mongo_dir/.complete" ]; then
    command -v npm >/dev/null || { echo "npm (bundled with Node.js) is needed" >&2; exit 1; }
    rm -rf "$mongo_dir"
    mkdir -p "$mongo_dir"
    (
        cd "$mongo_dir"
        npm pack --silent @push.rocks/smartmongo@2.2.0 >/dev/null
        tar xzf push.rocks-smartmongo-2.2.0.tgz package/dist_ts/congodb package/license
        mv package/dist_ts/congodb congodb
        mv package/license LICENSE
        rm -rf package push.rocks-smartmongo-2.2.0.tgz
        cat > package.json <<'JSON'
{
  "name": "corvane-mongo-wire",
  "private": true,
  "type": "module",
  "dependencies": {
    "bson": "^6.10",
    "mingo": "^7.2",
    "@push.rocks/smartfs": "1.5.0",
    "@push.rocks/smartpath": "^6",
    "@push.rocks/smartpromise": "^4.2.3",
    "@push.rocks/smartrx": "^3.0.10"
  }
}
JSON
        npm install --silent --no-audit --no-fund >/dev/null
    )
    touch "$mongo_dir/.complete"
fi
# The reference terminal of the screen-model tests and of bench/terminal_screen.
xterm_dir="$root/.deps/xterm-headless"
if [ ! -f "$xterm_dir/.complete" ]; then
    command -v npm >/dev/null || { echo "npm (bundled with Node.js) is needed" >&2; exit 1; }
    rm -rf "$xterm_dir"
    mkdir -p "$xterm_dir"
    (
        cd "$xterm_dir"
        echo '{ "name": "corvane-xterm-headless", "private": true }' > package.json
        npm install --silent --no-audit --no-fund @xterm/headless@6.0.0 >/dev/null
    )
    touch "$xterm_dir/.complete"
fi
echo "Dependencies are installed."
