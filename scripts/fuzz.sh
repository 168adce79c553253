#!/usr/bin/env bash
# Builds the model-document fuzzer (fuzz/: a libFuzzer target over the engine) in the clang tree with the address
# and undefined-behaviour sanitizers, build-asan/ (the tree scripts/test.sh runs its ASan tests in), and runs it
# for the given number of seconds (default 120), starting from the seed corpus and the regression documents.
# Exits non-zero on any crash, sanitizer report, input that runs longer than 10 s or allocation over 2 GB,
# leaving the input in build-asan/fuzz/run/findings/.
#
#   scripts/fuzz.sh          two minutes, as scripts/test.sh runs it
#   scripts/fuzz.sh 1800     half an hour
set -euo pipefail

cd "$(dirname "$0")/.."

source scripts/build_trees.sh

SECONDS_TO_RUN="${1:-120}"
ROOT="$PWD"
RUN_DIR="$ASAN_TREE/fuzz/run"

echo "== fuzz: build ($ASAN_TREE)"
configure_asan_tree >/dev/null
cmake --build "$ASAN_TREE" -j "$JOBS" --target model_fuzzer

# A fresh corpus each run; libFuzzer writes what it finds into the first directory and only reads the others.
rm -rf "$RUN_DIR"
mkdir -p "$RUN_DIR/corpus" "$RUN_DIR/findings"
cd "$RUN_DIR"

echo "== fuzz: $SECONDS_TO_RUN s"
status=0
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    ../model_fuzzer -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -max_len=32768 -artifact_prefix=findings/ -print_final_stats=1 \
    corpus "$ROOT/fuzz/corpus" "$ROOT/tests/fixtures/bad_models" || status=$?

# The mutator builds every document it measures; a crash there leaves that document in its trial record.
if [ "$status" -ne 0 ]; then
    mv mutator-trial-*.json findings/ 2>/dev/null || true
    echo "fuzz: FAILED (status $status); inputs in $RUN_DIR/findings:" >&2
    ls -l findings >&2
    exit "$status"
fi
rm -f mutator-trial-*.json
echo "== fuzz: nothing found"
