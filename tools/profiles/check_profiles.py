#!/usr/bin/python3
"""Self-check of the written profiles and fixtures.

For every profile document: the exact layout (key order, fixed values, the A2
shape keys, 1871 finite weights, head_scale equal to the last weight as float32),
then the network it stores evaluated two independent ways, by the torch model
loaded from the weight list and by the plain numpy walk of `reference.py`, on the
fixture input. For every fixture: the torch model of its document reproduces the
expected output. Then every target of `targets.py` and `heldout_targets.py` (the same
targets on material that training never sees), measured on the torch model loaded
from each document's weight list (the function the numpy walk has just confirmed; the
walk itself, at about a third of torch's speed, would take longer over the measures'
four minutes of audio than the rest of the check), and the distinctness of the nineteen: every
pair of profiles and every pair of voicings at least MIN_DISTANCE_DB apart (the
smaller distance on the reference phrase and on the plucked validation phrase).
Exits non-zero on the first class of failure it finds.

    /usr/bin/python3 tools/profiles/check_profiles.py [--jobs 4]
"""

import argparse
import concurrent.futures
import json
import multiprocessing
import pathlib
import sys

import numpy as np

import document
import fixtures
import heldout_targets
import network
import reference
import spectra
import targets
import train
import voicings

ROOT = pathlib.Path(__file__).resolve().parents[2]
PROFILE_DIR = ROOT / "resources" / "profiles"
FIXTURE_DIR = ROOT / "tests" / "fixtures" / "profiles"
# float32 network against float64 walk, relative to the output's peak.
MAX_RELATIVE_MISMATCH = 1e-4
# Smallest level-matched spectral distance between any two profiles, and any two voicings.
MIN_DISTANCE_DB = 3.5


def check_layout(name, raw):
    doc = json.loads(raw)
    problems = []

    def expect(cond, what):
        if not cond:
            problems.append(what)

    expect(list(doc) == ["architecture", "config", "metadata", "sample_rate", "version", "weights"],
           "top-level keys or their order")
    expect(raw.startswith(b'{"architecture":"WaveNet","config":'), "compact form")
    expect(b" " not in raw and b"\n" not in raw, "no whitespace")
    expect(doc["architecture"] == "WaveNet" and doc["version"] == "0.7.0", "architecture/version")
    expect(isinstance(doc["sample_rate"], float) and doc["sample_rate"] == 48000.0
           and b'"sample_rate":48000.0' in raw, "sample_rate written as 48000.0")
    meta = doc["metadata"]
    expect(sorted(meta) == ["date", "gain", "loudness"], "metadata keys")
    expect(sorted(meta["date"]) == sorted(["year", "month", "day", "hour", "minute", "second"]), "date keys")
    expect(0.0 <= meta["gain"] <= 1.0, "gain in [0, 1]")
    config = doc["config"]
    expect(list(config) == ["head", "head_scale", "layers"] and config["head"] is None, "config keys")
    expect(len(config["layers"]) == 1, "one layer array")
    layer = config["layers"][0]
    want = document.layer_array()
    expect(sorted(layer) == sorted(want), "layer-array keys")
    for key, value in want.items():
        expect(layer.get(key) == value, "layer-array value of " + key)
    for key in ("kernel_sizes", "dilations"):
        expect(all(type(v) is int for v in layer[key]), key + " are integers")
    weights = document.parse_weights(doc)
    expect(len(weights) == network.WEIGHT_COUNT, "1871 weights")
    expect(bool(np.all(np.isfinite(weights))), "finite weights")
    expect(np.float32(float(config["head_scale"])) == weights[-1], "head_scale equals the last weight")
    if problems:
        raise SystemExit("%s.json: bad %s" % (name, ", ".join(problems)))
    return doc, weights


