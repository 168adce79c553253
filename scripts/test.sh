#!/usr/bin/env bash
# Builds build/ (configured by scripts/setup.sh; configured here if it is missing) and runs the whole test
# suite, then the engine's tests cross-built for arm64 under qemu, then repeats the chosen test sets in
# sanitizer builds and runs the model-document fuzzer for two minutes. Exits non-zero on any failure.
set -euo pipefail

cd "$(dirname "$0")/.."

JOBS="${JOBS:-$(($(nproc) < 4 ? $(nproc) : 4))}"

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

main_run()
{
    echo "== tests: build"
    if [ ! -f build/CMakeCache.txt ]; then
        cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
    fi
    cmake --build build -j "$JOBS"
    run_ctest build
}

# Sanitizer builds compile at -O1 with line tables only: the reports keep their files and lines, and the build
# costs about a third of RelWithDebInfo's -O2 -g (the JUCE module units of the plug-in runs most of all).
SANITIZER_FLAGS="-O1 -g1"

# sanitizer_run <dir> <sanitizers> <with_plugin ON|OFF> <ctest label regex> <target>...: builds only the given
# targets, the programs whose tests the label selects, and runs those tests.
sanitizer_run()
{
    local dir="$1" sanitizers="$2" with_plugin="$3" label="$4"
    shift 4
    echo "== tests: $dir (-fsanitize=$sanitizers, plug-in $with_plugin, label $label: $*)"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDROVENMARK_WITH_PLUGIN="$with_plugin" \
        -DDROVENMARK_SANITIZE="$sanitizers" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$SANITIZER_FLAGS" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="$SANITIZER_FLAGS"
    cmake --build "$dir" -j "$JOBS" --target "$@"
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
        UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
        TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}" \
        run_ctest "$dir" "$label"
}

# The engine and its tests cross-built for arm64 with Debian's GCC cross toolchain (GoogleTest from its
# sources, with the same toolchain) and run under qemu-user; the plug-in stays x86-64 here.
arm64_run()
{
    local dir=build-arm64
    echo "== tests: $dir (engine for aarch64 with GCC, under qemu-aarch64)"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake -DDROVENMARK_WITH_PLUGIN=OFF \
        -DDROVENMARK_GTEST_SOURCE_DIR=/usr/src/googletest
    cmake --build "$dir" -j "$JOBS" --target neural_tests
    # neural_tests only: the stress tests' program is not built here.
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --no-tests=error -E '^neural_stress_tests$'
}

main_run
arm64_run
sanitizer_run build-asan address,undefined OFF engine neural_tests neural_stress_tests
echo "== tests: model-document fuzzer"
JOBS="$JOBS" bash scripts/fuzz.sh 120
sanitizer_run build-tsan thread OFF tsan neural_stress_tests
# The plug-in's stress test alone (audio thread, loader, state restores and an open editor) in the plug-in runs.
sanitizer_run build-plugin-asan address,undefined ON "^stress$" plugin_stress_test
sanitizer_run build-plugin-tsan thread ON "^stress$" plugin_stress_test

echo "== tests: all runs passed"
