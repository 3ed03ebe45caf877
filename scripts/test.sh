#!/usr/bin/env bash
# Builds Corvane with AddressSanitizer + UndefinedBehaviorSanitizer and runs the whole test suite
# against real services (scripts/with-test-services.sh). Extra arguments go to ctest, e.g.
#   scripts/test.sh -R tst_config_manager
# BUILD_DIR overrides the build folder (default: build-asan).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${BUILD_DIR:-$root/build-asan}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_WERROR=ON \
    >/dev/null
cmake --build "$build"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
exec "$here/with-test-services.sh" \
    ctest --test-dir "$build" --output-on-failure --no-tests=error -j2 "$@"
