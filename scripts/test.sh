#!/usr/bin/env bash
# Installs what the tests need, then builds and runs the whole suite three times: a debug build
# with warnings as errors, under AddressSanitizer + UndefinedBehaviorSanitizer, and under
# ThreadSanitizer; then the Windows programs, cross-built, and their tests under Wine. Between the
# first two, a build with clang's thread-safety analysis, which runs no tests. Pass preset names to
# run only those.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
    presets=(debug thread-safety asan tsan windows)
fi

scripts/install-deps.sh
if [[ " ${presets[*]} " == *" windows "* ]]; then
    # MinGW-w64, Wine, NSIS, and libcurl and libmpg123 built for Windows once.
    scripts/windows-deps.sh
fi

# Each preset's workflow configures, builds and tests; ctest runs as many tests at once as there
# are processors.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
for preset in "${presets[@]}"; do
    echo "=== ${preset}"
    cmake --workflow --preset "${preset}"
done