def check_profile(name):
    raw = (PROFILE_DIR / (name + ".json")).read_bytes()
    doc, weights = check_layout(name, raw)
    net = network.A2Net()
    net.load_weight_stream(weights)
    if not np.array_equal(net.weight_stream(), weights):
        raise SystemExit("%s.json: weight stream does not survive a load into the network" % name)
    x = fixtures.fixture_input()
    y_torch = network.run_from_silence(net, x).astype(np.float64)
    y_ref = reference.evaluate(weights, x)
    peak = np.max(np.abs(y_ref))
    mismatch = np.max(np.abs(y_torch - y_ref)) / peak
    if not np.isfinite(mismatch) or mismatch > MAX_RELATIVE_MISMATCH or peak < 1e-4:
        raise SystemExit("%s.json: torch and numpy evaluations differ (relative %.3g, peak %.3g)"
                         % (name, mismatch, peak))
    return net, mismatch


def check_fixture(name, net):
    path = FIXTURE_DIR / (name + ".txt")
    x, expected = fixtures.parse(path.read_bytes())
    got = network.run_from_silence(net, x)
    if len(x) != fixtures.FRAMES or not np.array_equal(x, fixtures.fixture_input()):
        raise SystemExit("%s: fixture input is not the tool's fixture input" % path)
    if not np.allclose(got, expected, rtol=0, atol=1e-6 * np.max(np.abs(expected))):
        raise SystemExit("%s: the profile no longer reproduces its fixture" % path)


def missed(result):
    """The names of the targets, on the validation and the held-out material, that a
    document's measures miss."""
    return targets.missed(result) + heldout_targets.missed(result)


def measure_document(name):
    """The targets of one document and the spectra of it and its voicing on the distinctness
    materials, measured on the torch model loaded from its weight list."""
    train.setup_torch()
    doc = json.loads((PROFILE_DIR / (name + ".json")).read_bytes())
    net = network.A2Net()
    net.load_weight_stream(document.parse_weights(doc))

    def run(inputs):
        return targets.run_net(net, inputs)

    voicing = voicings.by_name(name)
    result = targets.measure(run, voicing, curve_levels=targets.CHECKED_LEVELS_DB)
    result.update(heldout_targets.measure(run, voicing))
    materials = spectra.materials()
    return (name, result, spectra.sound_levels(run(materials)),
            spectra.sound_levels([voicing(x) for x in materials]))


def check_targets(jobs, measured=None):
    """Fails on any missed target; `measured` (a list of `measure_document` results in
    voicings.NAMES order) saves measuring again what the caller has just measured."""
    if measured is None:
        ctx = multiprocessing.get_context("spawn")
        with concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=ctx) as pool:
            measured = list(pool.map(measure_document, voicings.NAMES))
    failures = []
    for name, result, _, _ in measured:
        print("%-5s %s" % (name, targets.summary(result)))
        print("%-5s %s" % (name, heldout_targets.summary(result)))
        if missed(result):
            failures.append("%s misses %s" % (name, ", ".join(missed(result))))
    for kind, index in (("profiles", 2), ("voicings", 3)):
        d = spectra.distance_matrix([m[index] for m in measured])
        for i in range(len(d)):
            for j in range(i + 1, len(d)):
                if d[i, j] < MIN_DISTANCE_DB:
                    failures.append("%s %s and %s are %.2f dB apart"
                                    % (kind, voicings.NAMES[i], voicings.NAMES[j], d[i, j]))
        print("smallest spectral distance of the %s %.2f dB" % (kind, np.min(d[np.triu_indices(len(d), 1)])))
    if failures:
        raise SystemExit("targets missed: " + "; ".join(failures))


def main(jobs=4, measured=None):
    for name in voicings.NAMES:
        net, mismatch = check_profile(name)
        print("%-5s layout ok, torch vs numpy relative mismatch %.2g" % (name, mismatch))
        if name in fixtures.PROFILES:
            check_fixture(name, net)
            print("%-5s fixture reproduced" % name)
    check_targets(jobs, measured)
    print("all profiles ok")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=4, help="processes at once")
    main(parser.parse_args().jobs)
