#!/usr/bin/python3
"""Checks the built DROVENMARK bundle in Ardour 7's GUI, as a user meets it, on a private X display (Xvfb with
the openbox window manager):

  open        a session with the plug-in on a stereo track opens with the plug-in's window shown
  keyboard    Space starts or stops Ardour's transport with the window as Ardour opened it, and again after a
              click on the editor's background, a click on a knob, a drag of a knob, a click on a footswitch and a
              click on a profile arrow (the transport's state read over Ardour's OSC surface, not from pixels)
  close       the window closed with its title-bar close button and opened again from the mixer strip, 50 times,
              with a click in the editor every other time; Ardour still runs and answers at the end
  two         the plug-in on a second track: its window opened from the mixer strip answers a click on a profile
              arrow and is closed; the first track's plug-in is deleted with its window open; the second's window,
              opened again, answers a click on an arrow (its parameter moves, read over OSC) and repaints

Control positions come from the editor's layout table (PluginEditor.cpp) fitted to the editor's window.
Every wait has a time limit; Xvfb, openbox and Ardour are ended and the private HOME removed however the check
ends. Exits 0 when every step passes; otherwise names the step that failed and what was seen, and exits 1.
There are no retries: a step that fails once fails the check.
"""
import argparse
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

import numpy as np

from ardour_setup import (StepFailed, add_bundle_argument, add_work_argument, ardour_environment, bundle_from_argument,
                          installed, prepare_work_folder, settle)
import editor_layout
import osc_surface
from processes import ProcessFailed, Processes
import x_display
from x_display import XFailed

HERE = pathlib.Path(__file__).resolve().parent
SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
ARDOUR_LIB = "/usr/lib/ardour7"
CHECK_BUDGET = 200  # seconds for the whole check, below ctest's limit, so that no process outlives it
SESSION = "gui"  # two tracks, "In" and "In 2", with the plug-in on each
RATE = 48000
SCREEN = (2300, 1000)
PLUGIN_WINDOW_AT = (1200, 20)  # where the plug-in's window opens (openbox places the main window)
CLOSES = 50
SPACE_TIMEOUT = 3.0  # seconds for the transport to change after Space
WINDOW_TIMEOUT = 10.0  # seconds for a window to show or hide
DOUBLE_CLICKS_APART = 0.9  # seconds: over twice GTK 2's double-click time (250 ms unless set)
PARAMETER_TIMEOUT = 2.0  # seconds for a click's parameter change to reach Ardour
PLUGIN_STRIP, PLUGIN_NUMBER = 1, 1  # the track "In" and its one plug-in, as Ardour's OSC surface numbers them
SECOND_STRIP = 2  # the track "In 2"
DELETE_ACTION = "ProcessorMenu/delete"  # deletes the selected processors of the processor box last entered
REPAINTED_PIXELS = 40  # pixels of the profile name that a step to the next profile changes, at the least
PLUGIN_TITLE = "DROVENMARK (by Velmora Sound)"
OSC_PROTOCOL = "Open Sound Control (OSC)"
# The fill of a plug-in before the fader in a mixer strip's processor box (Ardour's dark theme, "widget:ruddy"),
# drawn flat with the flat-buttons setting of the private HOME's ui_config.
PREFADER_FILL = (0x7C, 0x3A, 0x3A)

STARTED = time.monotonic()
# The step under way, named in the failure when Ardour ends during it.
current_step = ["set-up"]


def begin(step):
    current_step[0] = step


def left(limit):
    """A wait's time limit: its own, or what is left of the check's budget."""
    remaining = CHECK_BUDGET - (time.monotonic() - STARTED)
    if remaining <= 0:
        raise StepFailed(f"the check has used its {CHECK_BUDGET} s")
    return min(limit, remaining)


def wait_for(what, condition, limit, processes=None):
    """Polls a condition until it holds (returns its value) or the limit passes (fails naming `what`); fails
    at once when Ardour has ended."""
    deadline = time.monotonic() + left(limit)
    while True:
        if processes is not None:
            processes.check_alive("Ardour")
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise StepFailed(f"{what} within {limit:.0f} s")
        time.sleep(0.05)


