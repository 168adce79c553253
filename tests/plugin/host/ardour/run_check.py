#!/usr/bin/python3
"""Checks the built DROVENMARK bundle in a real DAW, Ardour 7 (Debian's `ardour`), headless:

  scan        Ardour's VST3 scanner finds one class with the module's name, vendor, category and version
  parameters  a 48 kHz session made by session.lua lists the fifteen parameters with their names, ranges and
              defaults (normalised as Ardour shows them; in the plug-in's units from the state Ardour saves) and
              the latency, 0 at 48 kHz and 38 samples at 44.1 kHz
  state       every parameter set to a non-default value through Ardour, saved, and opened in a new
              ardour7-lua process: every value comes back, both profiles included
  render      a stereo input exported offline through the session equals the project host's render of the
              same input and settings, sample-aligned, at 48 kHz and at 44.1 kHz (latency compensated by Ardour)
  automation  a ramp on the output gain shows in Ardour's export as that ramp, in steps no larger than the
              gain's change over one processing block (the gain is not smoothed)
  profiles    automation of pedal A's profile through six profiles, exported twice: Ardour marks its export as
              offline processing, the first new profile is heard from the processing block in which Ardour sets
              it, and the two exports are equal to the last bit from there on (a third is made when Ardour placed
              the blocks of one export elsewhere)

Every Ardour process runs with a time limit and a private HOME, so no user settings or caches are touched.
Exits 0 when every check passes; otherwise prints each failure with its step and what differed, and exits 1.
"""
import argparse
import concurrent.futures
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

from ardour_setup import (SETTLE_LIMIT, StepFailed, add_bundle_argument, add_work_argument, ardour_environment,
                          bundle_from_argument, installed, prepare_work_folder, settle)
import plugin_facts as facts
import test_signal
import wav_files

HERE = pathlib.Path(__file__).resolve().parent
SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
ARDOUR_LIB = "/usr/lib/ardour7"
ARDOUR_TIMEOUT = 45  # seconds, for each Ardour process (a few seconds each when all is well)
EXPORT_TIMEOUT = 30  # seconds, for each export (about two when all is well)
CHECK_BUDGET = 300  # seconds for the whole check, below ctest's limit, so that no process outlives it
BLOCK = 1024  # the Dummy backend's buffer size in session.lua, and the project host's block size
TOLERANCE = 1e-5  # of full scale, between Ardour's render and the project host's
RECORD_SECONDS = 2.8  # the test input's length: silence, notes, silence (test_signal)
SHORTEST_TAKE_SECONDS = 2.5  # what the ramp and its measurement need

# Non-default settings, normalised: the render uses both pedals (FEAR and KILL), the state also flips the
# two switches that the render keeps (pedal A bypassed, gate off) so that every parameter differs from its default.
RENDER_SETTINGS = {0: 0.5625, 1: 3 / 18, 2: 0.75, 3: 0.0, 4: 9 / 18, 5: 0.25, 6: 0.0, 7: 0.4, 8: 1.0, 9: 0.25,
                   10: 0.75, 11: 0.25, 12: 0.25, 13: 0.375}
STATE_SETTINGS = {**RENDER_SETTINGS, 3: 1.0, 8: 0.0}
# The output gain ramps from -6 dB to +6 dB over one second, starting 0.4 s into the notes.
RAMP_FROM, RAMP_TO, RAMP_START_SECONDS, RAMP_SECONDS = 0.25, 0.75, 0.9, 1.0
# In the snapshot "profiles", pedal A's profile moves over the same second from FEAR (its render setting) to KILL,
# through the four between them: six profile changes, each loaded by the plug-in while the export runs.
PROFILE_INDEX, PROFILE_FROM, PROFILE_TO = 1, RENDER_SETTINGS[1], 9 / 18
PROFILE_EXPORTS = 3  # at most, for two whose processing blocks lie alike (see check_profile_exports)

# Where the project host starts the plug-in, in frames into the input, to leave it in the state Ardour 7.3's export
# leaves it when the notes come. At 48 kHz the plug-in's state after the leading silence does not depend on how
# much silence it ran. At 44.1 kHz it does, to the last bit: the resampling island's phase and the buffers of its
# models follow the samples processed since they were built. Ardour's export matches the project host started 176
# frames in (measured; the same with the session run longer before the export, as under a debugger). The frames
# before the start are silence, and the project host's output there is taken as silence.
EXPORT_START = {48000: 0, 44100: 176}

