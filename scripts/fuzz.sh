#!/usr/bin/env bash
# Builds the model-document fuzzer (fuzz/: the engine alone, with clang's libFuzzer and the address and
# undefined-behaviour sanitizers) in build-fuzz/ and runs it for the given number of seconds (default 120),
# starting from the seed corpus and the regression documents. Exits non-zero on any crash, sanitizer report,
# input that runs longer than 10 s or allocation over 2 GB, leaving the input in build-fuzz/run/findings/.
#
#   scripts/fuzz.sh          two minutes, as scripts/test.sh runs it
#   scripts/fuzz.sh 1800     half an hour
set -euo pipefail

cd "$(dirname "$0")/.."

SECONDS_TO_RUN="${1:-120}"
JOBS="${JOBS:-$(($(nproc) < 4 ? $(nproc) : 4))}"
BUILD_DIR=build-fuzz
RUN_DIR="$BUILD_DIR/run"

echo "== fuzz: build ($BUILD_DIR)"
cmake -S fuzz -B "$BUILD_DIR" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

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
    corpus ../../fuzz/corpus ../../tests/fixtures/bad_models || status=$?

# The mutator builds every document it measures; a crash there leaves that document in its trial record.
if [ "$status" -ne 0 ]; then
    mv mutator-trial-*.json findings/ 2>/dev/null || true
    echo "fuzz: FAILED (status $status); inputs in $RUN_DIR/findings:" >&2
    ls -l findings >&2
    exit "$status"
fi
rm -f mutator-trial-*.json
echo "== fuzz: nothing found"
