#!/usr/bin/env bash
# Runs a command on a private Xvfb display (xvfb-run picks a free one). A bare Xvfb has no window manager, so
# the window-manager atoms JUCE looks up are set on the root window first. Fails when the command fails or
# when JUCE's leak detector (active in debug builds of the plug-in or host) reports a leaked object.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 <command> [arguments...]" >&2
    exit 2
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT

status=0
xvfb-run -a -s "-screen 0 2048x1664x24 -noreset" bash -c '
    for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
        _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_STATE _NET_WM_STATE_HIDDEN _MOTIF_WM_HINTS; do
        xprop -root -f "$atom" 8s -set "$atom" x
    done
    exec "$@"' bash "$@" 2>&1 | tee "$log" || status=$?

if grep -q -e "Leaked objects detected" -e "Dangling pointer deletion" "$log"; then
    echo "run_under_xvfb: JUCE's leak detector reported a leak" >&2
    exit 1
fi
exit "$status"
