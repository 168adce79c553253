#!/usr/bin/python3
"""Makes the nineteen profile documents, their report and the engine fixtures.

    /usr/bin/python3 tools/profiles/make_profiles.py [--jobs 4] [--only NAME ...]

Trains each profile in its own single-threaded process (at most --jobs at once),
writes resources/profiles/<NAME>.json, rewrites resources/profiles/REPORT.md from
all nineteen documents on disk, writes the fixtures under tests/fixtures/profiles/
and runs the self-check. --report-only skips training.
"""

import argparse
import concurrent.futures
import multiprocessing
import pathlib
import sys
import time

import numpy as np

import check_profiles
import document
import fixtures
import measures
import network
import reference
import train
import voicings

ROOT = pathlib.Path(__file__).resolve().parents[2]
PROFILE_DIR = ROOT / "resources" / "profiles"
FIXTURE_DIR = ROOT / "tests" / "fixtures" / "profiles"
ESR_TARGET = 0.05


def train_one(job):
    name, steps = job
    index = voicings.NAMES.index(name)
    net, facts = train.train(name, index, steps=steps, log=lambda s: print(s, flush=True))
    stream = net.weight_stream()
    facts["gain"] = measures.gain(net)
    facts["loudness"] = measures.loudness(net)
    return name, stream, facts


def load_net(name):
    import json
    doc = json.loads((PROFILE_DIR / (name + ".json")).read_bytes())
    weights = document.parse_weights(doc)
    net = network.A2Net()
    net.load_weight_stream(weights)
    return doc, weights, net


def write_fixtures():
    FIXTURE_DIR.mkdir(parents=True, exist_ok=True)
    x = fixtures.fixture_input()
    for name in fixtures.PROFILES:
        _, weights, net = load_net(name)
        y = network.run_from_silence(net, x)
        error = float(np.max(np.abs(y.astype(np.float64) - reference.evaluate(weights, x))))
        (FIXTURE_DIR / (name + ".txt")).write_bytes(fixtures.render(name, x, y, error))


def write_report():
    train.setup_torch()
    x_val = train.validation_audio()
    rows = []
    missed = []
    for v in voicings.VOICINGS:
        doc, _, net = load_net(v.name)
        esr = train.validation_esr(net, x_val, v(x_val))
        meta = doc["metadata"]
        rows.append("| %s | %s | %.4f | %.2f | %.3f |" % (v.name, v.summary, esr, meta["loudness"], meta["gain"]))
        if esr > ESR_TARGET:
            missed.append("%s (%.4f)" % (v.name, esr))
        print("%-5s validation ESR %.4f" % (v.name, esr), flush=True)
    lines = [
        "# Profile report",
        "",
        "Made by `tools/profiles/make_profiles.py`; see `tools/profiles/README.md` for the voicings,",
        "the training and the definitions of loudness and gain.",
        "",
        "Validation ESR: error-to-signal ratio of the profile against its target voicing on %.0f s of"
        % train.VALIDATION_SECONDS,
        "synthetic guitar DI that training never saw, the model run from silence, the first receptive",
        "field left out. Loudness: output RMS in dBFS on the reference phrase. Gain: level compression",
        "(0 clean, 1 fully saturated). Target: validation ESR at most %.2f." % ESR_TARGET,
        "",
        "| profile | voicing | validation ESR | loudness (dB) | gain |",
        "|---|---|---|---|---|",
    ] + rows + [""]
    if missed:
        lines.append("Missed the target: " + ", ".join(missed) + ".")
    else:
        lines.append("Every profile meets the target.")
    (PROFILE_DIR / "REPORT.md").write_text("\n".join(lines) + "\n")
    return missed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=4, help="training processes at once (1 thread each)")
    parser.add_argument("--only", nargs="*", choices=voicings.NAMES, help="train only these profiles")
    parser.add_argument("--steps", type=int, default=train.STEPS,
                        help="training steps per profile (only for quick trials; the committed profiles use the default)")
    parser.add_argument("--report-only", action="store_true", help="skip training")
    args = parser.parse_args()

    PROFILE_DIR.mkdir(parents=True, exist_ok=True)
    names = args.only or voicings.NAMES
    if not args.report_only:
        start = time.time()
        ctx = multiprocessing.get_context("spawn")
        with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs, mp_context=ctx) as pool:
            for name, stream, facts in pool.map(train_one, [(n, args.steps) for n in names]):
                index = voicings.NAMES.index(name)
                data = document.render(index, stream, facts["gain"], facts["loudness"])
                (PROFILE_DIR / (name + ".json")).write_bytes(data)
                print("wrote %s.json: validation ESR %.4f, loudness %.2f dB, gain %.3f, %.0f s of training"
                      % (name, facts["validation_esr"], facts["loudness"], facts["gain"], facts["train_seconds"]),
                      flush=True)
        print("training took %.1f min" % ((time.time() - start) / 60), flush=True)
    write_fixtures()
    missed = write_report()
    check_profiles.main()
    if missed:
        print("missed the ESR target: " + ", ".join(missed))


if __name__ == "__main__":
    sys.exit(main())
