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
# The fuzz preset instruments everything the targets link too, so coverage guides the search
# into it.
(cd "$root" && cmake --preset fuzz)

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
