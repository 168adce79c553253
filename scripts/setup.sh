#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, then configures and builds build/ in Release
# with assertions. Safe to run again: installed packages are skipped and the build is incremental.
set -euo pipefail

cd "$(dirname "$0")/.."

# Everything the build, the tests and the benchmarks need. Add new packages here.
PACKAGES=(
    g++
    cmake
    make
    # The generator the scripts configure new build trees with (scripts/build_trees.sh).
    ninja-build
    pkg-config
    juce-modules-source
    juce-modules-source-data
    libeigen3-dev
    nlohmann-json3-dev
    libgtest-dev
    libbenchmark-dev
    python3
    # The engine's tests cross-built for arm64 and run under qemu (scripts/test.sh).
    g++-aarch64-linux-gnu
    qemu-user
    # The model-document fuzzer (scripts/fuzz.sh): clang with libFuzzer and its sanitizers.
    clang-14
    libfuzzer-14-dev
    # The editor test and the setup step's editor screenshot open the plug-in's window on a private X server.
    xvfb
    xauth
    x11-utils
    # The test host's editor checks move and click a user's pointer through the XTest extension.
    libxtst-dev
    # The check of the built module in a real DAW: Ardour 7 (ardour7-lua, ardour7-export and its VST3 scanner).
    ardour
    # Ardour's GUI with the plug-in's window (tests/plugin/host/ardour/gui_check.py): a window manager on the
    # private Xvfb, and X requests and XTEST input from Python.
    openbox
    python3-xlib
    # Asset tools: tools/images draws the editor images and copies the fonts from these packages.
    python3-numpy
    python3-pil
    python3-fonttools
    fonts-roboto-unhinted
    fonts-karmilla
    fonts-rampart
    # The profile maker (tools/profiles) shows one progress bar over its training runs.
    python3-tqdm
)

BUILD_DIR="${BUILD_DIR:-build}"

install_packages()
{
    local missing=()
    for package in "${PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        echo "setup: all ${#PACKAGES[@]} packages present"
        return
    fi

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    echo "setup: installing ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

configure_and_build()
{
    # Release keeps assertions (DROVENMARK_ASSERTIONS, on by default).
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$BUILD_DIR" -j "$JOBS"
}

# Installs the built VST3 bundle into the user's VST3 folder, then loads the installed copy with the test host,
# renders a few seconds of a synthesised guitar-like signal through it to a WAV file and writes a picture of its
# editor (opened on a private X server while audio runs) beside it.
install_plugin_and_render_demo()
{
    local bundle="$BUILD_DIR/plugin/Drovenmark_artefacts/Release/VST3/DROVENMARK.vst3"
    local host="$BUILD_DIR/tests/plugin/host/drovenmark_host_artefacts/Release/drovenmark_host"
    if [ ! -d "$bundle" ] || [ ! -x "$host" ]; then
        echo "setup: the plug-in bundle or the test host is missing from $BUILD_DIR" >&2
        return 1
    fi
    local vst3_dir="$HOME/.vst3"
    mkdir -p "$vst3_dir"
    rm -rf "$vst3_dir/DROVENMARK.vst3"
    cp -R "$bundle" "$vst3_dir/"
    echo "setup: installed $vst3_dir/DROVENMARK.vst3"
    "$host" render "$vst3_dir/DROVENMARK.vst3" "$BUILD_DIR/demo/drovenmark-demo.wav" 4
    tests/plugin/host/run_under_xvfb.sh "$host" screenshot "$vst3_dir/DROVENMARK.vst3" \
        "$BUILD_DIR/demo/drovenmark-editor.png"
}

STAGE_PREFIX=setup
source scripts/stage_times.sh
# The table of stages: here when set-up runs alone, else at the end of the tests (.ci/run).
trap 'end_stages own' EXIT

stage "packages" install_packages
# After the packages: Ninja is chosen where it is installed.
source scripts/build_trees.sh
stage "release build ($BUILD_DIR/)" configure_and_build
stage "install the bundle, demo render and picture" install_plugin_and_render_demo
