#!/usr/bin/env bash
# Builds build/ (configured by scripts/setup.sh; configured here if it is missing) and runs the whole test
# suite, then repeats the chosen test sets in sanitizer builds and runs the model-document fuzzer for two
# minutes. Exits non-zero on any failure.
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

# sanitizer_run <dir> <sanitizers> <with_plugin ON|OFF> <ctest label regex>
sanitizer_run()
{
    local dir="$1" sanitizers="$2" with_plugin="$3" label="$4"
    echo "== tests: $dir (-fsanitize=$sanitizers, plug-in $with_plugin, label $label)"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDROVENMARK_WITH_PLUGIN="$with_plugin" \
        -DDROVENMARK_SANITIZE="$sanitizers"
    cmake --build "$dir" -j "$JOBS"
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
        UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
        TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}" \
        run_ctest "$dir" "$label"
}

# plugin_sanitizer_run <dir> <sanitizers>: builds only the plug-in's stress test (the whole JUCE build under a
# sanitizer would cost CI minutes for nothing) and runs it.
plugin_sanitizer_run()
{
    local dir="$1" sanitizers="$2"
    echo "== tests: $dir (plug-in stress test, -fsanitize=$sanitizers)"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDROVENMARK_WITH_PLUGIN=ON \
        -DDROVENMARK_SANITIZE="$sanitizers"
    cmake --build "$dir" -j "$JOBS" --target plugin_stress_test
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
        UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
        TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}" \
        run_ctest "$dir" "^stress$"
}

main_run
sanitizer_run build-asan address,undefined OFF engine
echo "== tests: model-document fuzzer"
JOBS="$JOBS" bash scripts/fuzz.sh 120
sanitizer_run build-tsan thread OFF tsan
plugin_sanitizer_run build-plugin-asan address,undefined
plugin_sanitizer_run build-plugin-tsan thread

echo "== tests: all runs passed"
