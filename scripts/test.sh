#!/usr/bin/env bash
# Builds build/ (configured by scripts/setup.sh; configured here if it is missing) and runs the whole test
# suite, then the engine's tests cross-built for arm64 under qemu, then the chosen test sets in the two sanitizer
# trees and the model-document fuzzer for two minutes. Prints the wall and CPU time of each stage at the end.
# Exits non-zero on any failure.
set -euo pipefail

cd "$(dirname "$0")/.."

source scripts/build_trees.sh
source scripts/stage_times.sh
trap 'end_stages always' EXIT

# Runs ctest in <dir>, optionally only the tests whose label matches <label regex>.
run_ctest()
{
    local dir="$1" label="${2:-}"
    local args=(--test-dir "$dir" --output-on-failure -j "$JOBS" --no-tests=error)
    if [ -n "$label" ]; then
        args+=(-L "$label")
    fi
    ctest "${args[@]}"
}

release_build()
{
    if [ ! -f build/CMakeCache.txt ]; then
        cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
    fi
    cmake --build build -j "$JOBS"
}

release_tests()
{
    run_ctest build
}

# The engine and its tests cross-built for arm64 with Debian's GCC cross toolchain (GoogleTest from its
# sources, with the same toolchain) and run under qemu-user; the plug-in stays x86-64 here.
ARM64_TREE=build-arm64
arm64_build()
{
    cmake -S . -B "$ARM64_TREE" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake -DDROVENMARK_WITH_PLUGIN=OFF \
        -DDROVENMARK_GTEST_SOURCE_DIR=/usr/src/googletest
    cmake --build "$ARM64_TREE" -j "$JOBS" --target neural_tests
}

arm64_tests()
{
    # neural_tests only: the stress tests' program is not built here.
    ctest --test-dir "$ARM64_TREE" --output-on-failure -j "$JOBS" --no-tests=error -E '^neural_stress_tests$'
}

# Runs the tests of a sanitizer tree whose label matches <label regex>; a report ends the test that made it.
sanitizer_ctest()
{
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
        UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
        TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}" \
        run_ctest "$1" "$2"
}

# Only the programs whose tests the sanitizer runs take: the engine's tests, the engine's stress tests and the
# plug-in's (audio thread, loader, state restores and an open editor), and in the ASan tree the fuzzer.
asan_build()
{
    configure_asan_tree
    cmake --build "$ASAN_TREE" -j "$JOBS" --target neural_tests neural_stress_tests plugin_stress_test model_fuzzer
}

asan_tests()
{
    sanitizer_ctest "$ASAN_TREE" '^(engine|stress)$'
}

fuzzer_run()
{
    bash scripts/fuzz.sh 120
}

tsan_build()
{
    configure_tsan_tree
    cmake --build "$TSAN_TREE" -j "$JOBS" --target neural_stress_tests plugin_stress_test
}

tsan_tests()
{
    sanitizer_ctest "$TSAN_TREE" '^(tsan|stress)$'
}

# beside <name> <function> <build name> <build function>: runs a stage that leaves a processor idle (the
# fuzzer's one process) and, beside it at the lowest CPU priority, a build stage that takes what it leaves. The
# build's output follows when both have ended. Not beside the tests of build/: with a build beside them, Ardour
# on the Dummy backend falls behind real time when another check runs at the same time, and records short.
SIDE_LOGS="$(mktemp -d)"
beside()
{
    local name="$1" run="$2" build_name="$3" build_run="$4"
    local build_log="$SIDE_LOGS/$build_run.log"
    echo "== tests: $build_name, beside $name: its output follows when both have ended"
    (
        renice -n 19 -p "$BASHPID" > /dev/null
        stage "$build_name" "$build_run"
    ) > "$build_log" 2>&1 &
    local build=$!
    (stage "$name" "$run") &
    local main=$!
    local status=0 build_status=0
    wait "$main" || status=$?
    wait "$build" || build_status=$?
    cat "$build_log"
    if [ "$status" -ne 0 ]; then
        return "$status"
    fi
    return "$build_status"
}

stage "release build (build/)" release_build
stage "release tests (build/)" release_tests
stage "arm64 build ($ARM64_TREE/)" arm64_build
stage "arm64 tests (qemu-aarch64)" arm64_tests
stage "ASan+UBSan build ($ASAN_TREE/, clang)" asan_build
stage "ASan+UBSan tests (engine, both stress tests)" asan_tests
beside "fuzzer run (120 s, $ASAN_TREE/)" fuzzer_run "TSan build ($TSAN_TREE/, beside the fuzzer run)" tsan_build
stage "TSan tests (both stress tests)" tsan_tests
rm -rf "$SIDE_LOGS"

echo "== tests: all runs passed"