def write_home_config(home, osc_port):
    """Ardour's configuration in the private HOME: no first-run wizard (.a7), the Dummy backend shown and
    chosen (so no Audio/MIDI Setup dialog), the OSC surface on the given port, flat buttons."""
    folder = home / ".config/ardour7"
    folder.mkdir(parents=True)
    (folder / ".a7").touch()
    (folder / "config").write_text(f"""<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="use-osc" value="1"/>
    <Option name="osc-port" value="{osc_port}"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="{RATE}" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
""")
    (folder / "ui_config").write_text("""<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <UI>
    <Option name="flat-buttons" value="1"/>
  </UI>
</Ardour>
""")


def run_tool(step, command, env, limit=45):
    """Runs a command to its end in its own process group, killed with its children at the time limit."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        out, err = process.communicate(timeout=left(limit))
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise StepFailed(f"{step}: {pathlib.Path(command[0]).name} did not finish in time")
    errors = [line.split("\t", 1)[1] for line in out.splitlines() if line.startswith("error\t")]
    if process.returncode != 0 or errors:
        detail = "; ".join(errors) or ((err + out).strip().splitlines() or ["no output"])[-1]
        raise StepFailed(f"{step}: {pathlib.Path(command[0]).name} failed (exit {process.returncode}): {detail}")


def make_session(env, bundle, work):
    """The session made headless, then set to open as the check needs: the OSC surface on and answering the
    port that asks, the plug-in's window shown at a known place, the main window on its mixer."""
    run_tool("session", [SCANNER, "-q", "-f", installed(env, bundle)], dict(env, LD_LIBRARY_PATH=ARDOUR_LIB))
    session_dir = work / "session"
    run_tool("session", ["ardour7-lua", str(HERE / "session.lua"), "gui", str(session_dir), SESSION, str(RATE)],
             env)
    path = session_dir / f"{SESSION}.ardour"
    tree = ElementTree.parse(path)
    root = tree.getroot()
    route = next((r for r in root.iter("Route") if r.get("name") == "In"), None)
    plugin = None if route is None else next((p for p in route.iter("Processor") if p.get("type") == "vst3"), None)
    if plugin is None:
        raise StepFailed("session: no track \"In\" with a VST3 plug-in in the session made by ardour7-lua")
    protocols = [p for p in root.iter("Protocol") if p.get("name") == OSC_PROTOCOL]
    if not protocols:
        raise StepFailed(f"session: no \"{OSC_PROTOCOL}\" surface in the session")
    for protocol in protocols:
        protocol.set("active", "1")
        protocol.set("address-only", "0")
    extra = root.find("Extra")
    if extra is None:
        extra = ElementTree.SubElement(root, "Extra")
    ui = ElementTree.SubElement(extra, "UI")
    x, y = PLUGIN_WINDOW_AT
    ElementTree.SubElement(ui, "Window", {"name": f"P-{route.get('id')}-{plugin.get('id')}", "visible": "1",
                                          "x-off": str(x), "y-off": str(y), "x-size": "-1", "y-size": "-1",
                                          "custom-ui": "1"})
    tree.write(path, encoding="UTF-8", xml_declaration=True)
    (session_dir / "instant.xml").write_text("""<?xml version="1.0" encoding="UTF-8"?>
<instant>
  <Main current-tab="mixer"/>
  <Mixer show-mixer-list="0" show-vca-pane="0" monitor-section-visible="0" foldback-strip-visible="0"/>
</instant>
""")
    return path


class PluginWindow:
    """The plug-in's window in Ardour: Ardour's top-level window, its container and the editor's own X window."""

    def __init__(self, screen, top):
        self.screen, self.top = screen, top

    def editor(self, step, processes):
        """The editor's X window, shown at its smallest size or larger: a window two levels into the top level
        (Ardour's container holds it through XEmbed)."""
        def shown():
            for child in self.screen.children(self.top):
                for grandchild in self.screen.children(child):
                    geometry = grandchild.get_geometry()
                    if geometry.width >= 750 and geometry.height >= 600 and self.screen.viewable(grandchild):
                        return grandchild
            return None
        return wait_for(f"{step}: no editor window of 750x600 or more shows in the plug-in's window", shown,
                        WINDOW_TIMEOUT, processes)

    def viewable(self):
        return self.screen.viewable(self.top)