# Opening a session, Ardour prepares the plug-in and then restores its state, which rebuilds both pedals on the
# plug-in's loader thread; ardour7-export starts processing at once. Now and then (about one export in ten here) a
# rebuilt pair is installed a block after processing has begun (seen under a debugger): the render is right, but
# that pedal's islands started a block later, so at 44.1 kHz it is not comparable sample for sample (it differs
# by about 3e-3 where the notes are loud). Such an export is made again, up to four times in all. Ardour 7.3 runs
# two to four blocks in real time before the first block of the export, which it marks as offline; the plug-in's
# offline blocks wait for the rebuild, so it lands before the export's first block at the latest, but it may
# still land during one of the real-time blocks before it.
EXPORT_ATTEMPTS = 4


class Checks:
    """Prints one line per check and collects the failures with their step."""

    def __init__(self):
        self.failures = []
        self.step = ""

    def begin(self, step):
        self.step = step
        print(f"== {step}", flush=True)

    def expect(self, ok, what):
        print(f"  {'ok  ' if ok else 'FAIL'}  {what}", flush=True)
        if not ok:
            self.failures.append(f"{self.step}: {what}")
        return ok


STARTED = time.monotonic()


class TimedOut(StepFailed):
    pass


def run(step, command, env, timeout=ARDOUR_TIMEOUT):
    """Runs a command in its own process group, killed with its children when the time limit passes (its own, or
    what is left of the check's budget)."""
    timeout = min(timeout, CHECK_BUDGET - (time.monotonic() - STARTED))
    if timeout <= 0:
        raise StepFailed(f"{step}: the check has used its {CHECK_BUDGET} s")
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise TimedOut(f"{step}: {pathlib.Path(command[0]).name} did not finish within {timeout:.0f} s")
    return process.returncode, out, err


def lua(step, env, *args):
    """Runs session.lua in a new ardour7-lua process; returns its "key<TAB>field..." lines split at the tabs."""
    code, out, err = run(step, ["ardour7-lua", str(HERE / "session.lua"), *map(str, args)], env)
    lines = [line.split("\t") for line in out.splitlines() if "\t" in line]
    errors = [fields[1] for fields in lines if fields[0] == "error"]
    if code != 0 or errors:
        detail = "; ".join(errors) or ((err + out).strip().splitlines() or ["no output"])[-1]
        raise StepFailed(f"{step}: ardour7-lua {args[0]} failed (exit {code}): {detail}")
    return lines


def export(step, env, session_dir, snapshot, out_wav):
    """Exports a snapshot's session range to a float WAV file. ardour7-export 7.3 sometimes aborts at exit (a
    double free) after it has written its file, has once been seen to write an empty file, and now and then
    (a few runs in ten on a loaded machine) never finishes: its main thread waits in Butler::wait_until_finished
    for a butler that waits in butler_transport_work, with the plug-in idle. Such a run is killed and retried, up
    to three times, and only a clean run with audio in its file counts."""
    for attempt in range(1, 4):
        if out_wav.exists():
            out_wav.unlink()
        try:
            code, _, err = run(step, ["ardour7-export", "-b", "float", "-o", str(out_wav), str(session_dir),
                                      snapshot], env, EXPORT_TIMEOUT)
        except TimedOut as hung:
            print(f"  note  {hung} (attempt {attempt}): killed", flush=True)
            continue
        try:
            frames = wav_files.frames(out_wav) if out_wav.exists() else 0
        except ValueError:  # cut short
            frames = 0
        if code == 0 and frames > 0:
            return wav_files.read(out_wav)
        print(f"  note  ardour7-export exited with {code} and wrote {frames} frames (attempt {attempt}); "
              f"{(err.strip().splitlines() or [''])[-1]}", flush=True)
    raise StepFailed(f"{step}: ardour7-export failed three times on {session_dir.name}/{snapshot}")


def settings_text(settings):
    return ",".join(f"{index}={value:.9g}" for index, value in settings.items())


