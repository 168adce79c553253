#!/usr/bin/python3
"""Makes the nineteen profile documents, their report and the engine fixtures.

    /usr/bin/python3 tools/profiles/make_profiles.py [--jobs 4] [--only NAME ...]

Trains each profile in its own single-threaded process (at most --jobs at once, the
longest trainings first) and shows one progress bar over all of them with the time
left. As each training ends, its document resources/profiles/<NAME>.json is written,
its lines replace its old ones in resources/profiles/training.log (the other profiles
keep theirs) and its measures are printed; a training that fails loses only itself.
Then it measures the other documents on disk against their voicings, rewrites
resources/profiles/REPORT.md and its two figures, writes the fixtures under
tests/fixtures/profiles/ and runs the self-check; at the end it names the failed
trainings and exits non-zero if any failed or any target is missed.
--report-only skips training.
"""

import argparse
import concurrent.futures
import json
import multiprocessing
import pathlib
import queue
import sys
import time
import traceback

import numpy as np
from tqdm import tqdm

import check_profiles
import document
import fixtures
import heldout
import heldout_targets
import measures
import network
import plots
import reference
import spectra
import targets
import train
import voicings

ROOT = pathlib.Path(__file__).resolve().parents[2]
PROFILE_DIR = ROOT / "resources" / "profiles"
FIXTURE_DIR = ROOT / "tests" / "fixtures" / "profiles"
GAIN_FIGURE = "gain_curves.png"
RESPONSE_FIGURE = "frequency_responses.png"
TRAINING_LOG = "training.log"
SMALLEST_PAIRS = 8


def train_worker(name, steps, events):
    """Trains one profile in its own process, renders its document and measures it; sends
    ("log", name, line) and ("steps", name, count) while it trains, then ("done", name,
    (document bytes, measures, seconds)) or ("failed", name, traceback)."""
    try:
        index = voicings.NAMES.index(name)
        net, seconds = train.train(name, index, steps=steps, log=lambda s: events.put(("log", name, s)),
                                   progress=lambda done: events.put(("steps", name, done)))
        raw = document.render(index, net.weight_stream(), measures.gain(net), measures.loudness(net))
        events.put(("done", name, (raw, evaluate(name, raw)[1], seconds)))
    except BaseException:
        events.put(("failed", name, traceback.format_exc()))
        sys.exit(1)


def line_owner(line):
    """The profile a training-log line belongs to."""
    words = line.split()
    return words[1].split(".")[0] if words[0] == "wrote" else words[0]


def read_training_log():
    """The training log's lines by profile."""
    path = PROFILE_DIR / TRAINING_LOG
    blocks = {}
    if path.exists():
        for line in path.read_text().splitlines():
            if line.strip():
                blocks.setdefault(line_owner(line), []).append(line)
    return blocks


def write_training_log(blocks):
    """Writes the log, one block of lines per profile in profile order, whole or not at all."""
    path = PROFILE_DIR / TRAINING_LOG
    part = path.with_suffix(".part")
    part.write_text("".join(line + "\n" for name in voicings.NAMES for line in blocks.get(name, [])))
    part.replace(path)


