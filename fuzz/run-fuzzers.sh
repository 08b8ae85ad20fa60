#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each one for the given number of
# seconds (default 600) on a copy of its committed corpus. Crashing inputs are kept in
# build/fuzz/runs/<target>/crashes/; commit each as a regression file in corpus/<target>/ once
# it is fixed. Exits non-zero when any target crashed.
set -euo pipefail

seconds=${1:-600}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [seconds]" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
# Everything the targets link is instrumented too, so coverage guides the search into it.
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIZOD_LIBFUZZER=ON \
    -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"

available=$(cmake --build "$build" --target help)
targets=()
for corpus in "$root"/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    if grep -q "^$name:" <<<"$available"; then
        targets+=("$name")
    else
        echo "skipping $name: not part of this build" >&2
    fi
done
cmake --build "$build" -j2 --target "${targets[@]}"

failed=()
for name in "${targets[@]}"; do
    run=$build/runs/$name
    rm -rf "$run"
    mkdir -p "$run/corpus" "$run/crashes"
    cp "$root/fuzz/corpus/$name"/* "$run/corpus/"
    echo "== $name for ${seconds}s"
    if ! "$build/fuzz/$name" -max_total_time="$seconds" -max_len=70000 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$run/crashes/" "$run/corpus" \
        >"$run/log" 2>&1; then
        failed+=("$name")
    fi
    tail -n 12 "$run/log"
done

if ((${#failed[@]})); then
    echo "crashed: ${failed[*]} (inputs in $build/runs/<target>/crashes/)" >&2
    exit 1
fi
echo "no crashes"