def check_scan(checks, env, bundle):
    checks.begin("scan")
    code, out, err = run("scan", [SCANNER, "-v", "-f", installed(env, bundle)],
                         dict(env, LD_LIBRARY_PATH=ARDOUR_LIB))
    complaints = [line for line in (out + err).splitlines() if line.lower().startswith(("[error", "[warning"))]
    checks.expect(code == 0 and not complaints,
                  f"ardour-vst3-scanner exits with {code}" + (f": {complaints}" if complaints else ", no error"))
    caches = list((pathlib.Path(env["HOME"]) / ".cache/ardour7/vst").glob("*.v3i"))
    infos = [info for cache in caches for info in ElementTree.parse(cache).getroot().iter("VST3Info")]
    checks.expect(len(infos) == 1, f"one class in Ardour's VST3 cache: {len(infos)}")
    if not infos:
        raise StepFailed("scan: Ardour indexed no plug-in class; nothing else can run")
    info = infos[0].attrib
    for key, expected in (("name", facts.NAME), ("vendor", facts.VENDOR), ("category", facts.CATEGORY),
                          ("version", facts.VERSION), ("n_inputs", "2"), ("n_outputs", "2"),
                          ("n_midi_inputs", "0"), ("n_midi_outputs", "0")):
        checks.expect(info.get(key) == expected, f"{key} \"{info.get(key)}\" (expected \"{expected}\")")


def check_parameters(checks, lines, rate, expected_latency, session_dir):
    checks.begin(f"parameters ({rate} Hz session)")
    plugin = [fields for fields in lines if fields[0] == "plugin"]
    checks.expect(plugin and plugin[0][1:3] == [facts.NAME, facts.VENDOR],
                  f"plug-in in the session: {plugin[0][1:3] if plugin else 'none'}")
    latency = [int(fields[1]) for fields in lines if fields[0] == "latency"]
    checks.expect(latency == [expected_latency], f"latency {latency} samples (expected {expected_latency})")
    if rate != 48000:
        return
    rows = {int(fields[1]): fields[2:] for fields in lines if fields[0] == "parameter"}
    checks.expect(len(rows) == 15, f"{len(rows)} parameters (fourteen and the host bypass)")
    expected_rows = [(p.name, p.normalise(p.default), p.kind) for p in facts.PARAMETERS]
    expected_rows.append((facts.HOST_BYPASS_NAME, 0.0, "bool"))
    for index, (name, normal, kind) in enumerate(expected_rows):
        if index not in rows:
            continue
        label, control, is_input, lower, upper, default, toggled, step = rows[index]
        problems = []
        if label != name:
            problems.append(f"name \"{label}\" (expected \"{name}\")")
        if control != "true" or is_input != "true":
            problems.append("not an input control")
        if float(lower) != 0.0 or float(upper) != 1.0:
            problems.append(f"range {lower} to {upper} (expected 0 to 1, normalised)")
        if abs(float(default) - normal) > 1e-6:
            problems.append(f"default {default} (expected {normal:.9g})")
        if (toggled == "true") != (kind == "bool"):
            problems.append(f"toggled {toggled}")
        if kind == "choice" and abs(float(step) - 1 / 18) > 1e-6:
            problems.append(f"step {step} (expected 1/18: nineteen profiles)")
        checks.expect(not problems, f"parameter {index} \"{label}\"" + (": " + ", ".join(problems) if problems
                                                                        else f", default {float(default):.6g}"))

    # In the plug-in's own units, from the state Ardour saved after setting every parameter to 0, then to 1.
    for snapshot, pick in (("defaults", lambda p: p.default), ("lows", lambda p: p.low),
                           ("highs", lambda p: p.high)):
        values = facts.session_plugin_state(session_dir / f"{snapshot}.ardour")
        wrong = [f"{p.id} {values.get(p.id)} (expected {pick(p)})" for p in facts.PARAMETERS
                 if values.get(p.id) is None or abs(values[p.id] - pick(p)) > 1e-5 * max(1.0, abs(pick(p)))]
        checks.expect(not wrong and len(values) == 14,
                      f"{snapshot} in the plug-in's saved state: " + (", ".join(wrong) if wrong else
                                                                      f"all {len(values)} as expected"))