class Trainings:
    """The training processes of one run, at most `jobs` at once, and what became of each."""

    def __init__(self, names, jobs, steps, bar):
        self.ctx = multiprocessing.get_context("spawn")
        self.events = self.ctx.Queue()
        self.waiting = list(names)
        self.jobs, self.steps, self.bar = jobs, steps, bar
        self.running = {}
        self.steps_left = {name: steps or train.steps_for(name) for name in names}
        self.lines = {name: [] for name in names}
        self.log = read_training_log()
        self.measured = {}
        self.failed = {}

    def start_next(self):
        while self.waiting and len(self.running) < self.jobs:
            name = self.waiting.pop(0)
            process = self.ctx.Process(target=train_worker, args=(name, self.steps, self.events),
                                       name="train " + name)
            process.start()
            self.running[name] = process

    def handle(self, kind, name, value):
        if kind == "steps":
            self.steps_left[name] -= value
            self.bar.update(value)
        elif kind == "log":
            self.lines[name].append(value)
        elif kind == "done":
            raw, info, seconds = value
            part = PROFILE_DIR / (name + ".part")
            part.write_bytes(raw)
            part.replace(PROFILE_DIR / (name + ".json"))
            self.lines[name].append("wrote %s.json: loudness %.2f dB, gain %.3f, %.0f s of training"
                                    % (name, info["metadata"]["loudness"], info["metadata"]["gain"], seconds))
            # The other profiles keep their lines: they still describe the documents on disk.
            self.log[name] = self.lines[name]
            write_training_log(self.log)
            self.measured[name] = info
            self.bar.write("%-5s %s" % (name, targets.summary(info["result"])))
            self.bar.write("%-5s %s" % (name, heldout_targets.summary(info["result"])))
            self.finish(name)
        elif kind == "failed":
            self.failed[name] = value
            self.bar.write("%s: training failed: %s" % (name, value.strip().splitlines()[-1]))
            self.finish(name)

    def finish(self, name):
        self.running.pop(name).join()
        # A failed training's steps leave the bar's total.
        self.bar.total -= self.steps_left[name] if name in self.failed else 0
        self.bar.refresh()

    def reap(self):
        """Fails the profiles whose process ended without a word (killed, out of memory)."""
        for name, process in list(self.running.items()):
            if process.exitcode is None:
                continue
            # A process that ended has put everything it sent into the pipe.
            while name in self.running:
                try:
                    self.handle(*self.events.get_nowait())
                except queue.Empty:
                    self.failed[name] = "the training process ended with exit code %d" % process.exitcode
                    self.bar.write("%s: %s" % (name, self.failed[name]))
                    self.finish(name)

    def run(self):
        try:
            while self.waiting or self.running:
                self.start_next()
                try:
                    self.handle(*self.events.get(timeout=1.0))
                except queue.Empty:
                    pass
                self.reap()
        finally:
            for process in self.running.values():
                process.terminate()


def train_all(names, jobs, steps):
    """Trains `names`, longest first. Each document is written as soon as its training ends
    (an interrupted run leaves whole documents only), with its lines in the training log and
    its measures printed; a failed training loses only itself. Returns the measures of the
    documents written ({name: evaluate's info}) and the failures ({name: what happened})."""
    order = sorted(names, key=lambda n: -(steps or train.steps_for(n)))
    total = sum(steps or train.steps_for(n) for n in order)
    bar = tqdm(total=total, unit="step", desc="training %d profiles" % len(order), smoothing=0.05,
               bar_format="{desc}: {percentage:3.0f}%|{bar}| {n_fmt}/{total_fmt} steps"
                          " [{elapsed} elapsed, {remaining} left]")
    trainings = Trainings(order, jobs, steps, bar)
    try:
        trainings.run()
    finally:
        bar.close()
    return trainings.measured, trainings.failed


def load_net(name, raw=None):
    doc = json.loads(raw if raw is not None else (PROFILE_DIR / (name + ".json")).read_bytes())
    weights = document.parse_weights(doc)
    net = network.A2Net()
    net.load_weight_stream(weights)
    return doc, weights, net


def evaluate(name, raw=None):
    """Everything the report shows about one document (`raw`, or the one on disk)."""
    train.setup_torch()
    doc, _, net = load_net(name, raw)
    voicing = voicings.by_name(name)

    def run(xs):
        return targets.run_net(net, xs)

    result = targets.measure(run, voicing)
    result.update(heldout_targets.measure(run, voicing))
    materials = spectra.materials()
    curve = result.pop("curves")[220.0]
    return name, {
        "result": result,
        "metadata": doc["metadata"],
        "model_spectrum": spectra.sound_levels([network.run_prewarmed(net, x) for x in materials]),
        "voicing_spectrum": spectra.sound_levels([voicing(x) for x in materials]),
        "curve": (curve["model_rms"], curve["voicing_rms"]),
        "response": (plots.model_response(net), plots.linear_response(voicing)),
    }


def write_fixtures():
    FIXTURE_DIR.mkdir(parents=True, exist_ok=True)
    x = fixtures.fixture_input()
    for name in fixtures.PROFILES:
        _, weights, net = load_net(name)
        y = network.run_from_silence(net, x)
        error = float(np.max(np.abs(y.astype(np.float64) - reference.evaluate(weights, x))))
        (FIXTURE_DIR / (name + ".txt")).write_bytes(fixtures.render(name, x, y, error))


def smallest_pairs(matrix, count):
    names = voicings.NAMES
    pairs = [(matrix[i, j], names[i], names[j]) for i in range(len(names)) for j in range(i + 1, len(names))]
    return sorted(pairs)[:count]