def processor_entries(screen, main, window, step):
    """Where to double-click the plug-ins in the mixer strips, left to right: the middle of each run of columns
    of the processor boxes' pre-fader fill (one plug-in per strip) in the part of the main window that the
    plug-in's window does not cover (openbox places the main window itself)."""
    x0, y0, width, height = screen.origin(main)
    image = main.get_image(0, 0, width, height, 2, 0xFFFFFFFF)  # ZPixmap
    pixels = np.frombuffer(image.data, np.uint8).reshape(height, -1, 4)[:, :width, 2::-1]
    found = np.all(pixels == np.array(PREFADER_FILL, np.uint8), axis=2)
    fx, fy, fw, fh = screen.origin(screen.frame(window.top))
    found[max(0, fy - y0):max(0, fy - y0 + fh), max(0, fx - x0):max(0, fx - x0 + fw)] = False
    columns = np.nonzero(found.any(axis=0))[0]
    entries = []
    spans = np.split(columns, np.nonzero(np.diff(columns) > 1)[0] + 1) if len(columns) else []
    for span in spans:
        ys, xs = np.nonzero(found[:, span[0]:span[-1] + 1])
        if len(ys) >= 50:
            entries.append((x0 + int(span[0]) + int(np.median(xs)), y0 + int(np.median(ys))))
    if len(entries) < 2:
        raise StepFailed(f"{step}: {len(entries)} plug-in entries (pre-fader fill) in the mixer strips of Ardour's "
                         f"main window, not 2")
    return entries


class Run:
    def __init__(self, processes, screen, surface):
        self.processes, self.screen, self.surface = processes, screen, surface
        self.known = {}  # window id -> what it is, for the failure messages

    def name_windows(self, main, window, editor):
        container = editor.query_tree().parent
        self.known = {main.id: "Ardour's main window", window.top.id: "the plug-in window's top level",
                      container.id: "Ardour's container of the plug-in's editor",
                      editor.id: "the plug-in's editor window"}
        for child in self.screen.children(window.top):
            geometry = child.get_geometry()
            if child.id != container.id and geometry.width == 1 and geometry.height == 1:
                self.known[child.id] = "Ardour's focus proxy in the plug-in window"

    def speed(self, step):
        self.processes.check_alive("Ardour")
        value = self.surface.transport_speed()
        if value is None:
            raise StepFailed(f"{step}: Ardour's OSC surface did not answer /transport_speed within 1 s")
        return value

    def plugin_values(self, step, strip=PLUGIN_STRIP):
        values = self.surface.plugin_values(strip, PLUGIN_NUMBER)
        if not values:
            raise StepFailed(f"{step}: Ardour's OSC surface did not list the parameters of strip {strip}'s plug-in "
                             f"within 2 s")
        return values

    def expect_change(self, step, before, name, strip=PLUGIN_STRIP):
        """Waits for the click to reach the plug-in: the named parameter changes, or (for None) none does."""
        deadline = time.monotonic() + left(PARAMETER_TIMEOUT)
        while True:
            after = self.plugin_values(step, strip)
            changed = sorted(key for key in after if after[key] != before.get(key))
            if name is None:
                if changed:
                    raise StepFailed(f"{step}: the click changed {', '.join(changed)}")
                return
            if name in changed:
                print(f"  ok    {step}: {name} went from {before.get(name):.4g} to {after[name]:.4g}", flush=True)
                return
            if time.monotonic() > deadline:
                raise StepFailed(f"{step}: the click did not reach its control: {name} stayed at "
                                 f"{before.get(name)} for {PARAMETER_TIMEOUT:.0f} s")
            time.sleep(0.05)

    def space_toggles(self, step):
        """Presses Space and waits for the transport to change; fails naming the step and the X focus."""
        before = self.speed(step)
        focus = self.screen.focus()
        self.screen.key("space")
        deadline = time.monotonic() + left(SPACE_TIMEOUT)
        while time.monotonic() < deadline:
            if (self.speed(step) == 0) != (before == 0):
                state = "started" if before == 0 else "stopped"
                print(f"  ok    {step}: Space {state} the transport", flush=True)
                return
            time.sleep(0.05)
        focus_id = focus if isinstance(focus, int) else focus.id
        raise StepFailed(f"{step}: Space did not {'start' if before == 0 else 'stop'} the transport within "
                         f"{SPACE_TIMEOUT:.0f} s; the X focus was on {self.screen.describe(focus_id, self.known)}")