def check_state(checks, make_lines, reopen_lines, session_dir):
    checks.begin("state")
    before = {int(f[1]): float(f[2]) for f in make_lines if f[0] == "value"}
    after = {int(f[1]): float(f[2]) for f in reopen_lines if f[0] == "value"}
    saved = facts.session_plugin_state(session_dir / "state.ardour")
    reopened = facts.session_plugin_state(session_dir / "reopened.ardour")
    for index, p in enumerate(facts.PARAMETERS):
        wanted = facts.PARAMETERS[index].plain(STATE_SETTINGS[index])
        problems = []
        if abs(before.get(index, -1) - STATE_SETTINGS[index]) > 1e-6:
            problems.append(f"Ardour set {before.get(index)} for {STATE_SETTINGS[index]:.6g}")
        if saved.get(p.id) is None or abs(saved[p.id] - wanted) > 1e-5:
            problems.append(f"saved as {saved.get(p.id)} (expected {wanted:g})")
        if wanted == p.default:
            problems.append("the chosen value is the default")
        if reopened.get(p.id) != saved.get(p.id):
            problems.append(f"reopened as {reopened.get(p.id)}")
        # Ardour shows the reopened value as the plug-in reports it: snapped to the parameter's step.
        if abs(after.get(index, -1) - STATE_SETTINGS[index]) > 5e-4:
            problems.append(f"Ardour shows {after.get(index)} after reopening (set {STATE_SETTINGS[index]:.6g})")
        shown = p.describe(reopened[p.id]) if p.id in reopened else "missing"
        checks.expect(not problems, f"{p.name}: {shown}" + (": " + ", ".join(problems) if problems else
                                                             " back after reopening"))
    latency = [int(f[1]) for f in reopen_lines if f[0] == "latency"]
    checks.expect(latency == [0], f"latency after reopening {latency}")


def host_render(host, bundle, work, input_wav, name, rate, settings):
    """The project host's render of the input with the given settings, the plug-in started at the frame where
    Ardour's export leaves it in the same state (EXPORT_START); the frames before it are silence."""
    start = EXPORT_START[rate]
    signal, _ = wav_files.read(input_wav)
    if np.any(signal[:start]):
        raise StepFailed(f"render: the input is not silent before frame {start}")
    trimmed = work / f"{name}-input.wav"
    wav_files.write(trimmed, signal[start:], rate)
    out_wav = work / f"{name}.wav"
    args = [str(host), "render-file", str(bundle), str(trimmed), str(out_wav), str(BLOCK)]
    args += [f"{index}={value:.9g}" for index, value in settings.items()]
    code, out, err = run("render", args, None, timeout=120)
    if code != 0:
        raise StepFailed(f"render: the project host failed (exit {code}): {(err or out).strip()}")
    rendered = wav_files.read(out_wav)[0]
    return np.concatenate([np.zeros((start, rendered.shape[1]), rendered.dtype), rendered])


def difference(ardour, reference, latency):
    """Compares Ardour's output with the reference delayed by the latency, sample-aligned: (largest difference,
    frame where it is, number of frames that differ at all, last frame that differs or -1)."""
    n = min(len(ardour), len(reference) - latency)
    delta = np.abs(ardour[:n].astype(np.float64) - reference[latency:latency + n]).max(axis=1)
    differing = np.flatnonzero(delta)
    last = int(differing[-1]) if len(differing) else -1
    return float(delta.max()), int(np.argmax(delta)), len(differing), last


def best_shift(ardour, reference, latency, reach=64):
    errors = {shift: difference(ardour, reference, shift)[0] for shift in range(max(0, latency - reach),
                                                                                latency + reach)}
    return min(errors, key=errors.get)