# (column heading, result key, format) of the measure table.
COLUMNS = [
    ("plucked ESR", "plucked_esr", "%.4f"),
    ("plucked ESR -6/0 dBFS", "hot_plucked_esr", "%.4f"),
    ("plucked ESR +6 dBFS", "hottest_plucked_esr", "%.4f"),
    ("held ESR", "held_esr", "%.4f"),
    ("tone ESR", "tone_esr", "%.4f"),
    ("level error (dB)", "level_error_db", "%.2f"),
    ("low E/D level error (dB)", "low_level_error_db", "%.2f"),
    ("peak excess (dB)", "peak_excess_db", "%.2f"),
    ("DC (dBFS)", "dc_db", "%.0f"),
    ("tail (dB)", ("tail_db", "voicing_tail_db"), "%.1f / %.1f"),
    ("held mean (dB)", ("held_mean_db", "voicing_held_mean_db"), "%.1f / %.1f"),
    ("non-harmonic (dBc)", ("partial_db", "voicing_partial_db"), "%.1f / %.1f"),
    ("span (dB)", "span_db", "%.1f"),
]
# The same for the held-out table.
HELDOUT_COLUMNS = [
    ("plucked ESR", "heldout_plucked_esr", "%.4f"),
    ("plucked ESR -6/0 dBFS", "heldout_hot_plucked_esr", "%.4f"),
    ("plucked ESR +6 dBFS", "heldout_hottest_plucked_esr", "%.4f"),
    ("held ESR (where)", ("heldout_held_esr", "heldout_held_where"), "%.4f (%s)"),
    ("level error (dB, where)", ("heldout_level_error_db", "heldout_level_where"), "%.2f (%s)"),
    ("DC (dBFS)", "heldout_dc_db", "%.0f"),
    ("tail (dB)", ("heldout_tail_db", "heldout_voicing_tail_db"), "%.1f / %.1f"),
    ("held mean (dB)", ("heldout_held_mean_db", "heldout_voicing_held_mean_db"), "%.1f / %.1f"),
]


def measure_cells(result, columns=COLUMNS):
    cells = []
    for _, key, fmt in columns:
        keys = key if isinstance(key, tuple) else (key,)
        cells.append(fmt % tuple(result[k] for k in keys))
    return cells