def find_windows(run, limit):
    screen = run.screen
    main = wait_for(f"open: no main window titled \"{SESSION} - Ardour\"",
                    lambda: next(iter(screen.find(lambda t: t in (f"{SESSION} - Ardour", f"*{SESSION} - Ardour"))),
                                 None), limit, run.processes)
    top = wait_for(f"open: no plug-in window titled \"... {PLUGIN_TITLE} ...\"",
                   lambda: next(iter(screen.find(lambda t: PLUGIN_TITLE in t)), None), limit, run.processes)
    window = PluginWindow(screen, top)
    wait_for("open: the plug-in's window did not show", window.viewable, limit, run.processes)
    return main, window


def check_keyboard(run, main, window, layout):
    editor = window.editor("keyboard", run.processes)
    run.name_windows(main, window, editor)
    ex, ey, ew, eh = run.screen.origin(editor)
    fit = editor_layout.Fit(ew, eh)
    print(f"  note  the editor is {ew}x{eh} at {ex},{ey} (scale {fit.scale:.3f})", flush=True)

    def at(point):
        return ex + point[0], ey + point[1]

    knob = at(fit.centre(layout["inputSlider"]))
    # Each step, what it does, and the parameter it must change (so a click that missed its control shows).
    steps = [
        ("as opened", None, None),
        ("background click", lambda: run.screen.click(*at(fit.point(*editor_layout.BACKGROUND))), None),
        ("knob click", lambda: run.screen.click(*knob), None),
        ("knob drag", lambda: run.screen.drag(*knob, 0, -40), "Input"),
        ("footswitch click", lambda: run.screen.click(*at(fit.centre(layout["pedalAFootswitch"]))), "A Bypass"),
        ("profile arrow click", lambda: run.screen.click(*at(fit.centre(layout["pedalANextButton"]))), "Pedal A"),
    ]
    failures = []
    for name, action, changes in steps:
        step = f"keyboard, {name}"
        begin(step)
        try:
            before = run.plugin_values(step)
            if action is not None:
                action()
                time.sleep(0.3)  # the click's handling (mouse up, focus) in the plug-in and Ardour
            run.expect_change(step, before, changes)
            run.space_toggles(step)
        except StepFailed as failed:  # Ardour still runs: the other steps and the closes are still worth trying
            print(f"  FAIL  {failed}", flush=True)
            failures.append(str(failed))
    return failures