def check_render(checks, host, bundle, work, session_dir, env, rate, latency):
    """Ardour's export against the project host's render, the host's output delayed by the reported latency (Ardour
    compensates it, so its export is aligned with the input)."""
    checks.begin(f"render ({rate} Hz, latency {latency})")
    input_wav = work / f"input-{rate}.wav"
    reference = host_render(host, bundle, work, input_wav, f"host-{rate}", rate, RENDER_SETTINGS)
    for attempt in range(1, EXPORT_ATTEMPTS + 1):
        ardour = export("render", env, session_dir, session_dir.name, work / f"ardour-{rate}.wav")[0]
        error, worst, differing, last = difference(ardour, reference, latency)
        if error <= TOLERANCE or attempt == EXPORT_ATTEMPTS:
            break
        print(f"  note  export {attempt} differs by up to {error:.3g} (at {worst / rate:.3f} s): exported again, "
              f"as after a late rebuild of a pedal (see EXPORT_ATTEMPTS)", flush=True)
    checks.expect(ardour.shape == wav_files.read(input_wav)[0].shape,
                  f"Ardour's export has {ardour.shape[0]} frames of {ardour.shape[1]} channels")
    signal_start = int(test_signal.LEAD_SILENCE_SECONDS * rate)
    notes = np.abs(ardour[signal_start:]).max()
    checks.expect(notes > 0.05, f"the notes come through Ardour (peak {notes:.3f})")
    if error <= TOLERANCE:
        # The plug-in has run a different length of silence in each host before the notes (its models' output
        # for silence passes the output filter), which shows only as differences far below the tolerance.
        exact = "bit exact" if differing == 0 else (
            f"bit exact from {(last + 1) / rate:.3f} s on; before, {differing} frames differ by at most "
            f"{error:.2g}, from the different length of silence each host ran before the notes")
        checks.expect(True, f"equals the project host's render delayed by the reported latency {latency}: {exact}")
    else:
        # A wrong latency shows as a shift; a difference far below the signal (tens of dB) with the right shift
        # points at the plug-in's start (EXPORT_START) rather than at its processing.
        shift = best_shift(ardour, reference, latency)
        n = min(len(ardour), len(reference) - latency)
        residual = ardour[:n].astype(np.float64) - reference[latency:latency + n]
        below = 10 * np.log10(np.mean(residual ** 2) / max(np.mean(reference[latency:latency + n] ** 2), 1e-30))
        checks.expect(False, f"differs from the project host's render delayed by the reported latency {latency} "
                             f"by {error:.3g} at frame {worst} ({worst / rate:.3f} s: Ardour {ardour[worst]}, "
                             f"host {reference[worst + latency]}); the difference is {below:.0f} dB against the "
                             f"signal, and the closest delay is {shift} samples")
    return reference