def report_lines(info, model_d, voicing_d):
    t = targets.TARGETS
    lines = [
        "# Profile report",
        "",
        "Made by `tools/profiles/make_profiles.py`; see `tools/profiles/README.md` for the voicings,",
        "the training data and the definitions of every measure.",
        "",
        "Each profile is measured against its target voicing, run as a prewarmed engine model runs:",
        "",
        "- plucked ESR: error-to-signal ratio on %.0f s of plucked playing that training never saw"
        " (target at most %.2f); the same phrase with every played section peaking at -6 and at 0 dBFS, the worse"
        " (target at most %.2f), and at +6 dBFS (target at most %.2f);"
        % (targets.PLUCKED_SECONDS, t["plucked_esr"], t["hot_plucked_esr"], t["hottest_plucked_esr"]),
        "- held ESR: the worst of held notes and chords that training never saw, and of notes that stop"
        " into silence, at -12 and at -6 dBFS peak (target at most %.2f);" % t["held_esr"],
        "- tone ESR: the worst of steady 110 and 220 Hz sines at -12 and -6 dBFS peak (target at most %.2f);"
        % t["tone_esr"],
        "- level error: the largest difference of output RMS to the voicing's for 110 and 220 Hz sines from"
        " -40 to 0 dBFS peak (target at most %.0f dB); low E/D level error: the same for the open low D and"
        " low E, 73.42 and 82.41 Hz (target at most %.0f dB);" % (t["level_error_db"], t["low_level_error_db"]),
        "- peak excess: the largest amount by which the output peak exceeds the voicing's for 110 and 220 Hz"
        " sines from -40 up to +12 dBFS peak (target at most %.0f dB);" % t["peak_excess_db"],
        "- DC: the output on digital silence after the prewarm (target at most %.0f dBFS); every output"
        " of every measure is finite;" % t["dc_db"],
        "- tail: the level 10 to 150 ms after held notes and chords stop (a 10 ms release into digital"
        " silence) relative to the level of the notes, through the plug-in's 20 Hz output high-pass,"
        " model / voicing, at the peak level"
        " (-12, -6 or 0 dBFS) where they differ most (target: within %.0f dB);" % t["tail_error_db"],
        "- held mean: the largest Hann-weighted mean of the output over one of those notes relative to its"
        " RMS, model / voicing (target: at most %.0f dB, or within %.0f dB of the voicing's at each level);"
        % (targets.MEAN_FLOOR_DB, targets.MEAN_MARGIN_DB),
        "- non-harmonic: the power outside the harmonics of steady 330 Hz and 1.3 kHz sines at -18 and"
        " -6 dBFS relative to the fundamental, model / voicing, on the tone where the model exceeds the"
        " voicing most (target: at most %.0f dB above the voicing's);" % t["partial_excess_db"],
        "- span: how far the voicing's output RMS moves while a 220 Hz sine goes from -40 to 0 dBFS peak"
        " (40 dB for a clean pedal, near 0 for a saturated fuzz), its gain range;",
        "- loudness and gain: the document's metadata (output RMS in dBFS on the reference phrase; level"
        " compression, 0 clean, 1 fully saturated);",
        "- nearest: the profile that sounds most alike, by the level-matched 1/6-octave spectral distance,"
        " the smaller on the reference phrase and on the plucked validation phrase (target at least %.1f dB,"
        " for the voicings too)." % check_profiles.MIN_DISTANCE_DB,
        "",
        "| profile | " + " | ".join(c[0] for c in COLUMNS) + " | loudness (dB) | gain | nearest (dB) |",
        "|---|" + "---|" * (len(COLUMNS) + 3),
    ]
    missed = []
    for i, v in enumerate(voicings.VOICINGS):
        r = info[v.name]["result"]
        meta = info[v.name]["metadata"]
        row = model_d[i].copy()
        row[i] = np.inf
        j = int(np.argmin(row))
        lines.append("| %s | %s | %.2f | %.3f | %s %.1f |" % (
            v.name, " | ".join(measure_cells(r)), meta["loudness"], meta["gain"], voicings.NAMES[j], model_d[i, j]))
        missed += ["%s (%s)" % (v.name, ", ".join(check_profiles.missed(r)))] if check_profiles.missed(r) else []
    lines += heldout_lines(info)
    lines += ["", "## Voicings", "", "| profile | voicing |", "|---|---|"]
    lines += ["| %s | %s |" % (v.name, v.summary) for v in voicings.VOICINGS]
    lines += ["", "## Distinctness", "",
              "Level-matched 1/6-octave spectral distance (RMS over the bands, 40 Hz to 12 kHz), the smaller",
              "on the reference phrase and on the plucked validation phrase; the median over all pairs is",
              "%.1f dB for the profiles and %.1f dB for their voicings. The %d closest pairs of profiles:"
              % (np.median(model_d[np.triu_indices(len(model_d), 1)]),
                 np.median(voicing_d[np.triu_indices(len(voicing_d), 1)]), SMALLEST_PAIRS), "",
              "| pair | profiles (dB) | voicings (dB) |", "|---|---|---|"]
    names = voicings.NAMES
    for d, a, b in smallest_pairs(model_d, SMALLEST_PAIRS):
        lines.append("| %s - %s | %.2f | %.2f |" % (a, b, d, voicing_d[names.index(a), names.index(b)]))
    lines += ["", "The closest pair of voicings: %s - %s, %.2f dB." % tuple(
        [smallest_pairs(voicing_d, 1)[0][k] for k in (1, 2, 0)])]
    lines += ["", "## Figures", "",
              "Gain curves at 220 Hz, model over voicing:", "", "![gain curves](%s)" % GAIN_FIGURE, "",
              "Small-signal frequency responses, model over voicing:", "",
              "![frequency responses](%s)" % RESPONSE_FIGURE, ""]
    close = [p for p in smallest_pairs(model_d, len(names) ** 2) if p[0] < check_profiles.MIN_DISTANCE_DB]
    missed += ["%s - %s (%.2f dB apart)" % (a, b, d) for d, a, b in close]
    close = [p for p in smallest_pairs(voicing_d, len(names) ** 2) if p[0] < check_profiles.MIN_DISTANCE_DB]
    missed += ["voicings %s - %s (%.2f dB apart)" % (a, b, d) for d, a, b in close]
    lines.append(("Missed: " + "; ".join(missed) + ".") if missed else "Every profile meets every target.")
    return lines, missed