def check_closes(run, window, entries):
    """The closes and reopens; `entries` are the plug-ins' places in the mixer strips."""
    screen = run.screen
    entry = entries[0]
    print(f"  note  the plug-in's entry in the mixer strip is at {entry[0]},{entry[1]}", flush=True)
    last_double_click = 0.0
    for n in range(1, CLOSES + 1):
        step = f"close {n} of {CLOSES}"
        begin(f"close and reopen {n} of {CLOSES}")
        button = screen.close_button(window.top)
        bx, by, bw, bh = screen.origin(button)
        screen.click(bx + bw // 2, by + bh // 2)
        wait_for(f"{step}: the plug-in's window still shows after its close button was clicked",
                 lambda: not window.viewable(), WINDOW_TIMEOUT, run.processes)
        run.processes.check_alive("Ardour")
        # GDK makes a third press soon after a double click a triple click, and the fourth a single one: the
        # double clicks keep apart by more than twice GTK's double-click time.
        time.sleep(max(0.1, last_double_click + DOUBLE_CLICKS_APART - time.monotonic()))
        screen.click(*entry, count=2)
        last_double_click = time.monotonic()
        wait_for(f"reopen {n}: the plug-in's window did not show after a double click on its mixer-strip entry",
                 window.viewable, WINDOW_TIMEOUT, run.processes)
        if n % 2 == 1:
            time.sleep(0.2)
            editor = window.editor(f"reopen {n}", run.processes)
            ex, ey, ew, eh = screen.origin(editor)
            fit = editor_layout.Fit(ew, eh)
            px, py = fit.point(*editor_layout.BACKGROUND)
            screen.click(ex + px, ey + py)
    begin("after the closes")
    time.sleep(0.5)
    run.processes.check_alive("Ardour")
    run.speed("after the closes")
    print(f"  ok    {CLOSES} closes and reopens; Ardour still runs and answers", flush=True)


def name_area(editor):
    """The pixels of pedal A's profile name in the editor's window, as the X server shows them."""
    geometry = editor.get_geometry()
    left_, top, width, height = editor_layout.Fit(geometry.width, geometry.height).rectangle(182, 526, 156, 78)
    image = editor.get_image(left_, top, width, height, 2, 0xFFFFFFFF)  # ZPixmap
    return np.frombuffer(image.data, np.uint8).reshape(height, -1, 4)[:, :width, :3].astype(int)


def click_arrow(run, editor, layout, step, strip):
    """Clicks pedal A's next arrow in an editor; its parameter must move (read over OSC) and the editor must
    paint the new profile name."""
    ex, ey, ew, eh = run.screen.origin(editor)
    px, py = editor_layout.Fit(ew, eh).centre(layout["pedalANextButton"])
    before = run.plugin_values(step, strip)
    name_before = name_area(editor)
    run.screen.click(ex + px, ey + py)
    run.expect_change(step, before, "Pedal A", strip)

    def repainted():
        return int(np.count_nonzero(np.abs(name_area(editor) - name_before).max(axis=2) > 4)) >= REPAINTED_PIXELS
    wait_for(f"{step}: the editor did not paint the new profile name", repainted, PARAMETER_TIMEOUT, run.processes)
    print(f"  ok    {step}: the editor painted the new profile name", flush=True)


def check_two_instances(run, window, entries, layout):
    """The plug-in's window of the second track opened from its mixer strip, a click on an arrow, closed; the first
    track's plug-in deleted (its window open); the second's window opened again, a click on an arrow. `entries`
    are the plug-ins' places in the mixer strips."""
    screen = run.screen
    begin("two instances, open the second")
    first, second = entries[:2]
    time.sleep(DOUBLE_CLICKS_APART)
    screen.click(*second, count=2)

    def second_window():
        found = [w for w in screen.find(lambda t: PLUGIN_TITLE in t) if w.id != window.top.id and screen.viewable(w)]
        return found[0] if found else None
    other = PluginWindow(screen, wait_for("two instances: the second track's plug-in window did not show after a "
                                          "double click on its mixer-strip entry", second_window, WINDOW_TIMEOUT,
                                          run.processes))
    begin("two instances, click in the second")
    click_arrow(run, other.editor("two instances, second's editor", run.processes), layout,
                "two instances, arrow in the second's editor", SECOND_STRIP)
    begin("two instances, close the second")
    bx, by, bw, bh = screen.origin(screen.close_button(other.top))
    screen.click(bx + bw // 2, by + bh // 2)
    wait_for("two instances: the second's window still shows after its close button was clicked",
             lambda: not other.viewable(), WINDOW_TIMEOUT, run.processes)

    begin("two instances, delete the first")
    screen.click(*first)  # selects the first track's plug-in and makes its processor box the current one
    time.sleep(0.2)
    run.surface.action(DELETE_ACTION)
    wait_for(f"two instances: the first track's plug-in window still shows after \"{DELETE_ACTION}\" with the "
             f"plug-in selected", lambda: not window.viewable(), WINDOW_TIMEOUT, run.processes)
    print("  ok    two instances: the first track's plug-in deleted with its window open", flush=True)

    begin("two instances, reopen the second")
    time.sleep(DOUBLE_CLICKS_APART)
    screen.click(*second, count=2)
    wait_for("two instances: the second's window did not show again after a double click on its mixer-strip entry",
             other.viewable, WINDOW_TIMEOUT, run.processes)
    time.sleep(0.2)
    begin("two instances, click in the reopened second")
    click_arrow(run, other.editor("two instances, reopened", run.processes), layout,
                "two instances, arrow in the second's editor after the first was deleted", SECOND_STRIP)
    run.speed("two instances, at the end")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_bundle_argument(parser)
    add_work_argument(parser, "the session and logs")
    args = parser.parse_args()
    bundle = bundle_from_argument(args.bundle)
    for tool in ("ardour", "ardour7-lua", "Xvfb", "openbox"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: scripts/setup.sh installs it")
    layout = editor_layout.read_layout()
    missing = {"inputSlider", "pedalAFootswitch", "pedalANextButton"} - set(layout)
    if missing or not editor_layout.background_is_clear(layout):
        sys.exit(f"the editor's layout table lacks {sorted(missing)} or covers the background point")
    try:
        prepare_work_folder(args.work)
    except StepFailed as refused:
        sys.exit(str(refused))
    # ctest ends a test that runs too long with SIGTERM first: end everything in order then too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("ended by SIGTERM"))

    failures = []
    with tempfile.TemporaryDirectory(prefix="drovenmark-ardour-gui-home-") as home, \
            open(args.work / "processes.log", "w") as log, Processes() as processes:
        surface = None
        screen = None
        display = None
        try:
            env = ardour_environment(pathlib.Path(home), bundle)
            settle(bundle, left(5.0))
            osc_port = osc_surface.free_udp_port()
            write_home_config(pathlib.Path(home), osc_port)
            session = make_session(env, bundle, args.work)
            print("== open", flush=True)
            begin("open")
            display = x_display.start_server(processes, *SCREEN, log)
            screen = wait_for("X server: no connection to Xvfb", lambda: _connect(display), 10)
            wait_for("X server: openbox did not take the display", screen.window_manager_running, 10)
            processes.start("Ardour", ["ardour", "-a", "-n", str(session)], log, env=dict(env, DISPLAY=display))
            surface = osc_surface.Surface(osc_port)
            run = Run(processes, screen, surface)
            main_window, window = find_windows(run, 60)
            wait_for("open: Ardour's OSC surface does not answer", lambda: surface.transport_speed() is not None,
                     20, processes)
            print(f"  ok    Ardour shows the session and the plug-in's window ({time.monotonic() - STARTED:.1f} s)",
                  flush=True)
            print("== keyboard", flush=True)
            failures += check_keyboard(run, main_window, window, layout)
            if failures:
                _keep_picture(display, args.work / "keyboard-failure.png")
            print("== close", flush=True)
            begin("close")
            # Found before any click: a selected entry is drawn in another colour.
            entries = processor_entries(screen, main_window, window, "close")
            check_closes(run, window, entries)
            print("== two", flush=True)
            check_two_instances(run, window, entries, layout)
        except (StepFailed, XFailed) as problem:
            failures.append(str(problem))
        except ProcessFailed as ended:
            log.flush()
            failures.append(f"{current_step[0]}: {ended}{_last_error(args.work / 'processes.log')}")
        finally:
            if failures and screen is not None:
                _keep_picture(display, args.work / "failure.png")
            if surface is not None:
                surface.close()
            if screen is not None:
                screen.close()
    print(f"Ardour GUI check took {time.monotonic() - STARTED:.1f} s; session and logs in {args.work}")
    if failures:
        print(f"{len(failures)} failed:\n  " + "\n  ".join(failures))
        return 1
    print("all passed")
    return 0


def _last_error(log_path):
    """The X error or crash report Ardour printed last, if any, for the failure message."""
    lines = log_path.read_text(errors="replace").splitlines()
    marks = ("The error was", "(Details: serial", "Segmentation", "Aborted", "terminate called")
    found = [line.strip() for line in lines if any(mark in line for mark in marks)]
    return f" ({' '.join(found[-3:])}; see {log_path})" if found else f" (see {log_path})"


def _keep_picture(display, path):
    """The screen when a step failed, for the developer (nothing is checked on it)."""
    try:
        from PIL import ImageGrab
        ImageGrab.grab(xdisplay=display).save(path)
        print(f"  note  the screen at the failure: {path}", flush=True)
    except Exception as problem:  # only a help for the reader; the failure is reported either way
        print(f"  note  no picture of the screen: {problem}", flush=True)


def _connect(name):
    try:
        return x_display.Screen(name)
    except Exception:  # the server is not accepting connections yet
        return None


if __name__ == "__main__":
    sys.exit(main())