def check_automation(checks, work, session_dir, env, reference, rate):
    """The gain curve of the ramp's export, measured against the constant-gain render in dB over windows of 64
    frames (the median of the frames loud enough to measure, both channels)."""
    checks.begin("automation (output gain ramp)")
    ramped = export("automation", env, session_dir, "ramp", work / f"ardour-ramp-{rate}.wav")[0].astype(np.float64)
    reference = reference.astype(np.float64)[:len(ramped)]
    output = facts.PARAMETERS[facts.OUTPUT_INDEX]
    base_db = output.plain(RENDER_SETTINGS[facts.OUTPUT_INDEX])
    from_db, to_db = output.plain(RAMP_FROM), output.plain(RAMP_TO)
    start, end = int(RAMP_START_SECONDS * rate), int((RAMP_START_SECONDS + RAMP_SECONDS) * rate)

    loud = np.abs(reference) > 0.05
    loud[:int(test_signal.LEAD_SILENCE_SECONDS * rate)] = False
    ratio_db = np.full(ramped.shape, np.nan)
    ratio_db[loud] = 20 * np.log10(np.abs(ramped[loud] / reference[loud])) + base_db
    window = 64
    centres, gains = [], []
    for first in range(0, len(ramped) - window, window):
        values = ratio_db[first:first + window].ravel()
        values = values[~np.isnan(values)]
        if len(values) >= 16:
            centres.append(first + window // 2)
            gains.append(float(np.median(values)))
    centres, gains = np.array(centres), np.array(gains)

    def ramp(frames):
        return np.interp(frames, [start, end], [from_db, to_db])

    # The gain is read once per processed block and not smoothed: each frame's gain is the ramp's value at some
    # point within a block of that frame.
    per_block = abs(to_db - from_db) * BLOCK / (end - start)
    low = np.minimum(ramp(centres - BLOCK), ramp(centres + BLOCK))
    high = np.maximum(ramp(centres - BLOCK), ramp(centres + BLOCK))
    outside = np.maximum(low - gains, gains - high)
    worst = int(np.argmax(outside))
    # dB, for the measurement: the 20 Hz output filter comes after the gain, so a step of the gain leaves a short
    # transient in the ratio of the two renders (measured: up to 0.04 dB in a window that holds a step).
    slack = 0.05
    checks.expect(outside.max() <= slack,
                  f"the gain follows the ramp from {from_db:g} to {to_db:g} dB (within a block of it, "
                  f"{per_block:.3f} dB): at most {max(0.0, outside.max()):.3f} dB beyond, worst at "
                  f"{centres[worst] / rate:.3f} s ({gains[worst]:.3f} dB)")
    held_before, held_after = gains[centres < start - BLOCK], gains[centres > end + BLOCK]
    if len(held_before) == 0 or len(held_after) == 0:
        raise StepFailed("automation: too little signal before or after the ramp to measure the gain")
    before, after = np.median(held_before), np.median(held_after)
    checks.expect(abs(before - from_db) < 0.01 and abs(after - to_db) < 0.01,
                  f"{before:.3f} dB before the ramp and {after:.3f} dB after it")
    adjacent = np.diff(centres) == window
    steps = np.abs(np.diff(gains))[adjacent]
    checks.expect(steps.max() <= per_block + slack,
                  f"largest step {steps.max():.3f} dB (the ramp moves {per_block:.3f} dB in one block)")


def first_new_profile(export_audio, reference, rate):
    """The first frame, from the notes on, where an export of the profile automation differs from the render
    without it (beyond the tolerance), or -1."""
    start = int(test_signal.LEAD_SILENCE_SECONDS * rate)
    n = min(len(export_audio), len(reference))
    changed = np.flatnonzero(np.abs(export_audio[start:n].astype(np.float64) - reference[start:n]).max(axis=1)
                             > TOLERANCE)
    return start + int(changed[0]) if len(changed) else -1


def check_profile_exports(checks, work, session_dir, env, reference, rate):
    """The snapshot with pedal A's profile automation, exported twice: each export hears the first new profile from
    the processing block in which Ardour sets it, and the two are equal to the last bit from there on (before it,
    they differ at most by what the different length of silence each export ran before the notes leaves).

    Now and then (about one export in ten here) Ardour 7.3 splits the first processing cycle of an export
    differently (752 and 272 frames instead of 768 and 256), so that all of that export's blocks, and with them the
    blocks in which it hands the automation to the plug-in, lie 16 frames later. The exports then differ from the
    first profile change on, as any plug-in's output would whose parameters Ardour sets per block. Such an export is
    shown and one more is made, three in all, and two whose blocks lie alike are compared."""
    checks.begin("profiles (pedal A's profile automated, exported twice)")
    # The ramp's value rounds to the next profile a twelfth of the way in (half of one profile's step of six).
    crossing = int((RAMP_START_SECONDS + RAMP_SECONDS / 12) * rate)
    exports = []
    for n in range(1, PROFILE_EXPORTS + 1):
        audio = export("profiles", env, session_dir, "profiles", work / f"ardour-profiles-{n}.wav")[0]
        heard = first_new_profile(audio, reference, rate)
        checks.expect(heard >= 0 and 0 <= heard - crossing + BLOCK < 2 * BLOCK,
                      f"export {n} hears the first new profile from {heard / rate:.4f} s (frame {heard}); the "
                      f"automation reaches it at {crossing / rate:.4f} s (frame {crossing}), so within a processing "
                      f"block of {BLOCK} frames of it")
        alike = [(m, other) for m, (other, other_heard) in enumerate(exports, 1) if other_heard == heard]
        exports.append((audio, heard))
        if alike:
            break
        if n > 1:
            shift = heard - exports[0][1]
            why = ("Ardour placed its processing blocks differently" if shift % BLOCK else
                   "the plug-in put the change in place in another block")
            print(f"  note  export {n} hears it {shift:+d} frames from export 1: {why}"
                  f"{'; exported again' if n < PROFILE_EXPORTS else ''}", flush=True)
    if not alike:
        checks.expect(False, f"no two of {len(exports)} exports have their processing blocks in the same place")
        return
    (m, first), (second, heard) = alike[0], exports[-1]
    if first.shape != second.shape:
        checks.expect(False, f"exports {m} and {len(exports)} have {first.shape} and {second.shape} frames by "
                             "channels")
        return
    delta = np.abs(first.astype(np.float64) - second).max(axis=1)
    before, after = delta[:heard], delta[heard:]
    differing = np.flatnonzero(after)
    checks.expect(len(differing) == 0,
                  f"exports {m} and {len(exports)} are equal to the last bit from the first new profile on"
                  + ("" if len(differing) == 0 else f": they differ in {len(differing)} frames from "
                     f"{(heard + differing[0]) / rate:.4f} s on, by up to {after.max():.3g}"))
    checks.expect(before.max() <= 1e-6,
                  "before it, " + ("they are equal to the last bit" if before.max() == 0 else
                                   f"{np.count_nonzero(before)} frames differ by at most {before.max():.2g}, from "
                                   f"the different length of silence each export ran before the notes"))


def make_session(step, env, work, rate, ramp):
    session_dir = work / f"session-{rate}"
    ramp_text = profiles_text = ""
    if ramp:
        span = f"{int(RAMP_START_SECONDS * rate)}:{int((RAMP_START_SECONDS + RAMP_SECONDS) * rate)}"
        ramp_text = f"{facts.OUTPUT_INDEX}:{RAMP_FROM}:{RAMP_TO}:{span}"
        profiles_text = f"{PROFILE_INDEX}:{PROFILE_FROM:.9g}:{PROFILE_TO:.9g}:{span}"
    lines = lua(step, env, "make", session_dir, session_dir.name, rate, RECORD_SECONDS,
                settings_text(RENDER_SETTINGS), settings_text(STATE_SETTINGS), ramp_text, profiles_text)
    # The recorded take (one mono file per channel) becomes the test input, and the project host's input.
    takes = sorted(session_dir.glob("interchange/*/audiofiles/*.wav"))
    if len(takes) != 2:
        raise StepFailed(f"{step}: the {rate} Hz session recorded {len(takes)} files, not two")
    length = wav_files.frames(takes[0])
    if length < SHORTEST_TAKE_SECONDS * rate:
        raise StepFailed(f"{step}: the recorded take is {length / rate:.2f} s long, less than "
                         f"{SHORTEST_TAKE_SECONDS} s")
    signal = test_signal.make(length, rate)
    for channel, take in enumerate(takes):
        wav_files.overwrite_mono(take, signal[:, channel])
    wav_files.write(work / f"input-{rate}.wav", signal, rate)
    return session_dir, lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_bundle_argument(parser)
    parser.add_argument("host", type=pathlib.Path, help="the project's test host, drovenmark_host")
    add_work_argument(parser, "the sessions and renders")
    args = parser.parse_args()
    bundle = bundle_from_argument(args.bundle)
    for tool in ("ardour7-lua", "ardour7-export"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: install Debian's ardour package (scripts/setup.sh does)")

    try:
        prepare_work_folder(args.work)
    except StepFailed as refused:
        sys.exit(str(refused))
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="drovenmark-ardour-home-") as homes:
        # One HOME per session, so that the two Ardour processes that run at once share no configuration.
        envs = {rate: ardour_environment(pathlib.Path(homes) / str(rate), bundle) for rate in (48000, 44100)}
        try:
            settle(bundle, min(SETTLE_LIMIT, CHECK_BUDGET - (time.monotonic() - STARTED)))
            check_scan(checks, envs[48000], bundle)
            run("scan", [SCANNER, "-q", "-f", installed(envs[44100], bundle)],
                dict(envs[44100], LD_LIBRARY_PATH=ARDOUR_LIB))
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                made = {rate: pool.submit(make_session, f"session ({rate} Hz)", envs[rate], args.work, rate,
                                          rate == 48000) for rate in (48000, 44100)}
                sessions = {rate: future.result() for rate, future in made.items()}
            for rate, latency in ((48000, 0), (44100, 38)):
                check_parameters(checks, sessions[rate][1], rate, latency, sessions[rate][0])
            dir48 = sessions[48000][0]
            reopened = lua("state", envs[48000], "reopen", dir48, "state", 48000)
            check_state(checks, sessions[48000][1], reopened, dir48)
            reference = check_render(checks, args.host, bundle, args.work, dir48, envs[48000], 48000, 0)
            check_render(checks, args.host, bundle, args.work, sessions[44100][0], envs[44100], 44100, 38)
            check_automation(checks, args.work, dir48, envs[48000], reference, 48000)
            check_profile_exports(checks, args.work, dir48, envs[48000], reference, 48000)
        except StepFailed as failure:
            checks.failures.append(str(failure))
            print(f"  FAIL  {failure}", flush=True)
    print(f"Ardour check took {time.monotonic() - STARTED:.1f} s; sessions and renders in {args.work}")
    if checks.failures:
        print(f"{len(checks.failures)} failed:\n  " + "\n  ".join(checks.failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
