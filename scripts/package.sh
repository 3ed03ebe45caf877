#!/usr/bin/env bash
# Builds the Debian package of Corvane: an optimised build in a fresh build folder (nothing left
# from an earlier build can slip into the package), then CPack's DEB generator, which computes
# Depends with dpkg-shlibdeps. Prints the path of the .deb as its last line.
#   scripts/package.sh            -> build-package/corvane_<version>_<arch>.deb
# PACKAGE_BUILD_DIR overrides the build folder; it is emptied first.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${PACKAGE_BUILD_DIR:-$root/build-package}"

for tool in cmake cpack dpkg-buildflags dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || {
        echo "package.sh: $tool is missing (run scripts/install-deps.sh)" >&2
        exit 1
    }
done

# Debian's hardening flags (fortified functions, stack protector, full RELRO, bind now), which a
# package built by the distribution's own tools would get; no debug info, since it is stripped.
cd "$root"
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
export DEB_CXXFLAGS_MAINT_STRIP="-g"
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS

rm -rf "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"
(cd "$build" && cpack -G DEB >/dev/null)

shopt -s nullglob
debs=("$build"/corvane_*.deb)
if ((${#debs[@]} != 1)); then
    echo "package.sh: expected one corvane_*.deb in $build, found ${#debs[@]}" >&2
    exit 1
fi
echo "${debs[0]}"
