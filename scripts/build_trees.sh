# Sourced by scripts/setup.sh, test.sh and fuzz.sh (from the repository root): the parallel jobs, the generator
# and how the sanitizer trees are configured.

JOBS="${JOBS:-$(($(nproc) < 4 ? $(nproc) : 4))}"

# Ninja where it is installed (scripts/setup.sh installs it): it compiles a target's units while the libraries the
# target links are still being built, so that one slow unit does not leave the other processors idle. Only a new
# tree takes it; a tree configured before keeps its generator.
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null; then
    export CMAKE_GENERATOR=Ninja
fi

# Sanitizer trees compile at -O1 with line tables only: the reports keep their files and lines, and the build
# costs about a third of RelWithDebInfo's -O2 -g (the JUCE module units of the plug-in most of all). The engine
# tests' own units compile at -O0 there (DROVENMARK_TEST_CODE_OPTIONS).
SANITIZER_FLAGS="-O1 -g1"

# configure_sanitizer_tree <dir> <sanitizers> <C compiler> <C++ compiler> [cmake options...]: the engine, the
# plug-in and their tests with the given sanitizers. A tree configured before with another compiler is
# configured afresh (CMake keeps a tree's compiler).
configure_sanitizer_tree()
{
    local dir="$1" sanitizers="$2" cc="$3" cxx="$4"
    shift 4
    local fresh=()
    if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=.*$cxx" "$dir/CMakeCache.txt"; then
        fresh=(--fresh)
    fi
    cmake "${fresh[@]}" -S . -B "$dir" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDROVENMARK_WITH_PLUGIN=ON -DDROVENMARK_SANITIZE="$sanitizers" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$SANITIZER_FLAGS" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$SANITIZER_FLAGS" \
        -DDROVENMARK_TEST_CODE_OPTIONS=-O0 "$@"
}

# The address and undefined-behaviour sanitizers, with clang so that the fuzzer builds here too and shares the
# engine's objects with the tests. JUCE's module units build without the undefined-behaviour sanitizer
# (plugin/CMakeLists.txt).
ASAN_TREE=build-asan
configure_asan_tree()
{
    configure_sanitizer_tree "$ASAN_TREE" address,undefined clang-14 clang++-14 -DDROVENMARK_WITH_FUZZER=ON
}

# The thread sanitizer, with GCC.
TSAN_TREE=build-tsan
configure_tsan_tree()
{
    configure_sanitizer_tree "$TSAN_TREE" thread gcc g++
}