def heldout_lines(info):
    t = targets.TARGETS
    lines = [
        "", "## Held out", "",
        "The same measures on material that no training sees, synthesised another way (partials with their",
        "own balance, decays and beating, pitch paths, a pickup of its own; `tools/profiles/heldout.py`),",
        "held to the same targets:", "",
        "- plucked ESR: %.0f s of lines over the whole neck, double stops, power chords, palm-muted chugs and"
        " strummed chords, every section at its own level from -30 to 0 dBFS peak (target at most %.2f); the same"
        " with every section at -6 and at 0 dBFS, the worse (at most %.2f), and at +6 dBFS (at most %.2f);"
        % (heldout.PLUCKED_SECONDS, t["plucked_esr"], t["hot_plucked_esr"], t["hottest_plucked_esr"]),
        "- held ESR: the worst over held notes on the low E, A and D strings, notes above the 12th fret (with"
        " vibrato and slow bends), chords, power chords and double stops, and palm-muted chugs, each group at"
        " %s dBFS peak, and notes that stop into silence at %s dBFS (target at most %.2f), and where it is worst;"
        % (", ".join("%+.0f" % p for p in heldout_targets.HELD_PEAKS_DB),
           ", ".join("%+.0f" % p for p in heldout_targets.ENDING_PEAKS_DB), t["held_esr"]),
        "- level error: the largest difference of output RMS to the voicing's over the same groups and levels"
        " (target at most %.0f dB), and where;" % t["level_error_db"],
        "- DC: the largest output on the digital silence after those notes stop, from 150 ms after each stop"
        " (the model's whole history then silent) to the next note (target at most %.0f dBFS);" % t["dc_db"],
        "- tail and held mean: as above, on those notes that stop (releases of 2 to 40 ms) at %s dBFS peak."
        % ", ".join("%+.0f" % p for p in heldout_targets.ENDING_PEAKS_DB),
        "",
        "| profile | " + " | ".join(c[0] for c in HELDOUT_COLUMNS) + " |",
        "|---|" + "---|" * len(HELDOUT_COLUMNS),
    ]
    for v in voicings.VOICINGS:
        lines.append("| %s | %s |" % (v.name, " | ".join(measure_cells(info[v.name]["result"], HELDOUT_COLUMNS))))
    return lines


def write_report(jobs, measured=None):
    """Measures the documents on disk (except those in `measured`, {name: evaluate's info}
    of documents just written), writes the report and its figures; returns the missed
    targets and the measures for the self-check."""
    ctx = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=ctx) as pool:
        info = dict(pool.map(evaluate, [n for n in voicings.NAMES if n not in (measured or {})]))
    info.update(measured or {})
    for name in voicings.NAMES:
        print("%-5s %s" % (name, targets.summary(info[name]["result"])), flush=True)
        print("%-5s %s" % (name, heldout_targets.summary(info[name]["result"])), flush=True)
    model_d = spectra.distance_matrix([info[n]["model_spectrum"] for n in voicings.NAMES])
    voicing_d = spectra.distance_matrix([info[n]["voicing_spectrum"] for n in voicings.NAMES])
    lines, missed = report_lines(info, model_d, voicing_d)
    (PROFILE_DIR / "REPORT.md").write_text("\n".join(lines) + "\n")
    plots.gain_curves(PROFILE_DIR / GAIN_FIGURE, voicings.NAMES, targets.CURVE_LEVELS_DB,
                      [info[n]["curve"] for n in voicings.NAMES])
    plots.frequency_responses(PROFILE_DIR / RESPONSE_FIGURE, voicings.NAMES,
                              [info[n]["response"] for n in voicings.NAMES])
    measured = [(n, info[n]["result"], info[n]["model_spectrum"], info[n]["voicing_spectrum"])
                for n in voicings.NAMES]
    return missed, measured


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=4, help="processes at once (1 thread each)")
    parser.add_argument("--only", nargs="*", choices=voicings.NAMES, help="train only these profiles")
    parser.add_argument("--steps", type=int, default=None,
                        help="training steps for every profile (only for quick trials; the committed profiles"
                             " use each profile's configured steps)")
    parser.add_argument("--report-only", action="store_true", help="skip training")
    args = parser.parse_args()

    PROFILE_DIR.mkdir(parents=True, exist_ok=True)
    names = args.only or voicings.NAMES
    start = time.time()
    trained, failed = {}, {}
    if not args.report_only:
        trained, failed = train_all(names, args.jobs, args.steps)
        print("training took %.1f min" % ((time.time() - start) / 60), flush=True)
    try:
        write_fixtures()
        missed, measured = write_report(args.jobs, trained)
        check_profiles.main(args.jobs, measured)
        print("all done in %.1f min" % ((time.time() - start) / 60))
        if missed:
            print("missed: " + "; ".join(missed))
    finally:
        for name, what in failed.items():
            print("%s: training failed, its document is unchanged:\n%s" % (name, what), file=sys.stderr)
    return 1 if missed or failed else 0


if __name__ == "__main__":
    sys.exit(main())
